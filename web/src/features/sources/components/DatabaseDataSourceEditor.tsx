// The editor of a database source: its linked saved connection (or, for older sources, the
// connection settings kept inline), the table or custom query it reads, the preview with its row
// total (counted cancellably; a query is counted only on request), the row filter and the column
// configuration.

import { Box, Checkbox, FormControlLabel, MenuItem, Stack, TextField, Tooltip, Typography } from '@mui/material';
import { useMemo, useState } from 'react';
import { BusyButton } from '../../../components/BusyButton';
import { loadDatabaseTables, testDatabaseConnection } from '../../connections/api/databaseCommands';
import { countDatabaseRows, estimateDatabaseRows, previewDatabaseData } from '../../preview/api/sourceCommands';
import { logger } from '../../../lib/telemetry/logger';
import type { DatabaseSource, ImportConfiguration } from '../../../lib/model/records';
import { useConnectionStore } from '../../../lib/stores/useConnectionStore';
import { DB_TYPES, defaultPortFor, engineFields, type ConnectionTestResult } from '../../connections/utils/connectionForm';
import { inlineDatabaseConfig, sourceTableName, toDatabaseConfig } from '../../../lib/model/databaseConfig';
import type { PreviewColumn, PreviewRow } from '../../columns/utils/columnConfig';
import { filterForCommand, isFilterActive, type RowFilter } from '../../../lib/model/rowFilter';
import type { ExtractionResult } from '../../preview/components/extraction';
import { useRowTotal } from '../../preview/hooks/useRowTotals';
import { exactRowTotal, withRowTotal } from '../../preview/utils/rowTotals';
import { useStatusMessages } from '../hooks/useStatusMessages';
import { databaseConfiguration, inlineFieldsOf, type InlineFields } from '../utils/databaseSources';
import { PREVIEW_ROWS } from '../utils/sourceForms';
import { BasicInformation, PreviewActions, PreviewSection, Section, StatusBoxes, filterColumnsOf, useDebouncedRepeat, useSaveTrigger, useUnsavedChanges, type SourceEditorProps } from './SourceEditorParts';

interface DatabasePreview {
  success: boolean;
  data?: { columns?: PreviewColumn[]; rows?: PreviewRow[]; total_rows?: number; query_used?: string } | null;
  error_details?: string | null;
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));
const LINKED: ConnectionTestResult = { success: true, message: 'Linked connection', connection_time_ms: 0 };

function StatusDot({ result }: { result: ConnectionTestResult | null }) {
  if (!result) return null;
  const ok = result.success;
  return (
    <Stack direction="row" spacing={1} sx={{ alignItems: 'center' }} data-testid="connection-status">
      <Box sx={{ width: 10, height: 10, borderRadius: '50%', bgcolor: ok ? 'success.main' : 'error.main' }} />
      <Typography variant="body2">{ok ? (result.connection_time_ms > 0 ? `Connected (${result.connection_time_ms}ms)` : 'Connection linked') : 'Connection failed'}</Typography>
      {!ok && result.error_details && (
        <Tooltip title={result.error_details}>
          <Box component="span" sx={{ cursor: 'help', color: 'text.secondary' }}>
            ?
          </Box>
        </Tooltip>
      )}
    </Stack>
  );
}

