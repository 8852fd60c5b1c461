// Row totals kept per key, with exact counts that run on the native side and can be cancelled:
// only the count whose identifier is still remembered for its key may change that key's total,
// so late answers of cancelled or replaced counts are dropped. Counts still running when the
// owner goes away are cancelled.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { cancelRowCount } from '../api/sourceCommands';
import { logger } from '../../../lib/telemetry/logger';
import { newCountId, type RowTotal } from '../utils/rowTotals';

interface RowCountResult {
  count?: number | null;
  cancelled?: boolean;
}

type CountFn = (countId: string) => Promise<RowCountResult>;
type EstimateFn = () => Promise<number | null>;

export function useRowTotals() {
  const [totals, setTotals] = useState<Record<string, RowTotal>>({});
  const running = useRef(new Map<string, string>());

  const cancel = useCallback((key: string) => {
    const id = running.current.get(key);
    if (!id) return;
    running.current.delete(key);
    setTotals((t) => (t[key]?.counting ? { ...t, [key]: { ...t[key], counting: false } } : t));
    cancelRowCount(id).catch(() => undefined);
  }, []);

  const show = useCallback(
    (key: string, total: RowTotal | null) => {
      cancel(key);
      setTotals((t) => {
        const next = { ...t };
        if (total) next[key] = total;
        else delete next[key];
        return next;
      });
    },
    [cancel],
  );

  const run = useCallback(
    (key: string, initial: RowTotal, count: CountFn, estimate?: EstimateFn) => {
      cancel(key);
      const id = newCountId();
      running.current.set(key, id);
      const current = () => running.current.get(key) === id;
      setTotals((t) => ({ ...t, [key]: { ...initial, counting: true } }));
      if (estimate)
        estimate().then(
          (n) => {
            if (typeof n === 'number' && current())
              setTotals((t) => (t[key]?.counting ? { ...t, [key]: { ...t[key], count: n, exact: false } } : t));
          },
          (e) => logger.debug('Row estimate unavailable:', e),
        );
      count(id).then(
        (r) => {
          if (!current()) return;
          running.current.delete(key);
          if (r?.cancelled || typeof r?.count !== 'number') return;
          setTotals((t) => ({
            ...t,
            [key]: { ...t[key], count: r.count, exact: true, counting: false, failed: false },
          }));
        },
        (e) => {
          if (!current()) return;
          running.current.delete(key);
          logger.warn('Row count failed:', e);
          setTotals((t) => ({ ...t, [key]: { ...t[key], counting: false, failed: true } }));
        },
      );
    },
    [cancel],
  );

  useEffect(() => {
    const map = running.current;
    return () => {
      for (const id of map.values()) cancelRowCount(id).catch(() => undefined);
      map.clear();
    };
  }, []);

  return useMemo(() => ({ totals, show, run, cancel }), [totals, show, run, cancel]);
}

const ONE = 'source';

export function useRowTotal() {
  const { totals, show, run, cancel } = useRowTotals();
  return useMemo(
    () => ({
      total: totals[ONE] ?? null,
      show: (t: RowTotal | null) => show(ONE, t),
      run: (initial: RowTotal, count: CountFn, estimate?: EstimateFn) => run(ONE, initial, count, estimate),
      cancel: () => cancel(ONE),
    }),
    [totals, show, run, cancel],
  );
}
