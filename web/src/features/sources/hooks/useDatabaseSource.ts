// The database source editor's state and work: the linked or inline connection and its test, the
// table list, the stoppable preview with its row total, and the draft the page saves. It answers
// one view model per card of the editor: the connection, the basic information, the table or
// query, and the preview.

import { useMemo, useState } from 'react';
import { loadDatabaseTables } from '../../connections/api/databaseCommands';
import { testDatabaseConnection } from '../../../lib/database/connectionTest';
import { countDatabaseRows, estimateDatabaseRows, previewDatabaseData } from '../../preview/api/sourceCommands';
import { logger } from '../../../lib/telemetry/logger';
import type { DatabaseSource, ImportConfiguration } from '../../../lib/model/records';
import { useConnectionStore } from '../../../lib/stores/useConnectionStore';
import type { ConnectionTestResult } from '../../connections/utils/connectionForm';
import { inlineDatabaseConfig, sourceTableName, toDatabaseConfig } from '../../../lib/model/databaseConfig';
import type { PreviewColumn, PreviewRow } from '../../columns/utils/columnConfig';
import { filterForCommand, isFilterActive, type RowFilter } from '../../../lib/model/rowFilter';
import type { ExtractionResult } from '../../preview/components/extraction';
import { useRowTotal } from '../../preview/hooks/useRowTotals';
import { useStoppableRead } from '../../preview/hooks/useStoppableRead';
import { exactRowTotal, withRowTotal } from '../../preview/utils/rowTotals';
import { usePageMessages } from '../../../components/hooks/usePageMessages';
import {
  databaseConfiguration,
  inlineConnectionProblem,
  inlineFieldsOf,
  type InlineFields,
} from '../utils/databaseSources';
import { PREVIEW_ROWS } from '../utils/sourceForms';
import type { TableOrQueryProps } from '../components/DatabaseTableOrQuery';
import { type SourceEditorProps } from '../components/sourceEditorProps';
import { basicsCard, previewCard } from '../utils/editorCards';
import { signInOf } from '../../../lib/model/runPassword';
import { databaseFailureInWords } from '../../../lib/model/databaseFailure';
import { noteSignInFailure, useRunPassword } from '../../../lib/stores/useRunPassword';
import { useDebouncedRepeat } from './useDebouncedRepeat';
import { useSaveTrigger } from './useSaveTrigger';
import { useUnsavedChanges } from './useUnsavedChanges';

interface DatabasePreview {
  success: boolean;
  data?: { columns?: PreviewColumn[]; rows?: PreviewRow[]; total_rows?: number; query_used?: string } | null;
  error_details?: string | null;
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));
const LINKED: ConnectionTestResult = { success: true, message: 'Linked connection', connection_time_ms: 0 };

