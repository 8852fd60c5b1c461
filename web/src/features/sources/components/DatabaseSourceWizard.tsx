// The wizard that makes database sources in bulk: choose (or create) a saved SQL connection, tick
// tables and views of its database, preview each and configure its columns, then hand one new
// source per ticked table to the page.

import Check from '@mui/icons-material/Check';
import DeleteOutlined from '@mui/icons-material/DeleteOutlined';
import EditOutlined from '@mui/icons-material/EditOutlined';
import { Alert, Box, Button, Card, CardActionArea, Checkbox, Chip, CircularProgress, Collapse, FormControlLabel, Grid, IconButton, Paper, Stack, Table, TableBody, TableCell, TableContainer, TableHead, TableRow, TextField, Tooltip, Typography } from '@mui/material';
import { Fragment, useEffect, useMemo, useState } from 'react';
import { BusyButton } from '../../../components/BusyButton';
import { ConfirmDialog } from '../../../components/ConfirmDialog';
import { loadDatabaseTables } from '../../connections/api/databaseCommands';
import { countDatabaseRows, previewDatabaseData } from '../../preview/api/sourceCommands';
import { logger } from '../../../lib/telemetry/logger';
import type { DatabaseSource, DataSource, SqlConnection, SqlConnectionFields } from '../../../lib/model/records';
import { useConnectionStore } from '../../../lib/stores/useConnectionStore';
import { SqlConnectionForm } from '../../connections/components/SqlConnectionForm';
import { connectionAddress, engineFields } from '../../connections/utils/connectionForm';
import { sourceTableName, toDatabaseConfig } from '../../../lib/model/databaseConfig';
import type { PreviewColumn, PreviewRow } from '../../columns/utils/columnConfig';
import { ColumnConfigurationPanel } from '../../preview/components/ColumnConfigurationPanel';
import type { ExtractionResult } from '../../preview/components/extraction';
import { useRowTotals } from '../../preview/hooks/useRowTotals';
import { exactRowTotal, grouped, withRowTotal } from '../../preview/utils/rowTotals';
import { pendingSources, tableEntries, toggleTable, type TableEntry } from '../utils/databaseSources';
import { PREVIEW_ROWS } from '../utils/sourceForms';
import { DeleteConnectionDialog } from '../../connections/components/DeleteConnectionDialog';

type Step = 'connection' | 'tables' | 'configure';
const STEPS: { key: Step; label: string }[] = [
  { key: 'connection', label: 'SQL Connection' },
  { key: 'tables', label: 'Select Tables' },
  { key: 'configure', label: 'Configure Sources' },
];

