// The environment test page's state and work: the page's own configuration, fetched afresh (a
// failure logged to the page console).

import { useEffect, useState } from 'react';
import { buildIdentityConfig, loadEmbeddedConfig, type IdentityConfig } from '../../../lib/config/embeddedConfig';

export function useEnvTest() {
  const [loaded, setLoaded] = useState<unknown>(null);
  const [identity, setIdentity] = useState<IdentityConfig | null>(null);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    let live = true;
    (async () => {
      try {
        const res = await fetch('/config.json', { cache: 'no-store' });
        if (!res.ok) throw new Error(`HTTP ${res.status}`);
        const value: unknown = await res.json();
        if (live) setLoaded(value);
      } catch (e) {
        console.error('Failed to load config:', e);
      }
      // The identity client's view, from the same configuration or its built-in fallback.
      const built = buildIdentityConfig(await loadEmbeddedConfig());
      if (live) {
        setIdentity(built);
        setLoading(false);
      }
    })();
    return () => {
      live = false;
    };
  }, []);

  return { identity, loaded, loading };
}
