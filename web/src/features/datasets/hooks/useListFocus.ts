// Where the keyboard focus goes once the data set list shows it: the data set just created, or
// after a deletion the data set that took the deleted one's place (the one before it when it was
// the last; "Create New" when none is left), so that the next Tab goes on from there.

import { useEffect, useState } from 'react';
import type { DataSet, FinancialYearGroup } from '../../../lib/model/records';

const CREATE_NEW = 'create-new';

export function useListFocus(groups: FinancialYearGroup[], onDelete: (ds: DataSet) => void) {
  const [focusNext, setFocusNext] = useState<string | null>(null);
  useEffect(() => {
    if (!focusNext) return;
    const target =
      focusNext === CREATE_NEW
        ? document.querySelector<HTMLElement>('[data-testid="create-new"]')
        : document.getElementById(`dataset-name-${focusNext}`);
    if (!target) return;
    target.focus();
    target.scrollIntoView({ block: 'center' });
    setFocusNext(null);
  }, [focusNext, groups]);
  const shown = groups.flatMap((g) => g.dataSets);
  // Deletes the data set, then focuses its neighbour.
  const remove = (ds: DataSet) => {
    const at = shown.findIndex((d) => d.id === ds.id);
    const neighbour = shown[at + 1] ?? shown[at - 1];
    onDelete(ds);
    setFocusNext(neighbour ? neighbour.id : CREATE_NEW);
  };
  // Focuses the data set just created, once it is listed.
  const created = (ds: DataSet) => setFocusNext(ds.id);
  return { remove, created };
}
