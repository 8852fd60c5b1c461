// The program's notices, taken once per page load (each shown one logged); the saved states of
// uploads the closing paused go to `keepPausedUploads` as soon as they are taken.

import { useEffect, useState } from 'react';
import { logger } from '../../../lib/telemetry/logger';
import { takeNoticesOnce, type KeepPausedUploads, type NativeNotice } from '../api/takeNotices';

export function useNativeNotices(keepPausedUploads?: KeepPausedUploads) {
  const [notices, setNotices] = useState<NativeNotice[]>([]);
  useEffect(() => {
    let live = true;
    void takeNoticesOnce(keepPausedUploads).then((list) => {
      if (!live || !list.length) return;
      setNotices(list);
      for (const n of list) logger.info('Program notice shown', { kind: n.kind });
    });
    return () => {
      live = false;
    };
    // Taken once per page load: a later handler would not be called anyway.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return { notices, setNotices };
}
