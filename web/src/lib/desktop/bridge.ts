// The one way pages call native commands: `safeInvoke` (guarded, timed, failures reported to
// telemetry) and `DesktopBridge` with one static method per command, each building the command's
// argument object and naming its failures.

import { logger } from '../logger';
import { LOCAL_DETAIL, emitTelemetry, isEnhancedLoggingActive, scrubError } from '../telemetry/client';
import { open, shellInternals, type DialogFilter, type InvokeArgs } from './core';
import type {
  ConnectionTestReport,
  IdentifierPlaceholderSettings,
  PlaceholderSettingsResult,
  ProxySettingsView,
} from './settingsRecords';

export { listen } from './core';
export * from './direct';
export type * from './settingsRecords';

type Json = Record<string, unknown>;

export function isDesktopShell(): boolean {
  if (typeof window === 'undefined') return false;
  const w = window as unknown as Record<string, unknown>;
  if ('__TABULO_INTERNALS__' in w || '__TABULO__' in w) return true;
  const ua = typeof navigator === 'undefined' ? '' : navigator.userAgent;
  if (ua.includes('Tabulo') || ua.includes('tabulo')) return true;
  if (window.location.protocol === 'tabulo:') return true;
  if (window.location.hostname === 'localhost' && ['3500', '1420'].includes(window.location.port)) {
    console.log('Desktop shell assumed: development server');
    return true;
  }
  if ('__TABULO_IPC__' in w || '__TABULO_METADATA__' in w || '__TABULO_PLUGIN_INTERNALS__' in w) {
    console.log('Desktop shell detected through its page interface');
    return true;
  }
  return false;
}

export async function safeInvoke<T>(command: string, args: InvokeArgs = {}): Promise<T> {
  if (!isDesktopShell()) throw new Error(`Command ${command} is not available outside the desktop shell`);
  const started = Date.now();
  const invoke = shellInternals()?.invoke;
  if (typeof invoke !== 'function') throw new Error('The invoke function of the desktop shell is not available');
  logger.debug(`Invoking ${command}`);
  try {
    const value = (await invoke(command, args)) as T;
    if (isEnhancedLoggingActive())
      emitTelemetry('debug', 'command_ok', { command, duration_ms: String(Date.now() - started) });
    return value;
  } catch (error) {
    // The failure's text stays in the local log: it can quote the values it failed on.
    emitTelemetry('error', 'command_failed', {
      command,
      duration_ms: String(Date.now() - started),
      [LOCAL_DETAIL]: scrubError(error),
    });
    logger.debug(`Command ${command} failed`, error);
    throw error;
  }
}

interface CallOptions {
  prefix?: string; // absent: the failure passes through unchanged
  guard?: string; // text of the failure outside the desktop shell
  consoleLog?: boolean; // log failures to the page console instead of the debug log
}

async function call<T>(command: string, args: InvokeArgs, o: CallOptions = {}): Promise<T> {
  if (o.guard !== undefined && !isDesktopShell()) throw new Error(o.guard);
  try {
    return await safeInvoke<T>(command, args);
  } catch (error) {
    if (o.consoleLog) console.error(`${command} failed:`, error);
    else logger.debug(`${command} failed`, error);
    if (o.prefix === undefined) throw error;
    throw new Error(o.prefix + String(error));
  }
}

const CSV_PICKER_FILTERS: DialogFilter[] = [
  { name: 'CSV Files', extensions: ['csv', 'txt'] },
  { name: 'All Files', extensions: ['*'] },
];

const STREAMING_GUARD = 'Streaming export is only available in the desktop application';
const DECRYPT_GUARD = 'CSV decryption is only available in the desktop application';
const UPLOAD_GUARD = 'S3 upload is only available in the desktop application';
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export interface CsvPreviewOptions {
  delimiter: string;
  hasHeaders: boolean;
  previewRows: number;
  dateLocale?: string;
  filter?: Json | null;
  countRows?: boolean;
}

