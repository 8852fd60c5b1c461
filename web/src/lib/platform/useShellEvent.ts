// Listens to one native event while the component is shown (from `delayMs` after it appears),
// logging whether the listener could be set up. Does nothing outside the shell. `subscribe` is
// the event's listener from its feature's api (a `listenEvent` call).

import { useEffect, useRef } from 'react';
import { isDesktopShell } from '../desktopShell';
import type { UnlistenFn } from '../native/core';
import { logger } from '../telemetry/logger';

type Subscribe<T> = (handler: (payload: T) => void) => Promise<UnlistenFn>;

export function useShellEvent<T>(
  subscribe: Subscribe<T>,
  handler: (payload: T) => void,
  logs: { ok: string; failed: string },
  delayMs = 0,
): void {
  const latest = useRef(handler);
  latest.current = handler;
  const { ok, failed } = logs;
  useEffect(() => {
    if (!isDesktopShell()) return;
    let stop: (() => void) | null = null;
    let gone = false;
    const timer = setTimeout(() => {
      subscribe((payload) => latest.current(payload))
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
  }, [subscribe, ok, failed, delayMs]);
}