export function useDatabaseSource({
  dataSource,
  onSave,
  saveTrigger,
  onUnsavedChange,
}: SourceEditorProps<DatabaseSource>) {
  const stored = dataSource.configuration;
  const { connections } = useConnectionStore();
  const [linkedId, setLinkedId] = useState<string | null>(stored.connectionId ?? null);
  const linked = linkedId ? (connections.find((c) => c.id === linkedId) ?? null) : null;
  const [name, setName] = useState(dataSource.name);
  const [isActive, setActive] = useState(dataSource.isActive);
  const [tableName, setTableName] = useState(stored.tableName ?? '');
  const [tableSchema, setTableSchema] = useState<string | null>(stored.connectionId ? (stored.schema ?? null) : null);
  const [query, setQuery] = useState(stored.query ?? '');
  const [useCustomQuery, setUseCustomQuery] = useState(stored.useCustomQuery ?? false);
  const [inline, setInline] = useState<InlineFields>(() => inlineFieldsOf(stored));
  const [testResult, setTest] = useState<ConnectionTestResult | null>(null);
  const [testing, setTesting] = useState(false);
  // A saved connection counts as tested (its form tested it) once the store has read it: a page
  // opened on the editor itself reads the store after its first drawing.
  const test = testResult ?? (linked && !testing ? LINKED : null);
  const [tables, setTables] = useState<{ name: string; schema?: string | null }[]>([]);
  const [loadingTables, setLoadingTables] = useState(false);
  const [preview, setPreview] = useState<DatabasePreview | null>(null);
  // Why the custom query could not be run: shown under the query, for the query it was.
  const [queryFailure, setQueryFailure] = useState<{ query: string; text: string } | null>(null);
  const [loading, setLoading] = useState(false);
  const [importConfiguration, setImportConfiguration] = useState<ImportConfiguration | null>(
    stored.importConfiguration ?? null,
  );
  const [filter, setFilter] = useState<RowFilter | undefined>(stored.filter);
  const totals = useRowTotal();
  const status = usePageMessages();
  const previewRun = useStoppableRead();
  const tablesRun = useStoppableRead();

  const config = () => (linked ? toDatabaseConfig(linked) : inlineDatabaseConfig({ ...inline }));
  const target = () =>
    useCustomQuery
      ? { query }
      : { tableName: sourceTableName({ connectionId: linked?.id, schema: tableSchema ?? undefined, tableName }) };

  function chooseConnection(id: string) {
    setLinkedId(id);
    setTest(null);
    setTables([]);
    setTableSchema(null);
    setPreview(null);
  }

  // The source's sign-in for this run, where it has none (or the server refused it): the prompt
  // above says so. A failure says what happened in words.
  const runPassword = useRunPassword();
  const asUsed = { ...dataSource, configuration: linked ? { connectionId: linked.id } : { ...inline } };
  const passwordPrompt = runPassword.promptOf(asUsed, {
    keepOwn: (signIn) => setInline((f) => ({ ...f, username: signIn.userName, password: signIn.password })),
  });
  const lacksPassword = !!runPassword.needOf(asUsed) && !passwordPrompt?.need?.refused;
  const inWords = (details: string) => {
    const words = databaseFailureInWords(details);
    return lacksPassword ? `${words} (No password was entered for this run: enter it above.)` : words;
  };
  // A command's failure: a refused sign-in asks again above.
  const failed = (details: string) => {
    noteSignInFailure(
      passwordPrompt?.key ?? signInOf(dataSource.id, asUsed.configuration, connections)?.key ?? null,
      details,
    );
    return inWords(details);
  };

  async function runTest() {
    if (!linked) {
      const problem = inlineConnectionProblem(inline);
      if (problem) return status.showError(problem);
    }
    setTest(null);
    setTesting(true);
    try {
      const r = await testDatabaseConnection(config());
      setTest(r.success ? r : { ...r, error_details: failed(r.error_details || r.message || 'Connection failed') });
      if (r.success) {
        setTables([]);
        status.showSuccess(`Connection successful! (${r.connection_time_ms}ms)`);
      }
    } catch (e) {
      logger.error('Connection test error:', e);
      setTest({
        success: false,
        message: 'Connection failed',
        error_details: failed(message(e)),
        connection_time_ms: 0,
      });
    } finally {
      setTesting(false);
    }
  }

  async function loadTables() {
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

  async function runPreview() {
    if (!test?.success) return status.showError('Please test the connection first');
    if (!useCustomQuery && !tableName.trim())
      return status.showError('Please select a table or provide a custom query');
    if (useCustomQuery && !query.trim()) return status.showError('Please provide a SQL query');
    setPreview(null);
    totals.show(null);
    setLoading(true);
    const cfg = config();
    const what = target();
    const rowFilter = filterForCommand(filter);
    const filtered = isFilterActive(filter);
    const run = previewRun.start();
    try {
      const r = await previewDatabaseData(cfg, {
        ...what,
        previewRows: PREVIEW_ROWS,
        filter: rowFilter,
        previewId: run.id,
      });
      if (!run.current()) return; // stopped, or another preview started
      run.done();
      setPreview(r);
      if (!r.success) return previewFailed(r.error_details || 'Unknown error');
      setQueryFailure(null);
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
      if (!run.current()) return;
      run.done();
      logger.error('Preview data error:', e);
      setPreview({ success: false, error_details: message(e) });
      previewFailed(message(e));
    } finally {
      if (previewRun.idle()) setLoading(false);
    }
  }

  // A failed preview: a custom query that could not be run says why under the query (its line
  // and a caret under the place); anything else (the connection) says it above.
  function previewFailed(details: string) {
    const words = failed(details);
    if (useCustomQuery && databaseFailureInWords(details) === details) {
      // The page's message points at the query box; the log keeps the server's own text.
      logger.error('Preview data error:', details);
      setQueryFailure({ query, text: details });
      return status.showError(
        'Failed to preview data',
        'The query was not run: the reason is shown under the SQL query.',
      );
    }
    setQueryFailure(null);
    status.showError('Failed to preview data', words);
  }

  function stopPreview() {
    previewRun.stop();
    setLoading(false);
    status.showSuccess('Preview stopped');
  }

  useDebouncedRepeat(filter, preview?.success === true, () => void runPreview());

  const draft = {
    name,
    isActive,
    configuration: databaseConfiguration(
      linked ? linked.id : null,
      inline,
      { tableName, tableSchema, query, useCustomQuery },
      { importConfiguration, filter },
    ),
  };
  useUnsavedChanges(dataSource, draft, onUnsavedChange);
  useSaveTrigger(saveTrigger, () => onSave({ ...dataSource, ...draft, type: 'database', updatedAt: new Date() }));

  const previewColumns = preview?.success ? (preview.data?.columns ?? []) : [];
  const extraction: ExtractionResult | null = useMemo(() => {
    const named = previewColumns.filter((c) => c.name);
    if (!preview?.success || !named.length) return null;
    const rows = preview.data?.rows ?? [];
    return {
      columns: named.map((c) => ({
        ...c,
        type: c.type || 'string',
        nullable: c.nullable ?? false,
        isPrimaryKey: false,
      })),
      previewData: rows,
      sourceInfo: dataSource,
      extractedAt: new Date(),
      ...withRowTotal(totals.total ?? exactRowTotal(rows.length, false), rows.length),
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [preview, totals.total, dataSource]);

  const tested = test?.success === true;
  return {
    status,
    connection: {
      testing,
      onTest: runTest,
      result: test,
      // The saved connection the source reads through, or null for the settings kept inline.
      linked: linked && { linked, connections, onChoose: chooseConnection },
      // No sign-in for this run (or a refused one): the prompt that asks for it.
      password: passwordPrompt,
      inline: { f: inline, set: (c: Partial<InlineFields>) => setInline((f) => ({ ...f, ...c })) },
    },
    basics: basicsCard(name, isActive, setName, setActive),
    tableOrQuery: {
      useCustomQuery,
      onUseCustomQuery: setUseCustomQuery,
      query,
      onQuery: setQuery,
      queryFailure: queryFailure && queryFailure.query === query ? queryFailure.text : null,
      tableName,
      onTableName: setTableName,
      onTableChosen: (table: string, schema: string | null) => {
        setTableName(table);
        setTableSchema(schema);
      },
      tables,
      loadingTables,
      canLoadTables: tested,
      onLoadTables: loadTables,
    } satisfies TableOrQueryProps,
    preview: previewCard(
      {
        loading,
        disabled: !tested || (useCustomQuery ? !query.trim() : !tableName.trim()),
        onPreview: () => void runPreview(),
        onStop: stopPreview,
        counting: totals.total?.counting,
        onCancelCount: totals.cancel,
      },
      { columns: previewColumns, filter, setFilter, extraction, importConfiguration, setImportConfiguration, stored },
    ),
  };
}
