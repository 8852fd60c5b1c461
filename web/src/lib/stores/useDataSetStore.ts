// The data set store as pages use it: its state (with `dataSets` limited to the client chosen for
// this sign-in) and its operations; the first use reads the stored list.

import { useEffect, useMemo, useSyncExternalStore } from 'react';
import { useAuth } from '../session/AuthProvider';
import { groupByFinancialYear, visibleTo } from '../model/dataSetOps';
import { getFinancialYearRange } from '../model/financialYear';
import type { DataSet, FinancialYearGroup } from '../model/records';
import { dataSetStore, type DataSetStore, type DataSetStoreState } from './dataSetStore';

export interface DataSetStoreView extends DataSetStoreState {
  dataSets: DataSet[];
  selectedDataSet: DataSet | null;
  store: DataSetStore;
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
      store: dataSetStore,
      getDataSetsByFinancialYear: () => groupByFinancialYear(dataSets),
      getAvailableYears: () => getFinancialYearRange(),
    };
  }, [state, selectedClient]);
}
