// The database wizard's table list: loading the chosen connection's tables and views (stopped when
// the wizard closes; a failure logged), the search and the ticks.

import { useEffect, useState } from 'react';
import { loadDatabaseTables } from '../../connections/api/databaseCommands';
import { useStoppableRead } from '../../preview/hooks/useStoppableRead';
import { logger } from '../../../lib/telemetry/logger';
import type { SqlConnection } from '../../../lib/model/records';
import { toDatabaseConfig } from '../../../lib/model/databaseConfig';
import { tableEntries, type TableEntry } from '../utils/databaseSources';
import { messageOf } from '../../../lib/errors';
import { databaseFailureInWords } from '../../../lib/model/databaseFailure';

export function useTableList(
  connection: SqlConnection,
  entries: TableEntry[],
  setEntries: (f: (e: TableEntry[]) => TableEntry[]) => void,
) {
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  // A list still loading when the wizard closes is stopped.
  const reads = useStoppableRead();

  async function load() {
    setLoading(true);
    setError(null);
    const run = reads.start();
    try {
      const r = await loadDatabaseTables(toDatabaseConfig(connection), run.id);
      run.done();
      if (!r.success) setError(`Failed to load tables: ${databaseFailureInWords(r.error_details || 'Unknown error')}`);
      else {
        const tables = r.tables ?? [];
        setEntries((before) => tableEntries(tables, before));
        if (!tables.length) setError('No tables or views found in the database');
      }
    } catch (e) {
      logger.error('Failed to load tables:', e);
      setError(`Failed to load tables from database: ${databaseFailureInWords(messageOf(e))}`);
    } finally {
      setLoading(false);
    }
  }

  useEffect(() => {
    if (entries.length === 0) void load();
    // Loaded on the first showing only; Refresh loads again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const shown = entries.filter((e) => e.name.toLowerCase().includes(search.toLowerCase()));
  const selected = entries.filter((e) => e.selected).length;
  const allShown = shown.length > 0 && shown.every((e) => e.selected);
  const setAll = (v: boolean) => setEntries((list) => list.map((e) => ({ ...e, selected: v })));
  return { allShown, error, load, loading, search, selected, setAll, setSearch, shown };
}
