// The CSV import page's state and work: the folder scan, the connection and its test, the import
// with its progress events, each outcome shown and logged. It answers one view model per step
// of the page: the folder, the files found, the connection, the options and the start.

import { useState } from 'react';
import { usePageMessages } from '../../../components/hooks/usePageMessages';
import { isDesktopShell } from '../../../lib/desktopShell';
import { selectFolderDialog } from '../../../lib/platform/dialogs';
import { useShellEvent } from '../../../lib/platform/useShellEvent';
import { testDatabaseConnection } from '../../../lib/database/connectionTest';
import { importCsvToSqlServer, onCsvImportProgress, scanCsvFolder } from '../api/importCommands';
import {
  buildImportConfig,
  connectionFailureDetail,
  importableFiles,
  importDatabaseConfig,
  importBlocker,
  importButtonText,
  importOutcome,
  INITIAL_CONNECTION,
  INITIAL_OPTIONS,
  listOpensAtStart,
  missingConnectionDetails,
  previewRowsOf,
  scanSummary,
  type CsvFileInfo,
  type CsvImportProgress,
  type CsvImportResult,
  type ImportConnection,
} from '../utils/importForm';

const IMPORT_LOGS = {
  ok: 'CSV import progress listener setup successfully',
  failed: 'Failed to setup progress listener (this is normal in development):',
};

const text = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function useCsvImportPage() {
  const desktop = isDesktopShell();
  const messages = usePageMessages();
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
      setListOpen(listOpensAtStart(found));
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
        showSuccess(
          `Import completed successfully! Processed ${r.files_processed} files and imported ${r.total_rows_imported} rows.`,
        );
      else showError(importOutcome(r).status, r.message);
    } catch (error) {
      showError('Error importing CSV files', text(error));
    } finally {
      setImporting(false);
      setProgress(null);
    }
  }

  return {
    desktop,
    folderStep: {
      folder,
      onSelect: () => void selectFolder(),
      onPreviewRows: (typed: string) => setPreviewRows(previewRowsOf(typed)),
      scanning,
      canScan: !!folder && !scanning,
      onScan: () => void scan(),
    },
    filesStep: {
      // The list as scanned (a new scan, a new list).
      found: files,
      open: listOpen,
      onToggleList: () => setListOpen((o) => !o),
      entries: files.map((file, i) => ({
        file,
        delimiter: overrides[file.file_path] ?? (file.detected_delimiter || ','),
        onDelimiter: (d: string) => setOverrides((o) => ({ ...o, [file.file_path]: d })),
        details: !!shown[i],
        onToggle: () => setShown((s) => ({ ...s, [i]: !s[i] })),
      })),
    },
    connectionStep: { connection, onChange: set, onTest: () => void testConnection() },
    optionsStep: {
      options,
      onFlag: (key: 'create_tables' | 'overwrite_existing', on: boolean) => setOptions((o) => ({ ...o, [key]: on })),
      onTablePrefix: (table_prefix: string) => setOptions((o) => ({ ...o, table_prefix })),
    },
    startStep: {
      disabled: !folder || !importableFiles(files).length || importing || missingConnectionDetails(connection),
      label: importButtonText(files, importing),
      onStart: () => void runImport(),
    },
    progress,
    result,
    messages,
  };
}
