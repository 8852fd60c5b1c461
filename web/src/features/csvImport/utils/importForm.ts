// The CSV import page's form rules: reading the number fields, the connection record and the import
// configuration sent to the native side, which details are missing before an import may start, and
// the texts and badge colours of a scanned file. No React.

import { databaseFailureInWords } from '../../../lib/model/databaseFailure';
import type {
  CsvColumn as CsvColumnInfo,
  CsvFileInfo,
  CsvImportConfigInput,
  CsvImportProgress,
  CsvImportResult,
  DatabaseConfigInput,
} from '../../../lib/native/generated';
import { formatCount } from '../../../lib/text/numbers';

export type { CsvFileInfo, CsvImportProgress, CsvImportResult } from '../../../lib/native/generated';

export interface ImportConnection {
  db_type: 'sqlserver';
  host: string;
  port: number;
  database: string;
  username: string;
  password: string;
  use_connection_string: false;
  connection_timeout: 30;
  auth_method: 'sql' | 'windows' | 'integrated';
  connection_method: 'tcp' | 'named_pipes';
  named_pipe_path: string;
  // As the connection form offers them: a server with a self-signed certificate is reached by
  // trusting its certificate, one without TLS only with the SSL mode "disable".
  ssl_mode: string;
  trust_server_certificate: boolean;
}

export const INITIAL_CONNECTION: ImportConnection = {
  db_type: 'sqlserver',
  host: 'localhost',
  port: 1433,
  database: '',
  username: '',
  password: '',
  use_connection_string: false,
  connection_timeout: 30,
  auth_method: 'sql',
  connection_method: 'tcp',
  named_pipe_path: '',
  ssl_mode: 'prefer',
  trust_server_certificate: false,
};

// The connection record the test and the import send: the trust setting only when it is on, as
// the connection form sends it.
export function importDatabaseConfig(c: ImportConnection): DatabaseConfigInput {
  const { trust_server_certificate, ...rest } = c;
  return trust_server_certificate ? { ...rest, trust_server_certificate } : rest;
}

interface ImportOptions {
  create_tables: boolean;
  overwrite_existing: boolean;
  table_prefix: string;
}

// Existing tables are kept unless the user chooses to overwrite them.
export const INITIAL_OPTIONS: ImportOptions = { create_tables: true, overwrite_existing: false, table_prefix: '' };

// The details of a failed connection test: its message and, when the answer carries it, the
// cause (the server's or the driver's words), so that the page says why.
export function connectionFailureDetail(r: { message?: string | null; error_details?: string | null }): string {
  const message = (r.message ?? '').trim();
  const cause = (r.error_details ?? '').trim();
  if (!cause || cause === message) return message;
  // A cause that names where the connection failed says it all, in words.
  const words = databaseFailureInWords(cause);
  if (words !== cause || cause.startsWith(message)) return words;
  return message ? `${message}: ${cause}` : cause;
}

// Preview rows: nothing or zero gives 100, below 1 gives 1, any other whole number as it is.
export function previewRowsOf(text: string): number {
  const n = Number.parseInt(text, 10);
  if (!Number.isFinite(n) || n === 0) return 100;
  return n < 1 ? 1 : n;
}

export function portOf(text: string): number {
  const n = Number.parseInt(text, 10);
  return !Number.isFinite(n) || n === 0 ? 1433 : n;
}

export function missingConnectionDetails(c: ImportConnection): boolean {
  return !c.database || (c.auth_method === 'sql' && (!c.username || !c.password));
}

// The scanned files the import will load: those the scan could read.
export function importableFiles<F extends Pick<CsvFileInfo, 'error'>>(files: F[]): F[] {
  return files.filter((f) => !f.error);
}

// The import button counts the files that will be imported.
export function importButtonText(files: Pick<CsvFileInfo, 'error'>[], importing: boolean): string {
  return importing ? 'Importing...' : `Import ${importableFiles(files).length} CSV File(s)`;
}

// The scanned list is folded when it is long, unless a file in it has a problem: then it opens,
// at the first such file.
export function listOpensAtStart(files: Pick<CsvFileInfo, 'error'>[]): boolean {
  return files.length <= 5 || files.some((f) => f.error);
}

// Why the import may not start, checked in this order; null when it may.
export function importBlocker(folder: string, files: CsvFileInfo[], c: ImportConnection): string | null {
  if (!folder) return 'Please select a folder first';
  if (!files.length) return 'No CSV files found. Please scan the folder first.';
  if (!importableFiles(files).length) return 'None of the CSV files found can be imported.';
  if (missingConnectionDetails(c)) return 'Please provide database connection details';
  return null;
}

