// The database source editor's preview: the stoppable read of the table's or query's first rows
// under the row filter, its row total (counted on the server, at once for a table and on request
// for a query), why a custom query could not be run (shown under the query), and what the column
// panel configures from the rows read.

import { useMemo, useState } from 'react';
import { countDatabaseRows, estimateDatabaseRows, previewDatabaseData } from '../../preview/api/sourceCommands';
import { logger } from '../../../lib/telemetry/logger';
import type { DatabaseSource } from '../../../lib/model/records';
import type { PreviewColumn, PreviewRow } from '../../columns/utils/columnConfig';
import { filterForCommand, isFilterActive, type RowFilter } from '../../../lib/model/rowFilter';
import { useRowTotal } from '../../preview/hooks/useRowTotals';
import { useStoppableRead } from '../../preview/hooks/useStoppableRead';
import { exactRowTotal } from '../../preview/utils/rowTotals';
import type { usePageMessages } from '../../../components/hooks/usePageMessages';
import { databaseFailureInWords } from '../../../lib/model/databaseFailure';
import { databaseExtraction } from '../utils/databaseSources';
import { PREVIEW_ROWS, QUERY_FAILURE_ID } from '../utils/sourceForms';
import type { useDatabaseConnection } from './useDatabaseConnection';

interface DatabasePreview {
  success: boolean;
  data?: { columns?: PreviewColumn[]; rows?: PreviewRow[]; total_rows?: number; query_used?: string } | null;
  error_details?: string | null;
}

// What the source reads: a custom query, or a table (named as the command takes it by `target`).
interface TableOrQuery {
  useCustomQuery: boolean;
  query: string;
  tableName: string;
  target: () => { query: string; tableName?: undefined } | { tableName: string | undefined; query?: undefined };
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function useDatabasePreview(
  dataSource: DatabaseSource,
  connection: ReturnType<typeof useDatabaseConnection>,
  read: TableOrQuery,
  filter: RowFilter | undefined,
  status: ReturnType<typeof usePageMessages>,
) {
  const { test, config, failed } = connection;
  const { useCustomQuery, query, tableName } = read;
  const [preview, setPreview] = useState<DatabasePreview | null>(null);
  const [loading, setLoading] = useState(false);
  const totals = useRowTotal();
  const previewRun = useStoppableRead();
  const queryFailure = useQueryFailure(read, failed, status);

  async function run() {
    if (!test?.success) return status.showError('Please test the connection first');
    if (!useCustomQuery && !tableName.trim())
      return status.showError('Please select a table or provide a custom query');
    if (useCustomQuery && !query.trim()) return status.showError('Please provide a SQL query');
    setPreview(null);
    totals.show(null);
    setLoading(true);
    const cfg = config();
    const what = read.target();
    const rowFilter = filterForCommand(filter);
    const filtered = isFilterActive(filter);
    const started = previewRun.start();
    try {
      const r = await previewDatabaseData(cfg, {
        ...what,
        previewRows: PREVIEW_ROWS,
        filter: rowFilter,
        previewId: started.id,
      });
      if (!started.current()) return; // stopped, or another preview started
      started.done();
      setPreview(r);
      if (!r.success) return queryFailure.previewFailed(r.error_details || 'Unknown error');
      queryFailure.clear();
      status.showSuccess('Data preview loaded successfully');
      if (!r.data) return;
      const shown = r.data.rows?.length ?? 0;
      if (shown < PREVIEW_ROWS) return totals.show(exactRowTotal(shown, filtered));
      const count = (countId: string) => countDatabaseRows(countId, cfg, { ...what, filter: rowFilter });
      const estimate =
        !useCustomQuery && !filtered && what.tableName ? () => estimateDatabaseRows(cfg, what.tableName!) : undefined;
      const initial = { count: null, exact: false, counting: false, filtered };
      if (useCustomQuery) totals.show({ ...initial, onCount: () => totals.run(initial, count) });
      else totals.run(initial, count, estimate);
    } catch (e) {
      if (!started.current()) return;
      started.done();
      logger.error('Preview data error:', e);
      setPreview({ success: false, error_details: message(e) });
      queryFailure.previewFailed(message(e));
    } finally {
      if (previewRun.idle()) setLoading(false);
    }
  }

  function stop() {
    previewRun.stop();
    setLoading(false);
    status.showSuccess('Preview stopped');
  }

  const columns = preview?.success ? (preview.data?.columns ?? []) : [];
  const extraction = useMemo(
    () => (preview?.success ? databaseExtraction(dataSource, columns, preview.data?.rows ?? [], totals.total) : null),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [preview, totals.total, dataSource],
  );

  return {
    preview,
    loading,
    // Why the query shown could not be run, if it was the one that failed.
    queryFailure: queryFailure.shown,
    totals,
    run,
    stop,
    clear: () => setPreview(null),
    columns,
    extraction,
  };
}

// Why the custom query could not be run: shown under the query, for the query it was.
function useQueryFailure(
  { useCustomQuery, query }: TableOrQuery,
  failed: (details: string) => string,
  status: ReturnType<typeof usePageMessages>,
) {
  const [failure, setFailure] = useState<{ query: string; text: string } | null>(null);

  // A failed preview: a custom query that could not be run says why under the query (its line
  // and a caret under the place); anything else (the connection) says it above.
  function previewFailed(details: string) {
    const words = failed(details);
    if (useCustomQuery && databaseFailureInWords(details) === details) {
      // The page's message points at the query box; the log keeps the server's own text.
      logger.error('Preview data error:', details);
      setFailure({ query, text: details });
      return status.showError(
        'Failed to preview data',
        'The query was not run: the reason is shown under the SQL query.',
        { reveal: QUERY_FAILURE_ID },
      );
    }
    setFailure(null);
    status.showError('Failed to preview data', words);
  }

  return {
    shown: failure && failure.query === query ? failure.text : null,
    previewFailed,
    clear: () => setFailure(null),
  };
}
