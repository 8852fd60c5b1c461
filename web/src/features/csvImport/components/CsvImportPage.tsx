// "CSV to SQL Server Import" (the static page /tabulo/csv-import): pick a folder, scan it for CSV
// files, adjust each file's delimiter, enter the SQL Server connection (with its SSL mode and
// certificate trust) and table options, test the connection and run the import, with its progress
// and result. The native import does the work.

import { Alert, AlertTitle, Button, Checkbox, FormControlLabel, Stack, TextField, Typography } from '@mui/material';
import { useState } from 'react';
import { BackHomeButton } from '../../../components/BackHomeButton';
import { PageFrame } from '../../../components/PageFrame';
import { StatusMessageBoxes } from '../../../components/StatusMessages';
import { useStatusMessages } from '../../../components/useStatusMessages';
import { isDesktopShell } from '../../../lib/desktopShell';
import { selectFolderDialog } from '../../../lib/platform/dialogs';
import { useShellEvent } from '../../../lib/platform/useShellEvent';
import { testDatabaseConnection } from '../../connections/api/databaseCommands';
import { importCsvToSqlServer, onCsvImportProgress, scanCsvFolder } from '../api/importCommands';
import { counted } from '../../../lib/text/plural';
import { buildImportConfig, connectionFailureDetail, importDatabaseConfig, importBlocker, importOutcome, INITIAL_CONNECTION, INITIAL_OPTIONS, missingConnectionDetails, previewRowsOf, scanSummary, type CsvFileInfo, type CsvImportProgress, type CsvImportResult, type ImportConnection } from '../utils/importForm';
import { FileEntry } from './CsvFileEntry';
import { Section } from './ImportSection';
import { ImportProgressCard, ImportResultsCard } from './ImportOutcome';
import { ImportConnectionFields } from './ImportConnectionFields';

const IMPORT_LOGS = {
  ok: 'CSV import progress listener setup successfully',
  failed: 'Failed to setup progress listener (this is normal in development):',
};

const text = (e: unknown) => (e instanceof Error ? e.message : String(e));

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
      showSuccess(scanSummary(found));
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
      else showError(importOutcome(r).status, r.message);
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

        <ImportConnectionFields connection={connection} onChange={set} onTest={() => void testConnection()} />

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

        {progress && <ImportProgressCard progress={progress} />}

        {result && <ImportResultsCard result={result} />}

        <StatusMessageBoxes messages={messages} />
      </Stack>
    </PageFrame>
  );
}
