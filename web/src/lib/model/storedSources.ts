// Reading a stored data source into its kind (CSV file, Excel sheet, database table or query),
// once, where the records are loaded (local storage, a shared template), and the form it is
// written back in. Nothing stored is lost: keys no kind reads ride along unread, a null setting
// reads as an absent one (as every page has always taken it), and a source whose kind or
// settings cannot be read is kept as stored, unreadable. No React.

import type {
  CsvFileSettings,
  DatabaseSourceSettings,
  DataSource,
  ExcelSheetSettings,
  SourceSettings,
  UnreadableSource,
} from './records';

export type Check = (v: unknown) => boolean;

export const isPlainObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v) && !(v instanceof Date);

export const isText = (v: unknown): v is string => typeof v === 'string';
export const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
export const isFlag = (v: unknown): v is boolean => typeof v === 'boolean';
// Column settings are read by their list of columns; a filter by its being a record.
const isColumnSettings: Check = (v) => isPlainObject(v) && Array.isArray(v.columns);
const isRangeOrigin: Check = (v) => v === 'a1' || v === 'usedRange';

// Every setting of a kind with the check of its value.
export type Table<T> = { readonly [K in keyof Required<T>]: Check };

const COMMON: Table<SourceSettings> = {
  importConfiguration: isColumnSettings,
  filter: isPlainObject,
  dateLocale: isText,
};

const CSV: Table<CsvFileSettings> = {
  ...COMMON,
  filePath: isText,
  delimiter: isText,
  hasHeader: isFlag,
  encoding: isText,
  skipLines: isNumber,
  quoteChar: isText,
  escapeChar: isText,
};

const EXCEL: Table<ExcelSheetSettings> = {
  ...COMMON,
  filePath: isText,
  sheetName: isText,
  sheetIndex: isNumber,
  hasHeader: isFlag,
  startRow: isNumber,
  endRow: isNumber,
  startColumn: isText,
  endColumn: isText,
  rangeOrigin: isRangeOrigin,
};

const DATABASE: Table<DatabaseSourceSettings> = {
  ...COMMON,
  connectionId: isText,
  tableName: isText,
  query: isText,
  useCustomQuery: isFlag,
  dbType: isText,
  host: isText,
  port: isNumber,
  database: isText,
  username: isText,
  password: isText,
  useConnectionString: isFlag,
  connectionString: isText,
  schema: isText,
  sslMode: isText,
  trustServerCertificate: isFlag,
  connectionTimeout: isNumber,
  auth_method: isText,
  connection_method: isText,
  named_pipe_path: isText,
};

// The first setting of the table whose value fails its check.
function unreadableSetting<T>(settings: Record<string, unknown>, table: Table<T>): string | undefined {
  return Object.entries<Check>(table).find(([key, check]) => settings[key] !== undefined && !check(settings[key]))?.[0];
}

const fits = <T>(settings: Record<string, unknown>, table: Table<T>): settings is Record<string, unknown> & T =>
  unreadableSetting(settings, table) === undefined;

// The settings without the table's keys that hold null.
function withoutNulls<T>(settings: Record<string, unknown>, table: Table<T>): Record<string, unknown> {
  const out = { ...settings };
  for (const key of Object.keys(table)) if (out[key] === null) delete out[key];
  return out;
}

export const textOf = (v: unknown) => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));
export const dateOf = (v: unknown) =>
  v instanceof Date ? v : new Date(typeof v === 'string' || typeof v === 'number' ? v : Number.NaN);

// The kind a stored source names, as text (an unreadable source shows the kind it was stored with).
export const sourceTypeText = (source: DataSource): string =>
  source.type === 'unreadable' ? textOf(source.stored.type) : source.type;

// The kind as headings name it: "CSV", "Excel", "Database" (another kind in capitals).
const TYPE_NAMES: Record<string, string> = { csv: 'CSV', excel: 'Excel', database: 'Database' };
export const sourceTypeName = (source: DataSource): string => {
  const type = sourceTypeText(source);
  return TYPE_NAMES[type] ?? type.toUpperCase();
};