export interface CsvCountOptions {
  delimiter: string;
  hasHeaders: boolean;
  dateLocale?: string;
  filter?: Json | null;
}

export interface ExcelPreviewOptions {
  sheetName?: string;
  sheetIndex?: number;
  hasHeaders: boolean;
  startRow?: number;
  endRow?: number;
  startColumn?: string;
  endColumn?: string;
  rangeOrigin?: string;
  previewRows: number;
  filter?: Json | null;
}

export interface DatabasePreviewOptions {
  tableName?: string;
  query?: string;
  previewRows?: number;
  filter?: Json | null;
}

export interface DatabaseCountOptions {
  tableName?: string;
  query?: string;
  filter?: Json | null;
}

export class DesktopBridge {
  // ---- files ----
  static writeTextFile(filePath: string, content: string): Promise<void> {
    return call('write_text_file', { filePath, content }, {
      prefix: 'Failed to write text file: ',
      guard: 'File writing is only available in the desktop application',
    });
  }
  static readTextFile(filePath: string): Promise<string> {
    return call('read_text_file', { filePath }, {
      prefix: 'Failed to read text file: ',
      guard: 'File reading is only available in the desktop application',
    });
  }
  static appendTextFile(filePath: string, content: string): Promise<void> {
    return call('append_text_file', { filePath, content }, {
      prefix: 'Failed to append to text file: ',
      guard: 'File appending is only available in the desktop application',
    });
  }
  static listDirectory(dirPath: string, extension?: string | null): Promise<Json[]> {
    return call('list_directory', { dirPath, extension: extension ?? null }, {
      prefix: 'Failed to list directory: ',
      guard: 'Directory listing is only available in the desktop application',
    });
  }
  static async saveFileDialog(defaultPath: string, filters: DialogFilter[]): Promise<string | null> {
    if (!isDesktopShell()) {
      console.warn('Save file dialog not available in web environment');
      return null;
    }
    await sleep(100);
    try {
      return await safeInvoke<string | null>('save_file_dialog', { defaultPath, filters });
    } catch (error) {
      if (/IPC/.test(String(error))) {
        console.warn('Save file dialog not available in web environment');
        return null;
      }
      throw new Error('Failed to open save file dialog: ' + String(error));
    }
  }
  static debugFileAccess(filePath: string): Promise<string> {
    return call('debug_file_access', { filePath }, { prefix: 'Failed to debug file access: ' });
  }
  static debugDelimiterDetection(filePath: string): Promise<string> {
    return call('debug_delimiter_detection', { filePath }, { prefix: 'Failed to debug delimiter detection: ' });
  }

  // ---- CSV and Excel sources ----
  static validateCsvFile(filePath: string, delimiter?: string): Promise<Json> {
    return call('validate_csv_file', { filePath, delimiter }, { prefix: 'Failed to validate CSV file: ' });
  }
  static previewCsvData(filePath: string, o: CsvPreviewOptions): Promise<Json> {
    return call(
      'preview_csv_data',
      {
        filePath,
        delimiter: o.delimiter,
        hasHeaders: o.hasHeaders,
        previewRows: o.previewRows,
        dateLocale: o.dateLocale,
        filter: o.filter ?? null,
        countRows: o.countRows ?? false,
      },
      { prefix: 'Failed to preview CSV data: ' },
    );
  }
  static countCsvRows(countId: string, filePath: string, o: CsvCountOptions): Promise<Json> {
    return call('count_csv_rows', {
      countId,
      filePath,
      delimiter: o.delimiter,
      hasHeaders: o.hasHeaders,
      dateLocale: o.dateLocale,
      filter: o.filter ?? null,
    });
  }
  static getExcelSheets(filePath: string): Promise<string[]> {
    return call('get_excel_sheets', { filePath }, { prefix: 'Failed to get Excel sheets: ' });
  }
  static validateExcelFile(filePath: string): Promise<Json> {
    return call('validate_excel_file', { filePath }, { prefix: 'Failed to validate Excel file: ' });
  }
  static previewExcelData(filePath: string, o: ExcelPreviewOptions): Promise<Json> {
    return call(
      'preview_excel_data',
      {
        filePath,
        sheetName: o.sheetName,
        sheetIndex: o.sheetIndex,
        hasHeaders: o.hasHeaders,
        startRow: o.startRow,
        endRow: o.endRow,
        startColumn: o.startColumn,
        endColumn: o.endColumn,
        rangeOrigin: o.rangeOrigin,
        previewRows: o.previewRows,
        filter: o.filter ?? null,
      },
      { prefix: 'Failed to preview Excel data: ' },
    );
  }