export function buildImportConfig(
  folder: string,
  connection: ImportConnection,
  options: ImportOptions,
  files: CsvFileInfo[],
  overrides: Record<string, string>,
  previewRows: number,
): CsvImportConfigInput {
  const config: CsvImportConfigInput = {
    folder_path: folder,
    database_config: importDatabaseConfig(connection),
    create_tables: options.create_tables,
    overwrite_existing: options.overwrite_existing,
    auto_detect_delimiter: true,
    // The scan's files as it answered them (a confidence it could not give is sent as none).
    csv_files: files.map((f) => ({
      ...f,
      delimiter_confidence: f.delimiter_confidence ?? 0,
      ...(f.file_path in overrides ? { detected_delimiter: overrides[f.file_path] } : {}),
    })),
    preview_rows: previewRows,
  };
  if (options.table_prefix) config.table_prefix = options.table_prefix;
  return config;
}

export const DELIMITER_CHOICES: [string, string][] = [
  [',', ', (Comma)'],
  [';', '; (Semicolon)'],
  ['\t', 'Tab'],
  ['|', '| (Pipe)'],
];

// The scan's row count is its preview's total, which for all but small files is estimated from the
// file's size and the rows read: the page says so (the import itself loads every row).
export function estimatedRowsText(f: Pick<CsvFileInfo, 'estimated_rows'>): string {
  return `about ${formatCount(f.estimated_rows)} (estimated)`;
}

// The delimiters the note names by word; any other is shown in quotes, so that a comma reads as
// "Comma" and never runs into the comma after it.
const DELIMITER_WORDS: Record<string, string> = { ',': 'Comma', ';': 'Semicolon', '\t': 'Tab', '|': 'Pipe' };

export function detectionNote(f: CsvFileInfo): string | null {
  if (!f.detected_delimiter || f.delimiter_confidence === undefined || f.delimiter_confidence === null) return null;
  const shown = DELIMITER_WORDS[f.detected_delimiter] ?? `"${f.detected_delimiter}"`;
  return `(Detected: ${shown}, ${Math.round(f.delimiter_confidence * 100)}% confidence)`;
}

export type BadgeColour = 'blue' | 'green' | 'yellow' | 'purple' | 'red' | 'grey';

export function typeColour(type: string): BadgeColour {
  switch (type) {
    case 'string':
      return 'blue';
    case 'integer':
      return 'green';
    case 'decimal':
    case 'number':
      return 'yellow';
    case 'date':
    case 'datetime':
      return 'purple';
    case 'boolean':
      return 'red';
    default:
      return 'grey';
  }
}

// One entry per type, in order of first appearance, with its column count.
export function typeCounts(columns: CsvColumnInfo[]): [string, number][] {
  const counts = new Map<string, number>();
  for (const c of columns) counts.set(c.type, (counts.get(c.type) ?? 0) + 1);
  return [...counts];
}

// The bar's fill: a missing or broken percentage shows as 0.
export function progressPercent(p: Pick<CsvImportProgress, 'percentage'> | { percentage?: null }): number {
  const v = typeof p.percentage === 'number' && Number.isFinite(p.percentage) ? p.percentage : 0;
  return Math.min(100, Math.max(0, v));
}

// The scan's summary: how many files were found, and how many of them cannot be read (those are
// listed with their problem and counted as not imported).
export function scanSummary(files: Pick<CsvFileInfo, 'error'>[]): string {
  const found = `Found ${files.length} CSV file(s) in the selected folder`;
  const unreadable = files.filter((f) => f.error).length;
  return unreadable ? `${found}; ${unreadable} cannot be read and will not be imported` : found;
}

type ImportOutcome = { severity: 'success' | 'warning' | 'error'; title: string; status: string };

// How an import ended: every file imported, some of them, or none. An import with a file that
// was not imported is never shown as a plain success.
export function importOutcome(r: Pick<CsvImportResult, 'success' | 'files_processed'>): ImportOutcome {
  if (r.success) return { severity: 'success', title: 'Import Successful!', status: 'Import completed successfully!' };
  if (r.files_processed > 0) return { severity: 'warning', title: 'Import Incomplete', status: 'Import incomplete' };
  return { severity: 'error', title: 'Import Failed', status: 'Import failed' };
}
