// An action repeated a moment after the last change.

import { useEffect, useRef } from 'react';

// Schedules `action` 400 ms after the last change of `key` while `when` holds.
export function useDebouncedRepeat(key: unknown, when: boolean, action: () => void) {
  const latest = useRef(action);
  latest.current = action;
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    if (!when) return;
    const t = setTimeout(() => latest.current(), 400);
    return () => clearTimeout(t);
    // Only a change of the key schedules a new run.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
}
