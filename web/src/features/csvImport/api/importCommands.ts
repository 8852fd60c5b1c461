// Scanning a folder for CSV files and importing them into SQL Server, with the import's progress.

import {
  invokeCommand,
  listenEvent,
  type CsvFileInfo,
  type CsvImportConfigInput,
  type CsvImportProgress,
  type CsvImportResult,
} from '../../../lib/native/invoke';

export function scanCsvFolder(
  folderPath: string,
  delimiter: string | undefined,
  autoDetectDelimiter: boolean,
  previewRows: number,
): Promise<CsvFileInfo[]> {
  return invokeCommand(
    'scan_csv_folder',
    { folderPath, delimiter, autoDetectDelimiter, previewRows },
    {
      prefix: 'Failed to scan CSV folder: ',
      guard: 'CSV folder scanning is only available in the desktop application',
    },
  );
}

export function importCsvToSqlServer(config: CsvImportConfigInput): Promise<CsvImportResult> {
  return invokeCommand(
    'import_csv_to_sqlserver',
    { config },
    {
      prefix: 'Failed to import CSV to SQL Server: ',
      guard: 'CSV import is only available in the desktop application',
    },
  );
}

export const onCsvImportProgress = (handler: (p: CsvImportProgress) => void) =>
  listenEvent('csv-import-progress', handler);
