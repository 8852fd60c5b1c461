// "CSV to SQL Server Import" (the static page /tabulo/csv-import): pick a folder, scan it for CSV
// files, adjust each file's delimiter, enter the SQL Server connection (with its SSL mode and
// certificate trust) and table options, test the connection and run the import, with its progress
// and result. The native import does the work.

import {
  Alert,
  AlertTitle,
  Box,
  Button,
  Card,
  CardContent,
  Checkbox,
  Chip,
  FormControlLabel,
  LinearProgress,
  Link,
  MenuItem,
  Stack,
  TextField,
  Typography,
} from '@mui/material';
import { useEffect, useState, type ReactNode } from 'react';
import { BackHomeButton } from '../../../components/BackHomeButton';
import { PageFrame } from '../../../components/PageFrame';
import { StatusMessageBoxes, useStatusMessages } from '../../../components/StatusMessages';
import { isDesktopShell } from '../../../lib/desktopShell';
import { selectFolderDialog } from '../../../lib/platform/dialogs';
import { useShellEvent } from '../../../lib/platform/useShellEvent';
import { testDatabaseConnection } from '../../connections/api/databaseCommands';
import { TrustCertificateField } from '../../connections/components/TrustCertificateField';
import { SSL_MODES } from '../../connections/utils/connectionForm';
import { importCsvToSqlServer, onCsvImportProgress, scanCsvFolder } from '../api/importCommands';
import { logger } from '../../../lib/telemetry/logger';
import { counted } from '../../../lib/text/plural';
import {
  buildImportConfig,
  connectionFailureDetail,
  DELIMITER_CHOICES,
  detectionNote,
  estimatedRowsText,
  importDatabaseConfig,
  importBlocker,
  INITIAL_CONNECTION,
  INITIAL_OPTIONS,
  missingConnectionDetails,
  portOf,
  previewRowsOf,
  progressPercent,
  typeColour,
  typeCounts,
  type BadgeColour,
  type CsvFileInfo,
  type CsvImportProgress,
  type CsvImportResult,
  type ImportConnection,
} from '../utils/importForm';

const BADGE: Record<BadgeColour, { bg: string; fg: string }> = {
  blue: { bg: '#dbeafe', fg: '#1e40af' },
  green: { bg: '#dcfce7', fg: '#166534' },
  yellow: { bg: '#fef9c3', fg: '#854d0e' },
  purple: { bg: '#f3e8ff', fg: '#6b21a8' },
  red: { bg: '#fee2e2', fg: '#991b1b' },
  grey: { bg: '#f3f4f6', fg: '#374151' },
};

const IMPORT_LOGS = {
  ok: 'CSV import progress listener setup successfully',
  failed: 'Failed to setup progress listener (this is normal in development):',
};

const text = (e: unknown) => (e instanceof Error ? e.message : String(e));
const count = (n: number | null | undefined) => (n ?? 0).toLocaleString();

function TypeBadge({ label, type }: { label: string; type: string }) {
  const c = BADGE[typeColour(type)];
  return <Chip size="small" label={label} sx={{ bgcolor: c.bg, color: c.fg, fontWeight: 600 }} />;
}

// A card with its heading; the first card names the page (`level` 1), the steps follow (level 2).
function Section({ title, children, testId, level = 2 }: { title: string; children: ReactNode; testId?: string; level?: 1 | 2 }) {
  return (
    <Card variant="outlined" data-testid={testId}>
      <CardContent>
        <Typography variant="h5" component={level === 1 ? 'h1' : 'h2'} sx={{ mb: 2 }}>
          {title}
        </Typography>
        {children}
      </CardContent>
    </Card>
  );
}