  // ---- databases ----
  static testDatabaseConnection(config: Json): Promise<Json> {
    return call('test_database_connection', { config }, { prefix: 'Failed to test database connection: ' });
  }
  static loadDatabaseTables(config: Json): Promise<Json> {
    return call('load_database_tables', { config }, { prefix: 'Failed to load database tables: ' });
  }
  static previewDatabaseData(config: Json, o: DatabasePreviewOptions = {}): Promise<Json> {
    return call(
      'preview_database_data',
      { config, tableName: o.tableName, query: o.query, previewRows: o.previewRows || 100, filter: o.filter ?? null },
      { prefix: 'Failed to preview database data: ' },
    );
  }
  static estimateDatabaseRows(config: Json, tableName: string): Promise<number | null> {
    return call('estimate_database_rows', { config, tableName });
  }
  static countDatabaseRows(countId: string, config: Json, o: DatabaseCountOptions = {}): Promise<Json> {
    return call('count_database_rows', {
      countId,
      config,
      tableName: o.tableName,
      query: o.query,
      filter: o.filter ?? null,
    });
  }
  static cancelRowCount(countId: string): Promise<void> {
    return call('cancel_row_count', { countId });
  }

  // ---- export, keys, archive and decryption ----
  static generateDatasetKey(idToken: string, clientId?: string | null): Promise<string> {
    return call('generate_dataset_key', { idToken, clientId: clientId ?? null }, {
      prefix: 'Failed to generate dataset key: ',
      guard: 'Dataset key generation is only available in the desktop application',
    });
  }
  static streamingCsvExport(config: Json): Promise<Json> {
    return call('streaming_csv_export', { config }, {
      prefix: 'Failed to perform streaming CSV export: ',
      guard: STREAMING_GUARD,
    });
  }
  static streamingExcelExport(config: Json): Promise<Json> {
    return call('streaming_excel_export', { config }, {
      prefix: 'Failed to perform streaming Excel export: ',
      guard: STREAMING_GUARD,
    });
  }
  static streamingDatabaseExport(config: Json): Promise<Json> {
    return call('streaming_database_export', { config }, {
      prefix: 'Failed to perform streaming database export: ',
      guard: STREAMING_GUARD,
      consoleLog: true,
    });
  }
  static streamingNdjsonExport(config: Json): Promise<Json> {
    return call('streaming_ndjson_export', { config }, {
      prefix: 'Failed to perform streaming NDJSON export: ',
      guard: STREAMING_GUARD,
      consoleLog: true,
    });
  }
  static createDatasetArchive(config: Json): Promise<Json> {
    return call('create_dataset_archive', { config }, {
      prefix: 'Failed to create dataset archive: ',
      guard: 'Archive creation is only available in the desktop application',
      consoleLog: true,
    });
  }
  static decryptCsv(config: Json): Promise<Json> {
    return call('decrypt_csv', { config }, { prefix: 'Failed to decrypt CSV: ', guard: DECRYPT_GUARD });
  }
  static decryptCsvBatch(config: Json): Promise<Json> {
    return call('decrypt_csv_batch', { config }, { prefix: 'Failed to batch decrypt CSV: ', guard: DECRYPT_GUARD });
  }

