// The database wizard's previews: each ticked table's preview and row total (stopped when the
// wizard closes; a failure logged), and changes to its pending source.

import { useState } from 'react';
import { countDatabaseRows, previewDatabaseData } from '../../preview/api/sourceCommands';
import { logger } from '../../../lib/telemetry/logger';
import type { DatabaseSource, SqlConnection } from '../../../lib/model/records';
import { sourceTableName, toDatabaseConfig } from '../../../lib/model/databaseConfig';
import type { PreviewColumn, PreviewRow } from '../../columns/utils/columnConfig';
import { useRowTotals } from '../../preview/hooks/useRowTotals';
import { useStoppableRead } from '../../preview/hooks/useStoppableRead';
import { exactRowTotal } from '../../preview/utils/rowTotals';
import type { TableEntry } from '../utils/databaseSources';
import { PREVIEW_ROWS } from '../utils/sourceForms';
import { messageOf } from '../../../lib/errors';

interface TablePreview {
  success: boolean;
  data?: { columns?: PreviewColumn[]; rows?: PreviewRow[] } | null;
  error_details?: string | null;
}

export function useTablePreviews(
  connection: SqlConnection,
  entries: TableEntry[],
  setPending: (f: (p: DatabaseSource[]) => DatabaseSource[]) => void,
) {
  const [open, setOpen] = useState<string | null>(null);
  const [previews, setPreviews] = useState<Record<string, TablePreview>>({});
  const [loading, setLoading] = useState<string | null>(null);
  const totals = useRowTotals();
  // A preview still running when the wizard closes is stopped.
  const reads = useStoppableRead();
  const config = toDatabaseConfig(connection);
  const update = (table: string, change: (s: DatabaseSource) => DatabaseSource) =>
    setPending((list) => list.map((s) => (s.configuration.tableName === table ? change(s) : s)));

  async function preview(source: DatabaseSource) {
    const table = source.configuration.tableName!;
    const target = sourceTableName(source.configuration)!;
    setLoading(table);
    const run = reads.start();
    try {
      const r = await previewDatabaseData(config, { tableName: target, previewRows: PREVIEW_ROWS, previewId: run.id });
      run.done();
      setPreviews((p) => ({ ...p, [table]: r }));
      if (r.success && r.data) {
        const shown = r.data.rows?.length ?? 0;
        if (shown < PREVIEW_ROWS) totals.show(table, exactRowTotal(shown, false));
        else {
          const approx = entries.find((e) => e.name === table)?.rowCount ?? null;
          totals.run(table, { count: approx, exact: false, counting: true, filtered: false }, (countId) =>
            countDatabaseRows(countId, config, { tableName: target }),
          );
        }
      }
    } catch (e) {
      logger.error(`Preview failed for ${table}:`, e);
      setPreviews((p) => ({ ...p, [table]: { success: false, error_details: messageOf(e) } }));
    } finally {
      setLoading(null);
    }
  }

  return { loading, open, preview, previews, setOpen, totals, update };
}
