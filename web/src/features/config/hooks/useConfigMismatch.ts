// The configuration mismatch, looked for once, and saving the web app's configuration as the
// user's copy (logged); the banner shows what this answers.

import { useEffect, useState } from 'react';
import { detectConfigMismatch, installedConfigInForce, type ConfigMismatch } from '../../../lib/config/nativeConfig';
import { saveConfig } from '../api/configFile';
import { logger } from '../../../lib/telemetry/logger';

export function useConfigMismatch() {
  const [mismatch, setMismatch] = useState<ConfigMismatch | null>(null);
  const [hidden, setHidden] = useState(false);
  const [updating, setUpdating] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    detectConfigMismatch().then((m) => live && setMismatch(m));
    return () => {
      live = false;
    };
  }, []);

  async function update() {
    if (!mismatch) return;
    setUpdating(true);
    setFailure(null);
    try {
      await saveConfig(mismatch.httpConfig);
      logger.info('APPDATA config updated successfully');
      setHidden(true);
    } catch (error) {
      logger.error('Failed to update APPDATA config:', error);
      setFailure(error instanceof Error ? error.message : String(error));
    } finally {
      setUpdating(false);
    }
  }

  // Whether the save was refused because an installed configuration is in force.
  const refused = failure !== null && installedConfigInForce(failure);
  return { mismatch, hidden, setHidden, updating, failure, refused, update };
}