// The connection settings kept on an older source itself: the fields its engine reads.
function InlineConnection({ f, set }: { f: InlineFields; set: (c: Partial<InlineFields>) => void }) {
  const fields = engineFields(f.dbType);
  const text = (key: keyof InlineFields, label: string, extra: object = {}) => (
    <TextField size="small" label={label} value={String(f[key] ?? '')} onChange={(e) => set({ [key]: key === 'port' || key === 'connectionTimeout' ? Number.parseInt(e.target.value, 10) || 0 : e.target.value })} fullWidth {...extra} />
  );
  return (
    <Stack spacing={2}>
      <TextField size="small" select label="Database Type" value={f.dbType} onChange={(e) => set({ dbType: e.target.value, port: defaultPortFor(e.target.value) })} sx={{ maxWidth: 320 }}>
        {DB_TYPES.map((t) => (
          <MenuItem key={t.value} value={t.value}>
            {t.label}
          </MenuItem>
        ))}
      </TextField>
      {fields.connectionString && (
        <FormControlLabel control={<Checkbox checked={f.useConnectionString} onChange={(e) => set({ useConnectionString: e.target.checked })} />} label="Use connection string" />
      )}
      {fields.connectionString && f.useConnectionString ? (
        text('connectionString', 'Connection String')
      ) : (
        <>
          {fields.server && (
            <Stack direction="row" spacing={2}>
              {text('host', 'Host')}
              <Box sx={{ width: 160 }}>{text('port', 'Port', { type: 'number' })}</Box>
            </Stack>
          )}
          <Stack direction="row" spacing={2}>
            {text('database', fields.file ? 'Database file' : 'Database')}
            {fields.schema !== null && text('schema', 'Schema', { placeholder: fields.schema })}
          </Stack>
          {fields.credentials && (
            <Stack direction="row" spacing={2}>
              {text('username', 'Username')}
              {text('password', 'Password', { type: 'password' })}
            </Stack>
          )}
        </>
      )}
    </Stack>
  );
}