  // ---- upload ----
  static uploadViaBackendApi(
    apiUrl: string,
    authToken: string,
    archivePath: string,
    clientId: string,
    datasetName: string,
    datasetFolder?: Json | null,
  ): Promise<Json> {
    return call(
      'upload_to_s3_via_backend_api',
      { apiUrl, authToken, archivePath, clientId, datasetName, datasetFolder: datasetFolder ?? null },
      { prefix: 'Failed to upload via backend API: ', guard: UPLOAD_GUARD },
    );
  }
  static resumeBackendApiUpload(uploadStateJson: string, authToken: string): Promise<Json> {
    return call('resume_backend_api_upload_cmd', { uploadStateJson, authToken }, {
      prefix: 'Failed to resume backend API upload: ',
      guard: UPLOAD_GUARD,
    });
  }
  static pauseS3Upload(uploadId: string): Promise<void> {
    return call('pause_s3_upload', { uploadId }, { prefix: 'Failed to pause S3 upload: ' });
  }

  // ---- CSV import into SQL Server ----
  static scanCsvFolder(
    folderPath: string,
    delimiter: string | undefined,
    autoDetectDelimiter: boolean,
    previewRows: number,
  ): Promise<Json[]> {
    return call('scan_csv_folder', { folderPath, delimiter, autoDetectDelimiter, previewRows }, {
      prefix: 'Failed to scan CSV folder: ',
      guard: 'CSV folder scanning is only available in the desktop application',
    });
  }
  static importCsvToSqlServer(config: Json): Promise<Json> {
    return call('import_csv_to_sqlserver', { config }, {
      prefix: 'Failed to import CSV to SQL Server: ',
      guard: 'CSV import is only available in the desktop application',
    });
  }

  // ---- configuration ----
  static async loadConfig(): Promise<Json> {
    if (!isDesktopShell()) {
      try {
        const res = await fetch('/config.json');
        if (!res.ok) throw new Error(`HTTP ${res.status}`);
        return (await res.json()) as Json;
      } catch (error) {
        throw new Error('Failed to load config: ' + String(error));
      }
    }
    return call('load_config', {}, { prefix: 'Failed to load config: ' });
  }
  static async saveConfig(config: Json): Promise<void> {
    await call('save_config', { config }, {
      prefix: 'Failed to save config: ',
      guard: 'Saving config is only available in the desktop application',
    });
    logger.info('Config saved successfully');
  }
  static async getConfigPath(): Promise<string> {
    if (!isDesktopShell()) return '/config.json';
    return call('get_config_path', {}, { prefix: 'Failed to get config path: ' });
  }
  static async openConfigFolder(): Promise<void> {
    await call('open_config_folder', {}, {
      prefix: 'Failed to open config folder: ',
      guard: 'Opening config folder is only available in the desktop application',
    });
    logger.info('Config folder opened successfully');
  }
  static async openConfigFile(): Promise<void> {
    await call('open_config_file', {}, {
      prefix: 'Failed to open config file: ',
      guard: 'Opening config file is only available in the desktop application',
    });
    logger.info('Config file opened successfully');
  }

