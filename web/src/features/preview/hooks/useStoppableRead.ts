// A database preview or table list that runs on the native side under an id the page chooses, so
// that it can be stopped: `stop` cancels the running one (on the server too), starting another
// replaces it, and one still running when the owner goes away (the editor closed) is cancelled.
// Only the latest run's answer counts: `current` tells a late answer to stand down.

import { useCallback, useEffect, useMemo, useRef } from 'react';
import { cancelDatabasePreview } from '../api/sourceCommands';

let readCounter = 0;
const newPreviewId = (now: number = Date.now()) => `db-read-${now}-${++readCounter}`;

interface StoppableRun {
  id: string;
  // Whether this run is still the one running (not stopped, replaced or finished).
  current: () => boolean;
  // Marks the run as answered: nothing is left to stop.
  done: () => void;
}

export function useStoppableRead() {
  const running = useRef<string | null>(null);

  const stop = useCallback(() => {
    const id = running.current;
    running.current = null;
    if (id) cancelDatabasePreview(id).catch(() => undefined);
  }, []);

  const start = useCallback((): StoppableRun => {
    stop();
    const id = newPreviewId();
    running.current = id;
    return {
      id,
      current: () => running.current === id,
      done: () => {
        if (running.current === id) running.current = null;
      },
    };
  }, [stop]);

  // Whether no run is going on (every run answered, stopped or none started).
  const idle = useCallback(() => running.current === null, []);

  useEffect(() => stop, [stop]);

  return useMemo(() => ({ start, stop, idle }), [start, stop, idle]);
}
