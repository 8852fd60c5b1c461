// Whether a source editor holds unsaved changes.

import { useEffect, useMemo } from 'react';
import type { DataSource } from '../../../lib/model/records';
import { sameRecord } from '../utils/unsaved';

// Reports whether `draft` (what the editor would save now) differs from the draft the editor had
// when it was given `dataSource`; a saved source given back starts afresh.
export function useUnsavedChanges(
  dataSource: DataSource,
  draft: unknown,
  report: ((unsaved: boolean) => void) | undefined,
) {
  // The draft as the editor had it when given the source; drafts are built of the editor's state,
  // which is never changed in place, so it stays as it was. Compared each render: what the two
  // share compares by identity (see `sameRecord`), so a key in one column of a wide source stays
  // cheap.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const opened = useMemo(() => draft, [dataSource]);
  const unsaved = !sameRecord(draft, opened);
  useEffect(() => report?.(unsaved), [unsaved, report]);
  useEffect(() => () => report?.(false), [report]);
}
