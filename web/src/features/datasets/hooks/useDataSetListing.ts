// The data sets by financial year as the list shows them: read again whenever the window regains
// focus, filtered to the year chosen (once the stored data sets are read: the year of the newest
// one, or all years), and creating one, which shows its year.

import { useEffect, useMemo, useState } from 'react';
import { logger } from '../../../lib/telemetry/logger';
import { getFinancialYear } from '../../../lib/model/financialYear';
import type { DataSet } from '../../../lib/model/records';
import { dataSetStore } from '../../../lib/stores/dataSetStore';
import type { useDataSetStore } from '../../../lib/stores/useDataSetStore';
import { openingYear, type CreateForm, type YearFilter } from '../utils/listing';

export function useDataSetListing(view: ReturnType<typeof useDataSetStore>) {
  const [chosenFilter, setFilter] = useState<YearFilter | null>(null);
  const filter: YearFilter = chosenFilter ?? 'all';

  useEffect(() => {
    logger.debug('TabuloMain mounted');
    dataSetStore.loadDataSets();
    const onFocus = () => dataSetStore.loadDataSets();
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, []);

  useEffect(() => {
    if (chosenFilter === null && view.hasLoaded && !view.isLoading)
      setFilter(openingYear(view.dataSets, view.getAvailableYears()));
  }, [chosenFilter, view]);

  const allGroups = useMemo(() => view.getDataSetsByFinancialYear(), [view]);
  const shownGroups = filter === 'all' ? allGroups : allGroups.filter((g) => g.financialYear === filter);

  function create(form: CreateForm): DataSet | null {
    const created = dataSetStore.createDataSet({
      name: form.name,
      description: form.description,
      periodStart: form.periodStart,
      periodEnd: form.periodEnd,
      sourceDataSetId: form.sourceDataSetId,
    });
    if (created) dataSetStore.selectDataSet(created);
    setFilter(getFinancialYear(form.periodStart));
    return created;
  }

  return { filter, setFilter, allGroups, shownGroups, create };
}
