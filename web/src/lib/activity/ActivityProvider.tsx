// Busy activities of the whole interface (an export, an upload): a map from a component's own key
// to a short reason. While any is registered the interface is busy, and switching the client is
// refused with the first reason registered.

import { createContext, useCallback, useContext, useEffect, useId, useMemo, useState, type ReactNode } from 'react';

interface Activity {
  isBusy: boolean;
  busyReason: string | null;
  setActivity: (key: string, reason: string | null) => void;
}

const ActivityContext = createContext<Activity | null>(null);

export function ActivityProvider({ children }: { children: ReactNode }) {
  // Insertion order of a Map is the order the reasons were added.
  const [entries, setEntries] = useState<Map<string, string>>(() => new Map());

  const setActivity = useCallback((key: string, reason: string | null) => {
    setEntries((prev) => {
      if (reason === null) {
        if (!prev.has(key)) return prev;
        const next = new Map(prev);
        next.delete(key);
        return next;
      }
      if (prev.get(key) === reason) return prev;
      const next = new Map(prev);
      next.set(key, reason);
      return next;
    });
  }, []);

  const value = useMemo(() => {
    const first = entries.values().next();
    return { isBusy: entries.size > 0, busyReason: first.done ? null : first.value, setActivity };
  }, [entries, setActivity]);
  return <ActivityContext.Provider value={value}>{children}</ActivityContext.Provider>;
}

export function useActivity(): Activity {
  const activity = useContext(ActivityContext);
  if (!activity) throw new Error('useActivity must be used within an ActivityProvider');
  return activity;
}

// Registers `reason` under the calling component's own key while `active` is true.
export function useBusyReason(reason: string, active: boolean): void {
  const key = useId();
  const { setActivity } = useActivity();
  useEffect(() => {
    setActivity(key, active ? reason : null);
  }, [key, reason, active, setActivity]);
  useEffect(() => () => setActivity(key, null), [key, setActivity]);
}