function unreadable(raw: Record<string, unknown>, problem: string): UnreadableSource {
  return {
    ...raw,
    id: textOf(raw.id),
    name: textOf(raw.name),
    isActive: Boolean(raw.isActive),
    createdAt: dateOf(raw.createdAt),
    updatedAt: dateOf(raw.updatedAt),
    type: 'unreadable',
    configuration: {},
    stored: { type: raw.type, configuration: raw.configuration },
    problem,
  };
}

// The source a stored record holds; null for an entry that is no record at all.
export const readSource = (raw: unknown): DataSource | null => (isPlainObject(raw) ? readSourceRecord(raw) : null);

export function readSourceRecord(raw: Record<string, unknown>): DataSource {
  const record = {
    ...raw,
    id: textOf(raw.id),
    name: textOf(raw.name),
    isActive: Boolean(raw.isActive),
    createdAt: dateOf(raw.createdAt),
    updatedAt: dateOf(raw.updatedAt),
  };
  if (raw.type !== 'csv' && raw.type !== 'excel' && raw.type !== 'database')
    return unreadable(raw, `Unsupported data source type: ${textOf(raw.type)}`);
  const given = raw.configuration ?? {};
  if (!isPlainObject(given))
    return unreadable(raw, 'The settings of this source cannot be read: they are not a set of named values.');
  const badSetting = (key: string | undefined) =>
    unreadable(
      raw,
      `The settings of this source cannot be read: "${key}" holds a value of another kind than the setting takes.`,
    );
  switch (raw.type) {
    case 'csv': {
      const c = withoutNulls(given, CSV);
      return fits(c, CSV) ? { ...record, type: 'csv', configuration: c } : badSetting(unreadableSetting(c, CSV));
    }
    case 'excel': {
      const c = withoutNulls(given, EXCEL);
      return fits(c, EXCEL) ? { ...record, type: 'excel', configuration: c } : badSetting(unreadableSetting(c, EXCEL));
    }
    case 'database': {
      const c = withoutNulls(given, DATABASE);
      return fits(c, DATABASE)
        ? { ...record, type: 'database', configuration: c }
        : badSetting(unreadableSetting(c, DATABASE));
    }
  }
}

// A new source of `type` with no settings yet (a kind no editor knows comes out unreadable).
export function newSource(type: string, now: Date): DataSource {
  return readSourceRecord({
    id: '',
    name: '',
    type,
    isActive: true,
    configuration: {},
    createdAt: now,
    updatedAt: now,
  });
}

// The record as it is stored: an unreadable source with its kind and settings as they were read.
export function storedSource(source: DataSource): Record<string, unknown> {
  if (source.type !== 'unreadable') return { ...source };
  const { stored, problem: _problem, ...rest } = source;
  return { ...rest, type: stored.type, configuration: stored.configuration };
}

// Why a source cannot be edited or exported here, or null for a source of a kind this version
// handles.
export const unsupportedReason = (source: DataSource): string | null =>
  source.type === 'unreadable' ? source.problem : null;

// The file a source reads: that of a CSV or Excel source, or the one an unreadable source was
// stored with.
export function filePathOf(source: DataSource): string | undefined {
  if (source.type === 'csv' || source.type === 'excel') return source.configuration.filePath;
  if (source.type !== 'unreadable' || !isPlainObject(source.stored.configuration)) return undefined;
  const path = source.stored.configuration.filePath;
  return typeof path === 'string' ? path : undefined;
}

// The source reading `filePath` instead (a source of a kind without a file stays as it is).
export function withFilePath(source: DataSource, filePath: string): DataSource {
  if (source.type === 'csv') return { ...source, configuration: { ...source.configuration, filePath } };
  if (source.type === 'excel') return { ...source, configuration: { ...source.configuration, filePath } };
  return source;
}

// The settings of a source as they are stored (an unreadable source's as they were read).
export function storedSettings(source: DataSource): Record<string, unknown> {
  const stored = storedSource(source).configuration;
  return isPlainObject(stored) ? stored : {};
}
