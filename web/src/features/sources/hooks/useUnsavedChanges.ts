// Whether a source editor holds unsaved changes.

import { useEffect, useMemo } from 'react';
import type { DataSource } from '../../../lib/model/records';
import { stableJson } from '../utils/unsaved';

// Reports whether `draft` (what the editor would save now) differs from the draft the editor had
// when it was given `dataSource`; a saved source given back starts afresh.
export function useUnsavedChanges(
  dataSource: DataSource,
  draft: unknown,
  report: ((unsaved: boolean) => void) | undefined,
) {
  const text = stableJson(draft);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const opened = useMemo(() => text, [dataSource]);
  const unsaved = text !== opened;
  useEffect(() => report?.(unsaved), [unsaved, report]);
  useEffect(() => () => report?.(false), [report]);
}
