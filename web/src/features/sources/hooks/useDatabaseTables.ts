// The database source editor's table list: the tested connection's tables, loaded on request (a
// load started again replaces the one running, which is stopped on the server too).

import { useState } from 'react';
import { loadDatabaseTables } from '../../connections/api/databaseCommands';
import { logger } from '../../../lib/telemetry/logger';
import type { usePageMessages } from '../../../components/hooks/usePageMessages';
import { useStoppableRead } from '../../preview/hooks/useStoppableRead';
import type { useDatabaseConnection } from './useDatabaseConnection';

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function useDatabaseTables(status: ReturnType<typeof usePageMessages>) {
  const [tables, setTables] = useState<{ name: string; schema?: string | null }[]>([]);
  const [loadingTables, setLoadingTables] = useState(false);
  const tablesRun = useStoppableRead();

  // Loads the tables of `connection`, once it has been tested.
  async function load({ test, config, failed }: ReturnType<typeof useDatabaseConnection>) {
    if (!test?.success) return status.showError('Please test the connection first');
    setTables([]);
    setLoadingTables(true);
    const run = tablesRun.start();
    try {
      const r = await loadDatabaseTables(config(), run.id);
      if (!run.current()) return;
      run.done();
      if (r.success) {
        const list = r.tables ?? [];
        setTables(list);
        if (!list.length) status.showError('No tables found in the database or schema');
        else status.showSuccess(`Found ${list.length} tables`);
      } else status.showError('Failed to load tables', failed(r.error_details || 'Unknown error'));
    } catch (e) {
      if (!run.current()) return;
      run.done();
      logger.error('Table loading error:', e);
      status.showError('Failed to load tables from database', failed(message(e)));
    } finally {
      if (tablesRun.idle()) setLoadingTables(false);
    }
  }

  // Another connection, or the same tested again: the list is to be loaded anew.
  const clear = () => setTables([]);
  return { tables, loadingTables, load, clear };
}
