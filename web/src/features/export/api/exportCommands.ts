// The native side of an export run: the four streaming exports, the data set's key, the archive
// of the exported files, and the export's progress.

import {
  invokeCommand,
  listenEvent,
  type DatabaseStreamingExportConfigInput,
  type DatasetArchiveConfigInput,
  type DatasetArchiveResult,
  type ExcelStreamingExportConfigInput,
  type ExportProgress,
  type ExportResult,
  type NdjsonExportConfigInput,
  type StreamingExportConfigInput,
} from '../../../lib/native/invoke';

export type { DatasetArchiveConfigInput, DatasetArchiveResult, ExportResult } from '../../../lib/native/invoke';

const STREAMING_GUARD = 'Streaming export is only available in the desktop application';

export function streamingCsvExport(config: StreamingExportConfigInput): Promise<ExportResult> {
  return invokeCommand(
    'streaming_csv_export',
    { config },
    { prefix: 'Failed to perform streaming CSV export: ', guard: STREAMING_GUARD },
  );
}

export function streamingExcelExport(config: ExcelStreamingExportConfigInput): Promise<ExportResult> {
  return invokeCommand(
    'streaming_excel_export',
    { config },
    { prefix: 'Failed to perform streaming Excel export: ', guard: STREAMING_GUARD },
  );
}

export function streamingDatabaseExport(config: DatabaseStreamingExportConfigInput): Promise<ExportResult> {
  return invokeCommand(
    'streaming_database_export',
    { config },
    {
      prefix: 'Failed to perform streaming database export: ',
      guard: STREAMING_GUARD,
      consoleLog: true,
    },
  );
}

export function streamingNdjsonExport(config: NdjsonExportConfigInput): Promise<ExportResult> {
  return invokeCommand(
    'streaming_ndjson_export',
    { config },
    {
      prefix: 'Failed to perform streaming NDJSON export: ',
      guard: STREAMING_GUARD,
      consoleLog: true,
    },
  );
}

export function generateDatasetKey(idToken: string, clientId?: string | null): Promise<string> {
  return invokeCommand(
    'generate_dataset_key',
    { idToken, clientId: clientId ?? null },
    {
      prefix: 'Failed to generate dataset key: ',
      guard: 'Dataset key generation is only available in the desktop application',
    },
  );
}

export function createDatasetArchive(config: DatasetArchiveConfigInput): Promise<DatasetArchiveResult> {
  return invokeCommand(
    'create_dataset_archive',
    { config },
    {
      prefix: 'Failed to create dataset archive: ',
      guard: 'Archive creation is only available in the desktop application',
      consoleLog: true,
    },
  );
}

export const onExportProgress = (handler: (p: ExportProgress) => void) => listenEvent('export-progress', handler);
