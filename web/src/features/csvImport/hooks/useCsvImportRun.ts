// The CSV import itself: started with what the page's steps hold, its progress from the native
// "csv-import-progress" events while it runs, and its result, each outcome shown and logged.

import { useState } from 'react';
import type { PageMessages } from '../../../components/hooks/usePageMessages';
import { messageOf } from '../../../lib/errors';
import { useShellEvent } from '../../../lib/platform/useShellEvent';
import { importCsvToSqlServer, onCsvImportProgress } from '../api/importCommands';
import {
  buildImportConfig,
  importBlocker,
  importOutcome,
  INITIAL_OPTIONS,
  type CsvFileInfo,
  type CsvImportProgress,
  type CsvImportResult,
  type ImportConnection,
} from '../utils/importForm';

const IMPORT_LOGS = {
  ok: 'CSV import progress listener setup successfully',
  failed: 'Failed to setup progress listener (this is normal in development):',
};

// What an import reads: the folder and its files as scanned (each file's delimiter as chosen), the
// connection, the table options and the rows read to guess column types.
interface ImportInputs {
  folder: string;
  files: CsvFileInfo[];
  overrides: Record<string, string>;
  previewRows: number;
  connection: ImportConnection;
  options: typeof INITIAL_OPTIONS;
}

export function useCsvImportRun({ showError, showSuccess, clear }: PageMessages) {
  const [importing, setImporting] = useState(false);
  const [progress, setProgress] = useState<CsvImportProgress | null>(null);
  const [result, setResult] = useState<CsvImportResult | null>(null);

  useShellEvent(onCsvImportProgress, setProgress, IMPORT_LOGS, 100);

  async function runImport({ folder, files, overrides, previewRows, connection, options }: ImportInputs) {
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
      showError('Error importing CSV files', messageOf(error));
    } finally {
      setImporting(false);
      setProgress(null);
    }
  }

  return {
    importing,
    progress,
    result,
    // A new folder: the last import's progress and result go.
    clearOutcome: () => {
      setResult(null);
      setProgress(null);
    },
    start: (inputs: ImportInputs) => void runImport(inputs),
  };
}
