// Listens to one event of the desktop shell while the component is shown (from `delayMs` after it
// appears), logging whether the listener could be set up. Does nothing outside the shell.

import { useEffect, useRef } from 'react';
import { logger } from '../logger';
import { isDesktopShell, listen } from './bridge';

export function useShellEvent<T>(event: string, handler: (payload: T) => void, logs: { ok: string; failed: string }, delayMs = 0): void {
  const latest = useRef(handler);
  latest.current = handler;
  const { ok, failed } = logs;
  useEffect(() => {
    if (!isDesktopShell()) return;
    let stop: (() => void) | null = null;
    let gone = false;
    const timer = setTimeout(() => {
      listen<T>(event, (e) => latest.current(e.payload))
        .then((un) => {
          if (gone) void un();
          else stop = () => void un();
          logger.info(ok);
        })
        .catch((e) => logger.warn(failed, e));
    }, delayMs);
    return () => {
      gone = true;
      clearTimeout(timer);
      stop?.();
    };
  }, [event, ok, failed, delayMs]);
}