function FileEntry(p: {
  file: CsvFileInfo;
  delimiter: string;
  onDelimiter: (d: string) => void;
  details: boolean;
  onToggle: () => void;
}) {
  const f = p.file;
  const note = detectionNote(f);
  return (
    <Box sx={{ border: 1, borderColor: 'divider', borderRadius: 1, p: 1.5 }} data-testid="csv-file">
      <Typography sx={{ fontWeight: 600 }}>{f.file_name}</Typography>
      <Typography variant="body2" color="text.secondary">
        Rows: {estimatedRowsText(f)} | Columns: {f.columns.length} | Table: {f.table_name}
      </Typography>
      <Stack direction="row" spacing={1} sx={{ alignItems: 'center', my: 1 }}>
        <Typography variant="body2">Delimiter:</Typography>
        <TextField
          select
          size="small"
          value={p.delimiter}
          onChange={(e) => p.onDelimiter(e.target.value)}
          slotProps={{ htmlInput: { 'aria-label': `Delimiter of ${f.file_name}` } }}
        >
          {DELIMITER_CHOICES.map(([value, label]) => (
            <MenuItem key={label} value={value}>
              {label}
            </MenuItem>
          ))}
        </TextField>
        {note && (
          <Typography variant="body2" color="text.secondary">
            {note}
          </Typography>
        )}
      </Stack>
      <Typography variant="body2" component="div">
        Columns and Data Types:{' '}
        <Link component="button" onClick={p.onToggle}>
          {p.details ? 'Hide Details' : 'Show Details'}
        </Link>
      </Typography>
      {p.details && (
        <Stack spacing={0.5} sx={{ my: 1 }}>
          {f.columns.map((c, i) => (
            <Stack key={i} direction="row" spacing={1} sx={{ alignItems: 'center' }}>
              <Typography variant="body2">{c.name}</Typography>
              <TypeBadge label={c.type} type={c.type} />
              {c.nullable && <Chip size="small" label="nullable" variant="outlined" />}
            </Stack>
          ))}
        </Stack>
      )}
      <Stack direction="row" spacing={0.5} sx={{ mt: 1, flexWrap: 'wrap', gap: 0.5 }}>
        {typeCounts(f.columns).map(([type, n]) => (
          <TypeBadge key={type} label={`${n} ${type}`} type={type} />
        ))}
      </Stack>
    </Box>
  );
}

