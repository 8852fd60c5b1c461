// The data set store as pages use it: its state (with `dataSets` limited to the client chosen for
// this sign-in), and the changes a page makes to one data set; the first use reads the stored list.

import { useEffect, useMemo, useSyncExternalStore } from 'react';
import { useAuth } from '../session/AuthProvider';
import { groupByFinancialYear, visibleTo } from '../model/dataSetOps';
import { getFinancialYearRange } from '../model/financialYear';
import type { DataSet, DataSourceGroup, FinancialYearGroup } from '../model/records';
import { dataSetStore, type DataSetStoreState } from './dataSetStore';

interface DataSetStoreView extends DataSetStoreState {
  dataSets: DataSet[];
  selectedDataSet: DataSet | null;
  getDataSetsByFinancialYear: () => FinancialYearGroup[];
  getAvailableYears: () => number[];
}

export function useDataSetStore(): DataSetStoreView {
  const state = useSyncExternalStore(dataSetStore.subscribe, dataSetStore.getState);
  const { selectedClient } = useAuth();
  useEffect(() => dataSetStore.ensureLoaded(), []);
  return useMemo(() => {
    const dataSets = visibleTo(state.allDataSets, selectedClient);
    return {
      ...state,
      dataSets,
      selectedDataSet: state.allDataSets.find((d) => d.id === state.selectedId) ?? null,
      getDataSetsByFinancialYear: () => groupByFinancialYear(dataSets),
      getAvailableYears: () => getFinancialYearRange(),
    };
  }, [state, selectedClient]);
}

// The changes the data set page and the group page make to one data set's sources and groups,
// each stored at once (a failure shows in the store's `error`).
export function useDataSetEdits(dataSetId: string) {
  return useMemo(
    () => ({
      removeSource: (sourceId: string) => dataSetStore.removeDataSourceFromSet(dataSetId, sourceId),
      updateGroup: (groupId: string, fields: Partial<DataSourceGroup>) =>
        dataSetStore.updateGroup(dataSetId, groupId, fields),
      removeMember: (groupId: string, sourceId: string) =>
        dataSetStore.removeMemberFromGroup(dataSetId, groupId, sourceId),
      deleteGroup: (groupId: string) => dataSetStore.deleteGroup(dataSetId, groupId),
    }),
    [dataSetId],
  );
}