export interface DatabaseSourceWizardProps {
  datasetId: string;
  onComplete: (sources: DataSource[]) => Promise<void> | void;
  onCancel: () => void;
  // Told whether the wizard holds choices that leaving it would lose (tables ticked).
  onUnsavedChange?: (unsaved: boolean) => void;
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

function StepIndicator({ step, done, onStep }: { step: Step; done: Record<Step, boolean>; onStep: (s: Step) => void }) {
  const at = STEPS.findIndex((s) => s.key === step);
  return (
    <Stack direction="row" sx={{ alignItems: 'center', mb: 3 }} aria-label="Wizard steps">
      {STEPS.map((s, i) => {
        const current = s.key === step;
        const complete = !current && done[s.key];
        const colour = current ? 'primary.main' : complete ? 'success.main' : 'grey.400';
        return (
          <Fragment key={s.key}>
            <Stack
              direction="row"
              spacing={1}
              sx={{ alignItems: 'center', cursor: complete ? 'pointer' : 'default' }}
              onClick={() => complete && onStep(s.key)}
              role={complete ? 'button' : undefined}
              tabIndex={complete ? 0 : undefined}
              onKeyDown={(e) => complete && e.key === 'Enter' && onStep(s.key)}
            >
              <Box sx={{ width: 32, height: 32, borderRadius: '50%', bgcolor: colour, color: '#fff', display: 'grid', placeItems: 'center', fontWeight: 700 }}>
                {complete ? <Check fontSize="small" /> : i + 1}
              </Box>
              <Typography sx={{ fontWeight: current ? 700 : 500, color: current ? 'text.primary' : 'text.secondary', whiteSpace: 'nowrap' }}>{s.label}</Typography>
            </Stack>
            {i < STEPS.length - 1 && <Box sx={{ flexGrow: 1, height: 2, mx: 2, bgcolor: i < at ? 'success.main' : 'grey.300' }} />}
          </Fragment>
        );
      })}
    </Stack>
  );
}

function ConnectionPicker({ chosen, onChoose }: { chosen: SqlConnection | null; onChoose: (c: SqlConnection) => void }) {
  const { connections, store } = useConnectionStore();
  const [form, setForm] = useState<{ editing: SqlConnection | null } | null>(null);
  const [deleting, setDeleting] = useState<SqlConnection | null>(null);
  if (form)
    return (
      <SqlConnectionForm
        initialValues={form.editing}
        onCancel={() => setForm(null)}
        onSave={(record: SqlConnectionFields) => {
          if (form.editing) {
            if (!store.updateConnection(form.editing.id, record)) throw new Error(store.getState().error ?? 'Failed to update SQL connection');
            if (chosen?.id === form.editing.id) onChoose({ ...form.editing, ...record, updatedAt: new Date() });
          } else {
            const created = store.createConnection(record);
            if (!created) throw new Error(store.getState().error ?? 'Failed to create SQL connection');
            onChoose(created);
          }
          setForm(null);
        }}
      />
    );
  return (
    <Paper variant="outlined" sx={{ p: { xs: 2, md: 3 } }}>
      <Typography variant="h5" component="h2">
        Select a SQL Connection
      </Typography>
      <Typography color="text.secondary" sx={{ mb: 2 }}>
        Choose an existing connection or create a new one
      </Typography>
      <Grid container spacing={2}>
        <Grid size={{ xs: 12, sm: 6, md: 4 }}>
          <Card variant="outlined" sx={{ height: '100%', borderStyle: 'dashed' }}>
            <CardActionArea onClick={() => setForm({ editing: null })} sx={{ p: 2, height: "100%" }} data-testid="create-connection">
              <Typography sx={{ fontWeight: 700 }}>Create New Connection</Typography>
              <Typography variant="body2" color="text.secondary">
                Set up a new database connection
              </Typography>
            </CardActionArea>
          </Card>
        </Grid>
        {connections.map((c) => {
          const selected = chosen?.id === c.id;
          return (
            <Grid key={c.id} size={{ xs: 12, sm: 6, md: 4 }}>
              <Card variant="outlined" sx={{ height: '100%', borderColor: selected ? 'primary.main' : 'divider', borderWidth: selected ? 2 : 1, position: 'relative' }} data-testid="connection-tile">
                <CardActionArea onClick={() => onChoose(c)} sx={{ p: 2, pr: 10, height: '100%', alignItems: 'flex-start' }}>
                  <Typography sx={{ fontWeight: 700 }}>{c.name}</Typography>
                  <Typography variant="body2" color="text.secondary">
                    {c.dbType} · {connectionAddress(c)}
                  </Typography>
                  {!engineFields(c.dbType).file && (
                    <Typography variant="body2" color="text.secondary">
                      Database: {c.database}
                    </Typography>
                  )}
                  {c.schema && (
                    <Typography variant="body2" color="text.secondary">
                      Schema: {c.schema}
                    </Typography>
                  )}
                  <Stack direction="row" spacing={1} sx={{ mt: 1 }}>
                    {c.lastTestSuccess !== undefined && <Chip size="small" color={c.lastTestSuccess ? 'success' : 'error'} variant="outlined" label={c.lastTestSuccess ? 'Last test passed' : 'Last test failed'} />}
                    {selected && <Chip size="small" color="primary" label="Selected" />}
                  </Stack>
                </CardActionArea>
                <Stack direction="row" sx={{ position: 'absolute', top: 8, right: 8 }}>
                  <IconButton size="small" aria-label="Edit connection" title="Edit connection" onClick={() => setForm({ editing: c })}>
                    <EditOutlined fontSize="small" />
                  </IconButton>
                  <IconButton size="small" aria-label="Delete connection" title="Delete connection" onClick={() => setDeleting(c)}>
                    <DeleteOutlined fontSize="small" />
                  </IconButton>
                </Stack>
              </Card>
            </Grid>
          );
        })}
      </Grid>
      {connections.length === 0 && (
        <Typography color="text.secondary" sx={{ mt: 2 }}>
          No saved connections yet. Create your first connection to get started.
        </Typography>
      )}
      <DeleteConnectionDialog connection={deleting} onClose={() => setDeleting(null)} />
    </Paper>
  );
}

function TableSelector({ connection, entries, setEntries }: { connection: SqlConnection; entries: TableEntry[]; setEntries: (f: (e: TableEntry[]) => TableEntry[]) => void }) {
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [search, setSearch] = useState('');

  async function load() {
    setLoading(true);
    setError(null);
    try {
      const r = await loadDatabaseTables(toDatabaseConfig(connection));
      if (!r.success) setError(`Failed to load tables: ${r.error_details || 'Unknown error'}`);
      else {
        const tables = r.tables ?? [];
        setEntries((before) => tableEntries(tables, before));
        if (!tables.length) setError('No tables or views found in the database');
      }
    } catch (e) {
      logger.error('Failed to load tables:', e);
      setError(`Failed to load tables from database: ${message(e)}`);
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
  return (
    <Paper variant="outlined" sx={{ p: { xs: 2, md: 3 } }}>
      <Stack direction="row" sx={{ justifyContent: 'space-between', alignItems: 'flex-start', gap: 2, flexWrap: 'wrap', mb: 2 }}>
        <Box>
          <Typography variant="h5" component="h2">
            Select Tables &amp; Views
          </Typography>
          <Typography color="text.secondary">Connected to {connection.name} - Select the tables and views you want to export</Typography>
        </Box>
        <Button variant="outlined" onClick={() => void load()} disabled={loading}>
          Refresh
        </Button>
      </Stack>
      {error && (
        <Alert severity="error" sx={{ mb: 2 }}>
          {error}
        </Alert>
      )}
      {loading ? (
        <Stack direction="row" spacing={2} sx={{ alignItems: 'center', py: 4, justifyContent: 'center' }}>
          <CircularProgress size={24} />
          <Typography>Loading tables from {connection.name}...</Typography>
        </Stack>
      ) : (
        <>
          <Stack direction="row" spacing={1} sx={{ mb: 2 }}>
            <TextField size="small" placeholder="Search tables..." value={search} onChange={(e) => setSearch(e.target.value)} sx={{ flexGrow: 1 }} slotProps={{ htmlInput: { 'aria-label': 'Search tables' } }} />
            <Button onClick={() => setAll(true)}>Select All</Button>
            <Button onClick={() => setAll(false)}>Deselect All</Button>
          </Stack>
          <TableContainer sx={{ border: 1, borderColor: 'divider', borderRadius: 2, maxHeight: 420 }}>
            <Table size="small" stickyHeader>
              <TableHead>
                <TableRow>
                  <TableCell padding="checkbox" sx={{ bgcolor: '#f8fafc' }}>
                    <Checkbox size="small" checked={allShown} onChange={() => setAll(!allShown)} slotProps={{ input: { 'aria-label': 'Select all shown tables' } }} />
                  </TableCell>
                  <TableCell sx={{ fontWeight: 700, bgcolor: '#f8fafc' }}>Name</TableCell>
                  <TableCell sx={{ fontWeight: 700, bgcolor: '#f8fafc' }}>Type</TableCell>
                  <TableCell sx={{ fontWeight: 700, bgcolor: '#f8fafc' }} align="right">
                    <Tooltip title="Approximate, from the database's own statistics">
                      <span>Rows (approx.)</span>
                    </Tooltip>
                  </TableCell>
                </TableRow>
              </TableHead>
              <TableBody>
                {shown.map((e) => (
                  <TableRow key={`${e.schema ?? ''}.${e.name}`} hover selected={e.selected} onClick={() => setEntries((list) => toggleTable(list, e.name, !e.selected))} sx={{ cursor: 'pointer' }} data-testid="table-row">
                    <TableCell padding="checkbox">
                      <Checkbox size="small" checked={e.selected} slotProps={{ input: { 'aria-label': `Select ${e.name}` } }} />
                    </TableCell>
                    <TableCell>{e.schema ? `${e.schema}.${e.name}` : e.name}</TableCell>
                    <TableCell>
                      <Chip size="small" variant="outlined" color={/view/i.test(e.tableType ?? '') ? 'secondary' : 'default'} label={e.tableType ?? 'table'} />
                    </TableCell>
                    <TableCell align="right">{typeof e.rowCount === 'number' ? `~${grouped(e.rowCount)}` : '-'}</TableCell>
                  </TableRow>
                ))}
                {shown.length === 0 && (
                  <TableRow>
                    <TableCell colSpan={4} sx={{ textAlign: 'center', color: 'text.secondary', py: 3 }}>
                      {search ? 'No tables match your search' : 'No tables found'}
                    </TableCell>
                  </TableRow>
                )}
              </TableBody>
            </Table>
          </TableContainer>
          <Stack direction="row" sx={{ justifyContent: 'space-between', mt: 1 }}>
            <Typography variant="body2" color="text.secondary">
              {entries.length} table(s) found
            </Typography>
            <Typography variant="body2" color="text.secondary">
              {selected} selected
            </Typography>
          </Stack>
        </>
      )}
    </Paper>
  );
}

interface TablePreview {
  success: boolean;
  data?: { columns?: PreviewColumn[]; rows?: PreviewRow[] } | null;
  error_details?: string | null;
}

function ConfigureStep({ connection, entries, pending, setPending }: { connection: SqlConnection; entries: TableEntry[]; pending: DatabaseSource[]; setPending: (f: (p: DatabaseSource[]) => DatabaseSource[]) => void }) {
  const [open, setOpen] = useState<string | null>(null);
  const [previews, setPreviews] = useState<Record<string, TablePreview>>({});
  const [loading, setLoading] = useState<string | null>(null);
  const totals = useRowTotals();
  const config = toDatabaseConfig(connection);
  const update = (table: string, change: (s: DatabaseSource) => DatabaseSource) => setPending((list) => list.map((s) => (s.configuration.tableName === table ? change(s) : s)));

  async function preview(source: DatabaseSource) {
    const table = source.configuration.tableName!;
    const target = sourceTableName(source.configuration)!;
    setLoading(table);
    try {
      const r = await previewDatabaseData(config, { tableName: target, previewRows: PREVIEW_ROWS });
      setPreviews((p) => ({ ...p, [table]: r }));
      if (r.success && r.data) {
        const shown = r.data.rows?.length ?? 0;
        if (shown < PREVIEW_ROWS) totals.show(table, exactRowTotal(shown, false));
        else {
          const approx = entries.find((e) => e.name === table)?.rowCount ?? null;
          totals.run(table, { count: approx, exact: false, counting: true, filtered: false }, (countId) => countDatabaseRows(countId, config, { tableName: target }));
        }
      }
    } catch (e) {
      logger.error(`Preview failed for ${table}:`, e);
      setPreviews((p) => ({ ...p, [table]: { success: false, error_details: message(e) } }));
    } finally {
      setLoading(null);
    }
  }

  return (
    <Paper variant="outlined" sx={{ p: { xs: 2, md: 3 } }}>
      <Typography variant="h5" component="h2">
        Configure Data Sources
      </Typography>
      <Typography color="text.secondary" sx={{ mb: 2 }}>
        {pending.length} table(s) selected from {connection.name}. Expand each card to preview data and configure columns.
      </Typography>
      <Stack spacing={1.5}>
        {pending.map((s) => {
          const table = s.configuration.tableName!;
          const entry = entries.find((e) => e.name === table);
          const expanded = open === table;
          const p = previews[table];
          const rows = p?.data?.rows ?? [];
          const extraction: ExtractionResult | null =
            p?.success && p.data?.columns?.length
              ? {
                  columns: p.data.columns.map((c) => ({ ...c, type: c.type || 'string', isPrimaryKey: false })),
                  previewData: rows,
                  ...withRowTotal(totals.totals[table] ?? exactRowTotal(rows.length, false), rows.length),
                }
              : null;
          const ic = s.configuration.importConfiguration;
          return (
            <Paper key={table} variant="outlined" sx={{ borderColor: expanded ? 'primary.main' : 'divider' }} data-testid="configure-card">
              <Stack direction="row" sx={{ alignItems: 'center', px: 2, py: 1.5, gap: 2 }}>
                <Box sx={{ flexGrow: 1, cursor: 'pointer', minWidth: 0 }} role="button" tabIndex={0} onClick={() => setOpen(expanded ? null : table)} onKeyDown={(e) => e.key === 'Enter' && setOpen(expanded ? null : table)}>
                  <Stack direction="row" spacing={1} sx={{ alignItems: 'center', flexWrap: 'wrap' }}>
                    <Typography sx={{ fontWeight: 700 }}>{s.name}</Typography>
                    {entry?.tableType && <Chip size="small" variant="outlined" label={entry.tableType} />}
                    {ic && <Chip size="small" color="primary" variant="outlined" label={`${ic.importedColumns} cols configured`} />}
                  </Stack>
                  <Typography variant="body2" color="text.secondary">
                    {entry?.schema ? `${entry.schema}.${table}` : table}
                  </Typography>
                </Box>
                <FormControlLabel control={<Checkbox checked={s.isActive} onChange={(e) => update(table, (x) => ({ ...x, isActive: e.target.checked }))} />} label="Active" />
              </Stack>
              <Collapse in={expanded} unmountOnExit>
                <Stack spacing={2} sx={{ px: 2, pb: 2 }}>
                  <Stack direction="row" spacing={1} sx={{ alignItems: 'flex-start' }}>
                    <TextField size="small" label="Data Source Name" value={s.name} onChange={(e) => update(table, (x) => ({ ...x, name: e.target.value }))} fullWidth slotProps={{ htmlInput: { 'data-testid': 'pending-name' } }} />
                    <BusyButton variant="outlined" busy={loading === table} busyLabel="Loading Preview..." onClick={() => void preview(s)} sx={{ flexShrink: 0 }} data-testid="wizard-preview">
                      {p ? 'Refresh Preview' : 'Preview Data'}
                    </BusyButton>
                  </Stack>
                  {p && !p.success && <Alert severity="error">Failed to preview: {p.error_details || 'Unknown error'}</Alert>}
                  <ColumnConfigurationPanel
                    extractionResult={extraction}
                    initialConfiguration={ic}
                    onConfigurationChange={(c) => update(table, (x) => ({ ...x, configuration: c.columns.length ? { ...x.configuration, importConfiguration: c } : x.configuration }))}
                  />
                </Stack>
              </Collapse>
            </Paper>
          );
        })}
      </Stack>
    </Paper>
  );
}

export function DatabaseSourceWizard({ onComplete, onCancel, onUnsavedChange }: DatabaseSourceWizardProps) {
  const [step, setStep] = useState<Step>('connection');
  const [connection, setConnection] = useState<SqlConnection | null>(null);
  const [entries, setEntries] = useState<TableEntry[]>([]);
  const ticked = entries.some((e) => e.selected);
  useEffect(() => onUnsavedChange?.(ticked), [ticked, onUnsavedChange]);
  useEffect(() => () => onUnsavedChange?.(false), [onUnsavedChange]);
  const [pending, setPending] = useState<DatabaseSource[]>([]);
  const [creating, setCreating] = useState(false);
  const [confirm, setConfirm] = useState<SqlConnection | null>(null);

  useEffect(() => {
    if (connection) setPending((p) => pendingSources(connection, entries, p, new Date()));
  }, [entries, connection]);

  const choose = (c: SqlConnection) => {
    if (connection && connection.id !== c.id && entries.length) setConfirm(c);
    else setConnection(c);
  };
  const done = useMemo(() => ({ connection: connection !== null, tables: entries.some((e) => e.selected), configure: false }), [connection, entries]);
  const n = pending.length;
  const blankName = pending.some((p) => !p.name.trim());

  return (
    <Box>
      <StepIndicator step={step} done={done} onStep={setStep} />
      {step === 'connection' && <ConnectionPicker chosen={connection} onChoose={choose} />}
      {step === 'tables' && connection && <TableSelector connection={connection} entries={entries} setEntries={setEntries} />}
      {step === 'configure' && connection && <ConfigureStep connection={connection} entries={entries} pending={pending} setPending={setPending} />}
      <Stack direction="row" sx={{ justifyContent: 'space-between', mt: 3 }}>
        {step === 'connection' ? (
          <Button onClick={onCancel}>Cancel</Button>
        ) : (
          <Button onClick={() => setStep(step === 'configure' ? 'tables' : 'connection')}>Back</Button>
        )}
        {step === 'connection' && (
          <Button variant="contained" disabled={!connection} onClick={() => setStep('tables')} data-testid="wizard-next">
            Next: Select Tables
          </Button>
        )}
        {step === 'tables' && (
          <Button variant="contained" disabled={!done.tables} onClick={() => setStep('configure')} data-testid="wizard-next">
            Next: Configure ({entries.filter((e) => e.selected).length} selected)
          </Button>
        )}
        {step === 'configure' && (
          <BusyButton
            variant="contained"
            busy={creating}
            busyLabel="Creating..."
            disabled={n === 0 || blankName}
            data-testid="wizard-create"
            onClick={async () => {
              setCreating(true);
              try {
                await onComplete(pending);
              } finally {
                setCreating(false);
              }
            }}
          >
            {`Create ${n} Data Source${n === 1 ? '' : 's'}`}
          </BusyButton>
        )}
      </Stack>
      <ConfirmDialog
        open={confirm !== null}
        title="Change connection"
        message="Changing the connection will clear your table selections. Continue?"
        confirmLabel="Continue"
        onCancel={() => setConfirm(null)}
        onConfirm={() => {
          setEntries([]);
          setPending([]);
          setConnection(confirm);
          setConfirm(null);
        }}
      />
    </Box>
  );
}