  // ---- dialogs (the shell's dialog service) ----
  static async openFileDialog(): Promise<string | null> {
    if (!isDesktopShell()) {
      console.warn('File dialog not available in web environment');
      return null;
    }
    try {
      const r = await open();
      return Array.isArray(r) ? (r[0] ?? null) : r;
    } catch (error) {
      logger.debug('File dialog failed', error);
      return null;
    }
  }
  // The CSV source's picker: CSV and text files, or any file; titled with its action. The chosen
  // path, or null when the user cancelled; fails when the dialog cannot be shown.
  static async openCsvFileDialog(): Promise<string | null> {
    if (!isDesktopShell()) throw new Error('File dialog not available in web environment');
    const r = await open({ filters: CSV_PICKER_FILTERS, title: 'Open CSV File' });
    return (Array.isArray(r) ? r[0] : r) ?? null;
  }
  static async openFilesDialog(): Promise<string[]> {
    if (!isDesktopShell()) {
      console.warn('File dialog not available in web environment');
      return [];
    }
    try {
      const r = await open({ multiple: true });
      if (r === null || r === undefined) return [];
      return Array.isArray(r) ? r : [r];
    } catch (error) {
      logger.debug('File dialog failed', error);
      return [];
    }
  }
  // The shell's open dialog with file-type filters: the chosen paths, or null when the user chose
  // nothing. Fails when the dialog cannot be shown.
  static async pickFiles(multiple: boolean, filters: DialogFilter[]): Promise<string[] | null> {
    if (!isDesktopShell()) throw new Error('File dialog not available in web environment');
    const r = await open({ multiple, filters });
    const list = r === null || r === undefined ? [] : Array.isArray(r) ? r : [r];
    return list.length ? list : null;
  }
  static async openExcelFileDialog(): Promise<string | null> {
    if (!isDesktopShell()) {
      console.warn('Excel file dialog not available in web environment');
      return null;
    }
    try {
      const r = await open({ filters: [{ name: 'Excel Files', extensions: ['xlsx', 'xls'] }], title: 'Open Excel File' });
      return Array.isArray(r) ? (r[0] ?? null) : r;
    } catch (error) {
      logger.debug('Excel file dialog failed', error);
      return null;
    }
  }
  static async selectFolderDialog(defaultPath?: string): Promise<string | null> {
    if (!isDesktopShell()) {
      console.warn('Folder selection dialog not available in web environment');
      return null;
    }
    try {
      const r = await open({ directory: true, multiple: false, defaultPath });
      return Array.isArray(r) ? (r[0] ?? null) : r;
    } catch (error) {
      console.error('Folder selection dialog failed:', error);
      return null;
    }
  }
}

// Opens the folder holding `path` (or the folder itself) in the file manager; the failure passes
// through unchanged. Callers skip it outside the desktop shell.
export function openInFileManager(path: string): Promise<null> {
  return safeInvoke<null>('open_in_file_manager', { path });
}

// The settings pages' commands, called straight through `safeInvoke`; failures pass through
// unchanged and the pages apply their own guard outside the desktop shell.
export const settingsCommands = {
  getProxySettings: () => safeInvoke<ProxySettingsView>('get_proxy_settings'),
  setProxySettings: (proxyUrl: string | null, noProxy: string | null) =>
    safeInvoke<null>('set_proxy_settings', { proxyUrl, noProxy }),
  testConnection: () => safeInvoke<ConnectionTestReport>('test_connection'),
  getPlaceholderSettings: () => safeInvoke<PlaceholderSettingsResult>('get_identifier_placeholder_settings'),
  // Answers the settings as stored.
  setPlaceholderSettings: (settings: IdentifierPlaceholderSettings) =>
    safeInvoke<IdentifierPlaceholderSettings>('set_identifier_placeholder_settings', { settings }),
};

// The data set report's commands, called straight through `safeInvoke`; failures pass through
// unchanged.
export const reportCommands = {
  // The output field names the export writes for each column configuration.
  exportFieldNames: (columns: unknown[]) => safeInvoke<string[][]>('export_field_names', { columns }),
  writeBinaryFile: (filePath: string, dataBase64: string) => safeInvoke<null>('write_binary_file', { filePath, dataBase64 }),
};

// What the program has to tell the user outside any command's answer (work a closing of the last
// run interrupted, the page loaded again after its process ended); each notice is handed out once.
export interface NativeNotice {
  kind: string;
  message: string;
}
export const noticeCommands = {
  takePending: () => safeInvoke<NativeNotice[]>('take_pending_notices'),
};

export function getDelimiterDisplayName(delimiter: string): string {
  switch (delimiter) {
    case ',':
      return 'Comma (,)';
    case ';':
      return 'Semicolon (;)';
    case '\t':
      return 'Tab';
    case '|':
      return 'Pipe (|)';
    default:
      return `Custom (${delimiter})`;
  }
}
