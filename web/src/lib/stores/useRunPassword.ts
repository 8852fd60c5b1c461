// The database sources of one data set that have no password for this run, and keeping a password
// entered for one: with the saved connection the source reads through, or with the source itself.

import { useCallback } from 'react';
import type { DataSource } from '../model/records';
import { missingPassword, type PasswordHome } from '../model/runPassword';
import { connectionStore } from './connectionStore';
import { dataSetStore } from './dataSetStore';
import { useConnectionStore } from './useConnectionStore';

export function useRunPassword(dataSetId: string) {
  const { connections } = useConnectionStore();
  const homeOf = useCallback(
    (source: DataSource): PasswordHome | null =>
      source.type === 'database' ? missingPassword(source.configuration, connections) : null,
    [connections],
  );
  const keep = useCallback(
    (source: DataSource, home: PasswordHome, password: string) => {
      if (home.kind === 'connection') connectionStore.updateConnection(home.connection.id, { password });
      else dataSetStore.updateDataSourceConfig(dataSetId, source.id, { password });
    },
    [dataSetId],
  );
  return { homeOf, keep };
}
