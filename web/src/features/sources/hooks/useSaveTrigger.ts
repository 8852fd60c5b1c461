// A source editor's save, driven by the page's counter.

import { useEffect, useRef } from 'react';

// Calls `save` once per new value of the page's counter, never while a save of this editor runs.
// The value the editor opens with was meant for an earlier editor and is not acted on.
export function useSaveTrigger(saveTrigger: number, save: () => Promise<void>) {
  const last = useRef(saveTrigger);
  const running = useRef(false);
  const latest = useRef(save);
  latest.current = save;
  useEffect(() => {
    if (saveTrigger <= 0 || saveTrigger === last.current || running.current) return;
    last.current = saveTrigger;
    running.current = true;
    latest.current().finally(() => {
      running.current = false;
    });
  }, [saveTrigger]);
}
