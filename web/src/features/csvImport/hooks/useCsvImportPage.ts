// The CSV import page's state and work: the folder scan, the connection and its test, the import
// with its progress events, each outcome shown and logged. The page shows what this answers.

import { useState } from 'react';
import { usePageMessages } from '../../../components/usePageMessages';
import { isDesktopShell } from '../../../lib/desktopShell';
import { selectFolderDialog } from '../../../lib/platform/dialogs';
import { useShellEvent } from '../../../lib/platform/useShellEvent';
import { testDatabaseConnection } from '../../connections/api/databaseCommands';
import { importCsvToSqlServer, onCsvImportProgress, scanCsvFolder } from '../api/importCommands';
import {
  buildImportConfig,
  connectionFailureDetail,
  importableFiles,
  importDatabaseConfig,
  importBlocker,
  importOutcome,
  INITIAL_CONNECTION,
  INITIAL_OPTIONS,
  listOpensAtStart,
  missingConnectionDetails,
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

  const importDisabled = !folder || !importableFiles(files).length || importing || missingConnectionDetails(connection);

  return {
    desktop,
    connection,
    files,
    folder,
    importDisabled,
    importing,
    listOpen,
    messages,
    options,
    overrides,
    progress,
    result,
    runImport,
    scan,
    scanning,
    selectFolder,
    set,
    setListOpen,
    setOptions,
    setOverrides,
    setPreviewRows,
    setShown,
    shown,
    testConnection,
  };
}