export function DatabaseDataSourceEditor({ dataSource, onSave, saveTrigger, onUnsavedChange }: SourceEditorProps<DatabaseSource>) {
  const stored = dataSource.configuration;
  const { connections, store } = useConnectionStore();
  const [linkedId, setLinkedId] = useState<string | null>(stored.connectionId ?? null);
  const linked = linkedId ? (connections.find((c) => c.id === linkedId) ?? null) : null;
  const [name, setName] = useState(dataSource.name);
  const [isActive, setActive] = useState(dataSource.isActive);
  const [tableName, setTableName] = useState(stored.tableName ?? '');
  const [tableSchema, setTableSchema] = useState<string | null>(stored.connectionId ? (stored.schema ?? null) : null);
  const [query, setQuery] = useState(stored.query ?? '');
  const [useCustomQuery, setUseCustomQuery] = useState(stored.useCustomQuery ?? false);
  const [inline, setInline] = useState<InlineFields>(() => inlineFieldsOf(stored));
  const [test, setTest] = useState<ConnectionTestResult | null>(() => (stored.connectionId && store.getConnectionById(stored.connectionId) ? LINKED : null));
  const [testing, setTesting] = useState(false);
  const [tables, setTables] = useState<{ name: string; schema?: string | null }[]>([]);
  const [loadingTables, setLoadingTables] = useState(false);
  const [preview, setPreview] = useState<DatabasePreview | null>(null);
  const [loading, setLoading] = useState(false);
  const [importConfiguration, setImportConfiguration] = useState<ImportConfiguration | null>(stored.importConfiguration ?? null);
  const [filter, setFilter] = useState<RowFilter | undefined>(stored.filter);
  const totals = useRowTotal();
  const status = useStatusMessages();

  const config = () => (linked ? toDatabaseConfig(linked) : inlineDatabaseConfig({ ...inline }));
  const target = () =>
    useCustomQuery ? { query } : { tableName: sourceTableName({ connectionId: linked?.id, schema: tableSchema ?? undefined, tableName }) };

  function chooseConnection(id: string) {
    setLinkedId(id);
    setTest(store.getConnectionById(id) ? LINKED : null);
    setTables([]);
    setTableSchema(null);
    setPreview(null);
  }

  async function runTest() {
    if (!linked) {
      if (!inline.useConnectionString && (!inline.host.trim() || !inline.database.trim())) return status.showError('Please fill in the host and database name');
      if (inline.useConnectionString && !inline.connectionString.trim()) return status.showError('Please provide a connection string');
      if (!inline.useConnectionString && inline.auth_method === 'sql' && (!inline.username.trim() || !inline.password)) return status.showError('Please provide username and password');
    }
    setTest(null);
    setTesting(true);
    try {
      const r = await testDatabaseConnection(config());
      setTest(r);
      if (r.success) {
        setTables([]);
        status.showSuccess(`Connection successful! (${r.connection_time_ms}ms)`);
      }
    } catch (e) {
      logger.error('Connection test error:', e);
      setTest({ success: false, message: 'Connection failed', error_details: message(e), connection_time_ms: 0 });
    } finally {
      setTesting(false);
    }
  }

  async function loadTables() {
    if (!test?.success) return status.showError('Please test the connection first');
    setTables([]);
    setLoadingTables(true);
    try {
      const r = await loadDatabaseTables(config());
      if (r.success) {
        const list = r.tables ?? [];
        setTables(list);
        if (!list.length) status.showError('No tables found in the database or schema');
        else status.showSuccess(`Found ${list.length} tables`);
      } else status.showError('Failed to load tables', r.error_details || 'Unknown error');
    } catch (e) {
      logger.error('Table loading error:', e);
      status.showError('Failed to load tables from database', message(e));
    } finally {
      setLoadingTables(false);
    }
  }

  async function runPreview() {
    if (!test?.success) return status.showError('Please test the connection first');
    if (!useCustomQuery && !tableName.trim()) return status.showError('Please select a table or provide a custom query');
    if (useCustomQuery && !query.trim()) return status.showError('Please provide a SQL query');
    setPreview(null);
    totals.show(null);
    setLoading(true);
    const cfg = config();
    const what = target();
    const rowFilter = filterForCommand(filter);
    const filtered = isFilterActive(filter);
    try {
      const r = await previewDatabaseData(cfg, { ...what, previewRows: PREVIEW_ROWS, filter: rowFilter });
      setPreview(r);
      if (!r.success) return status.showError('Failed to preview data', r.error_details || 'Unknown error');
      status.showSuccess('Data preview loaded successfully');
      if (!r.data) return;
      const shown = r.data.rows?.length ?? 0;
      if (shown < PREVIEW_ROWS) return totals.show(exactRowTotal(shown, filtered));
      const count = (countId: string) => countDatabaseRows(countId, cfg, { ...what, filter: rowFilter });
      const estimate = !useCustomQuery && !filtered && what.tableName ? () => estimateDatabaseRows(cfg, what.tableName!) : undefined;
      const initial = { count: null, exact: false, counting: false, filtered };
      if (useCustomQuery) totals.show({ ...initial, onCount: () => totals.run(initial, count) });
      else totals.run(initial, count, estimate);
    } catch (e) {
      logger.error('Preview data error:', e);
      setPreview({ success: false, error_details: message(e) });
      status.showError('Failed to preview data', message(e));
    } finally {
      setLoading(false);
    }
  }

  useDebouncedRepeat(filter, preview?.success === true, () => void runPreview());

  const draft = {
    name,
    isActive,
    configuration: databaseConfiguration(linked ? linked.id : null, inline, { tableName, tableSchema, query, useCustomQuery }, { importConfiguration, filter }),
  };
  useUnsavedChanges(dataSource, draft, onUnsavedChange);
  useSaveTrigger(saveTrigger, () => onSave({ ...dataSource, ...draft, type: 'database', updatedAt: new Date() }));

  const previewColumns = preview?.success ? (preview.data?.columns ?? []) : [];
  const extraction: ExtractionResult | null = useMemo(() => {
    const named = previewColumns.filter((c) => c.name);
    if (!preview?.success || !named.length) return null;
    const rows = preview.data?.rows ?? [];
    return {
      columns: named.map((c) => ({ ...c, type: c.type || 'string', nullable: c.nullable ?? false, isPrimaryKey: false })),
      previewData: rows,
      sourceInfo: dataSource,
      extractedAt: new Date(),
      ...withRowTotal(totals.total ?? exactRowTotal(rows.length, false), rows.length),
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [preview, totals.total, dataSource]);

  const tested = test?.success === true;
  return (
    <Stack spacing={3}>
      <StatusBoxes status={status} />
      {linked ? (
        <Section
          title="SQL Connection"
          actions={
            <BusyButton size="small" variant="outlined" busy={testing} busyLabel="Testing..." onClick={runTest}>
              Test Connection
            </BusyButton>
          }
        >
          <Stack spacing={2}>
            <TextField select size="small" label="Active Connection" value={linked.id} onChange={(e) => chooseConnection(e.target.value)} fullWidth>
              {connections.map((c) => (
                <MenuItem key={c.id} value={c.id}>
                  {`${c.name} (${c.dbType} - ${c.host}:${c.port}/${c.database})`}
                </MenuItem>
              ))}
            </TextField>
            <Box sx={{ display: 'grid', gridTemplateColumns: { xs: '1fr 1fr', md: 'repeat(4, 1fr)' }, gap: 2 }}>
              {[
                ['Type', linked.dbType],
                ['Host', `${linked.host}:${linked.port}`],
                ['Database', linked.database],
                ...(linked.schema ? [['Schema', linked.schema]] : []),
              ].map(([k, v]) => (
                <Box key={k}>
                  <Typography variant="caption" color="text.secondary">
                    {k}
                  </Typography>
                  <Typography sx={{ overflowWrap: 'anywhere' }}>{v}</Typography>
                </Box>
              ))}
            </Box>
            <StatusDot result={test} />
          </Stack>
        </Section>
      ) : (
        <Section
          title="Connection Configuration"
          actions={
            <BusyButton size="small" variant="outlined" busy={testing} busyLabel="Testing..." onClick={runTest}>
              Test Connection
            </BusyButton>
          }
        >
          <Stack spacing={2}>
            <InlineConnection f={inline} set={(c) => setInline((f) => ({ ...f, ...c }))} />
            <StatusDot result={test} />
          </Stack>
        </Section>
      )}
      <BasicInformation name={name} isActive={isActive} onName={setName} onActive={setActive} />
      <Section title="Data Source Configuration">
        <Stack spacing={2}>
          <FormControlLabel control={<Checkbox checked={useCustomQuery} onChange={(e) => setUseCustomQuery(e.target.checked)} />} label="Use custom SQL query" />
          {useCustomQuery ? (
            <TextField label="SQL Query *" multiline rows={6} placeholder="SELECT * FROM your_table WHERE condition = 'value'" value={query} onChange={(e) => setQuery(e.target.value)} fullWidth slotProps={{ htmlInput: { style: { fontFamily: 'monospace' } } }} />
          ) : (
            <Stack direction="row" spacing={1} sx={{ alignItems: 'flex-start' }}>
              {tables.length ? (
                <TextField
                  select
                  label="Table Name *"
                  value={tableName}
                  onChange={(e) => {
                    setTableName(e.target.value);
                    setTableSchema(tables.find((t) => t.name === e.target.value)?.schema ?? null);
                  }}
                  fullWidth
                  slotProps={{ select: { displayEmpty: true }, inputLabel: { shrink: true } }}
                >
                  <MenuItem value="">Select a table...</MenuItem>
                  {tables.map((t) => (
                    <MenuItem key={`${t.schema ?? ''}.${t.name}`} value={t.name}>
                      {t.name}
                    </MenuItem>
                  ))}
                </TextField>
              ) : (
                <TextField label="Table Name *" placeholder="table_name" value={tableName} onChange={(e) => setTableName(e.target.value)} fullWidth />
              )}
              <BusyButton variant="outlined" busy={loadingTables} busyLabel="Loading..." disabled={!tested} onClick={loadTables} sx={{ flexShrink: 0, height: 40, mt: 0.5 }}>
                Load Tables
              </BusyButton>
            </Stack>
          )}
          {tables.length > 0 && (
            <Typography variant="body2" color="text.secondary">
              Found {tables.length} table(s) in the database
            </Typography>
          )}
        </Stack>
      </Section>
      <PreviewSection
        button={
          <PreviewActions
            loading={loading}
            disabled={!tested || (useCustomQuery ? !query.trim() : !tableName.trim())}
            onPreview={() => void runPreview()}
            counting={totals.total?.counting}
            onCancelCount={totals.cancel}
          />
        }
        filterColumns={filterColumnsOf(previewColumns, importConfiguration)}
        filter={filter}
        onFilter={setFilter}
        extraction={extraction}
        importConfiguration={stored.importConfiguration}
        onImportConfiguration={setImportConfiguration}
      />
    </Stack>
  );
}