export function CsvImportPage() {
  const desktop = isDesktopShell();
  const messages = useStatusMessages();
  const { showError, showSuccess, clear } = messages;
  const [folder, setFolder] = useState('');
  const [files, setFiles] = useState<CsvFileInfo[]>([]);
  const [scanning, setScanning] = useState(false);
  const [importing, setImporting] = useState(false);
  const [progress, setProgress] = useState<CsvImportProgress | null>(null);
  const [result, setResult] = useState<CsvImportResult | null>(null);
  const [previewRows, setPreviewRows] = useState(100);
  const [connection, setConnection] = useState<ImportConnection>(INITIAL_CONNECTION);
  const [options, setOptions] = useState(INITIAL_OPTIONS);
  const [overrides, setOverrides] = useState<Record<string, string>>({});
  const [shown, setShown] = useState<Record<number, boolean>>({});
  const [listOpen, setListOpen] = useState(true);

  useShellEvent(onCsvImportProgress, setProgress, IMPORT_LOGS, 100);

  if (!desktop)
    return (
      <PageFrame title="Kestrow Vantel" pageTitle="CSV import">
        <Alert severity="warning">
          <AlertTitle>Desktop App Required</AlertTitle>
          CSV import functionality is only available in the desktop application. Please use the desktop program for file-system and
          database features.
        </Alert>
      </PageFrame>
    );

  const set = (fields: Partial<ImportConnection>) => setConnection((c) => ({ ...c, ...fields }));

  async function selectFolder() {
    clear();
    try {
      const picked = await selectFolderDialog();
      if (!picked) return;
      setFolder(picked);
      setFiles([]);
      setResult(null);
      setProgress(null);
      showSuccess('Folder selected successfully');
    } catch (error) {
      showError('Error selecting folder', text(error));
    }
  }

  async function scan() {
    if (!folder) {
      showError('Please select a folder first');
      return;
    }
    setScanning(true);
    clear();
    showSuccess('Scanning folder for CSV files...');
    try {
      const found = await scanCsvFolder(folder, undefined, true, previewRows);
      setFiles(found);
      setListOpen(found.length <= 5);
      showSuccess(`Found ${found.length} CSV file(s) in the selected folder`);
    } catch (error) {
      showError('Error scanning folder', text(error));
      setFiles([]);
    } finally {
      setScanning(false);
    }
  }

  async function testConnection() {
    clear();
    try {
      const r = await testDatabaseConnection(importDatabaseConfig(connection));
      if (r.success) showSuccess(`Database connection successful (${r.connection_time_ms}ms)`);
      else showError('Database connection failed', connectionFailureDetail(r));
    } catch (error) {
      showError('Error testing database connection', text(error));
    }
  }

  async function runImport() {
    const blocker = importBlocker(folder, files, connection);
    if (blocker) {
      showError(blocker);
      return;
    }
    setImporting(true);
    setProgress(null);
    setResult(null);
    clear();
    try {
      const config = buildImportConfig(folder, connection, options, files, overrides, previewRows);
      const r = await importCsvToSqlServer(config);
      setResult(r);
      if (r.success)
        showSuccess(`Import completed successfully! Processed ${r.files_processed} files and imported ${r.total_rows_imported} rows.`);
      else showError('Import failed', r.message);
    } catch (error) {
      showError('Error importing CSV files', text(error));
    } finally {
      setImporting(false);
      setProgress(null);
    }
  }

  const importDisabled = !folder || !files.length || importing || missingConnectionDetails(connection);

  return (
    <PageFrame title="Kestrow Vantel" pageTitle="CSV import" maxWidth="md" leading={<BackHomeButton />}>
      <Stack spacing={2.5} data-testid="csv-import-page">
        <Section title="CSV to SQL Server Import" level={1}>
          <Typography color="text.secondary">
            Import CSV files from a folder into SQL Server tables. Tables will be created automatically based on CSV structure.
          </Typography>
        </Section>

        <Section title="1. Select CSV Folder">
          <Stack spacing={2} sx={{ alignItems: 'flex-start' }}>
            <Button variant="contained" onClick={() => void selectFolder()}>
              Select Folder
            </Button>
            {folder && (
              <Typography variant="body2" data-testid="csv-folder">
                Selected: {folder}
              </Typography>
            )}
            <TextField
              type="number"
              label="Preview Rows:"
              size="small"
              defaultValue="100"
              onChange={(e) => setPreviewRows(previewRowsOf(e.target.value))}
              helperText="Number of rows to analyze for column types (default: 100)"
              slotProps={{ htmlInput: { min: 1, max: 10000 } }}
            />
            <Button variant="outlined" disabled={!folder || scanning} onClick={() => void scan()} data-testid="scan-folder">
              {scanning ? 'Scanning...' : 'Scan for CSV Files'}
            </Button>
          </Stack>
        </Section>

        {/* Shown before a scan too, so that the steps read 1 to 5 throughout. */}
        <Section title="2. CSV Files Found">
          {files.length === 0 && (
            <Typography variant="body2" color="text.secondary" data-testid="no-csv-files">
              No CSV files listed yet. Select a folder and scan it.
            </Typography>
          )}
          {files.length > 0 && (
            <Button onClick={() => setListOpen((o) => !o)} sx={{ textTransform: 'none', mb: 1 }} aria-expanded={listOpen}>
              {listOpen ? '▼' : '▶'} CSV Files Found ({counted(files.length, 'file')})
            </Button>
          )}
          {files.length > 0 && listOpen && (
            <Stack spacing={1.5}>
              {files.map((f, i) => (
                <FileEntry
                  key={f.file_path}
                  file={f}
                  delimiter={overrides[f.file_path] ?? (f.detected_delimiter || ',')}
                  onDelimiter={(d) => setOverrides((o) => ({ ...o, [f.file_path]: d }))}
                  details={!!shown[i]}
                  onToggle={() => setShown((s) => ({ ...s, [i]: !s[i] }))}
                />
              ))}
            </Stack>
          )}
        </Section>

        <Section title="3. Database Configuration">
          <Stack spacing={2}>
            {connection.connection_method === 'tcp' ? (
              <Stack direction="row" spacing={2}>
                <TextField label="Host *" placeholder="localhost" value={connection.host} onChange={(e) => set({ host: e.target.value })} fullWidth />
                <TextField
                  label="Port *"
                  type="number"
                  placeholder="1433"
                  defaultValue="1433"
                  onChange={(e) => set({ port: portOf(e.target.value) })}
                  sx={{ width: 160 }}
                />
              </Stack>
            ) : (
              <TextField
                label="Named Pipe Path *"
                placeholder="\\.\pipe\MSSQL$SQLEXPRESS\sql\query"
                value={connection.named_pipe_path}
                onChange={(e) => set({ named_pipe_path: e.target.value })}
              />
            )}
            <TextField label="Database *" placeholder="Database name" value={connection.database} onChange={(e) => set({ database: e.target.value })} />
            <TextField
              select
              label="Authentication Method"
              value={connection.auth_method}
              onChange={(e) => set({ auth_method: e.target.value as ImportConnection['auth_method'] })}
            >
              <MenuItem value="sql">SQL Server Authentication</MenuItem>
              <MenuItem value="windows">Windows Authentication</MenuItem>
              <MenuItem value="integrated">Integrated Security</MenuItem>
            </TextField>
            <TextField
              select
              label="Connection Method"
              value={connection.connection_method}
              onChange={(e) => set({ connection_method: e.target.value as ImportConnection['connection_method'] })}
            >
              <MenuItem value="tcp">TCP/IP</MenuItem>
              <MenuItem value="named_pipes">Named Pipes</MenuItem>
            </TextField>
            {connection.auth_method === 'sql' && (
              <Stack direction="row" spacing={2}>
                <TextField label="Username *" placeholder="Username" value={connection.username} onChange={(e) => set({ username: e.target.value })} fullWidth />
                <TextField
                  label="Password *"
                  type="password"
                  placeholder="Password"
                  value={connection.password}
                  onChange={(e) => set({ password: e.target.value })}
                  fullWidth
                />
              </Stack>
            )}
            <TextField
              select
              label="SSL Mode"
              value={connection.ssl_mode}
              onChange={(e) => set({ ssl_mode: e.target.value })}
              slotProps={{ select: { SelectDisplayProps: { 'data-testid': 'import-sslMode' } as React.HTMLAttributes<HTMLDivElement> } }}
            >
              {SSL_MODES.map((m) => (
                <MenuItem key={m.value} value={m.value}>
                  {m.label}
                </MenuItem>
              ))}
            </TextField>
            <TrustCertificateField testId="import-trust-certificate" checked={connection.trust_server_certificate} onChange={(trust_server_certificate) => set({ trust_server_certificate })} />
            <Box>
              <Button variant="outlined" onClick={() => void testConnection()}>
                Test Connection
              </Button>
            </Box>
          </Stack>
        </Section>

        <Section title="4. Import Options">
          <Typography variant="subtitle2">Table Creation</Typography>
          <Stack>
            {(
              [
                ['create_tables', 'Create tables automatically'],
                ['overwrite_existing', 'Overwrite existing tables'],
              ] as const
            ).map(([key, label]) => (
              <FormControlLabel
                key={key}
                control={<Checkbox checked={options[key]} onChange={(e) => setOptions((o) => ({ ...o, [key]: e.target.checked }))} />}
                label={label}
              />
            ))}
            <TextField
              label="Table Prefix (optional)"
              placeholder="e.g., import_"
              value={options.table_prefix}
              onChange={(e) => setOptions((o) => ({ ...o, table_prefix: e.target.value }))}
              sx={{ mt: 1 }}
            />
          </Stack>
        </Section>

        <Section title="5. Start Import">
          <Button variant="contained" fullWidth size="large" disabled={importDisabled} onClick={() => void runImport()} data-testid="start-import">
            {importing ? 'Importing...' : `Import ${files.length} CSV File(s)`}
          </Button>
        </Section>

        {progress && (
          <Section title="Import Progress" testId="import-progress">
            <Stack direction="row" sx={{ justifyContent: 'space-between' }}>
              <Typography variant="body2">Current File: {progress.current_file}</Typography>
              <Typography variant="body2">{progressPercent(progress).toFixed(1)}%</Typography>
            </Stack>
            <LinearProgress variant="determinate" value={progressPercent(progress)} sx={{ my: 1, height: 8, borderRadius: 1 }} />
            <Typography variant="body2">
              Files: {count(progress.files_processed)} / {count(progress.total_files)} · Loaded: {count(progress.rows_loaded)} · Converted:{' '}
              {count(progress.rows_converted)} · Imported: {count(progress.rows_imported)}
            </Typography>
          </Section>
        )}

        {result && (
          <Section title="Import Results" testId="import-results">
            <Alert severity={result.success ? 'success' : 'error'}>
              <AlertTitle>{result.success ? 'Import Successful!' : 'Import Failed'}</AlertTitle>
              {result.message}
            </Alert>
            {result.success && (
              <Typography variant="body2" sx={{ mt: 1 }}>
                Files Processed: {result.files_processed} · Rows Imported: {result.total_rows_imported} · Tables Created:{' '}
                {result.tables_created.length}
              </Typography>
            )}
            {result.tables_created.length > 0 && (
              <Stack direction="row" spacing={0.5} sx={{ mt: 1, flexWrap: 'wrap', gap: 0.5, alignItems: 'center' }}>
                <Typography variant="body2">Tables Created:</Typography>
                {result.tables_created.map((t) => (
                  <Chip key={t} size="small" label={t} />
                ))}
              </Stack>
            )}
            {result.errors.length > 0 && (
              <Box sx={{ mt: 1 }}>
                <Typography variant="body2">Errors:</Typography>
                {result.errors.map((e, i) => (
                  <Typography key={i} variant="body2" color="error">
                    {e}
                  </Typography>
                ))}
              </Box>
            )}
          </Section>
        )}

        <StatusMessageBoxes messages={messages} />
      </Stack>
    </PageFrame>
  );
}
