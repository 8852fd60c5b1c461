// What the five sign-in and account pages share: leaving when somebody is already signed in, and
// pauses that end with the page.

import { useCallback, useEffect, useRef, useState } from 'react';
import { logger } from '../../../lib/telemetry/logger';
import { useSpaRouter } from '../../../lib/router/SpaRouter';
import { currentUser } from '../../../lib/session/identityClient';
import { useIdentityClient } from '../../../lib/session/IdentityClientProvider';

const NOT_READY = 'Authentication service is not ready. Please wait a moment.';

// Once the identity client is ready (and again when `target` changes): when somebody is signed in,
// run `before` and go to `target`.
export function useLeaveWhenSignedIn(target: string, enabled = true, before?: () => void): void {
  const identity = useIdentityClient();
  const { navigate } = useSpaRouter();
  const beforeRef = useRef(before);
  beforeRef.current = before;
  useEffect(() => {
    if (!enabled || !identity.isConfigured || identity.isLoading) return;
    let live = true;
    currentUser().then(
      () => {
        if (!live) return;
        beforeRef.current?.();
        navigate(target);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [enabled, identity.isConfigured, identity.isLoading, target, navigate]);
}

// `later(fn, ms)` runs fn after ms unless the page has gone away by then; `pause(ms)` waits.
export function useLater() {
  const timers = useRef(new Set<number>());
  useEffect(() => {
    const set = timers.current;
    return () => set.forEach((t) => window.clearTimeout(t));
  }, []);
  const later = useCallback((fn: () => void, ms: number) => {
    const t = window.setTimeout(() => {
      timers.current.delete(t);
      fn();
    }, ms);
    timers.current.add(t);
  }, []);
  const pause = useCallback((ms: number) => new Promise<void>((resolve) => later(resolve, ms)), [later]);
  return { later, pause };
}

// The submit of an account form: refused with NOT_READY (and a warning naming `operation`) while
// the identity client is not configured; otherwise busy while `work` runs, its failure shown as
// the text `describe` gives.
export function useAuthSubmit(operation: string) {
  const identity = useIdentityClient();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = useCallback(
    async (work: () => Promise<void>, describe: (failure: unknown) => string) => {
      if (!identity.isConfigured) {
        setError(NOT_READY);
        logger.warn(`${operation} attempted before the authentication service was ready`);
        return;
      }
      setBusy(true);
      setError(null);
      try {
        await work();
      } catch (failure) {
        setError(describe(failure));
      } finally {
        setBusy(false);
      }
    },
    [identity.isConfigured, operation],
  );
  return { busy, error, setError, run };
}
