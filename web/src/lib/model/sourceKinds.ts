// The kinds of data source and what the page does with each: how headings name it and the choice
// of a new source offers it, the settings it takes (each stored value checked), the files it reads
// (the picker's filter, their extensions, the settings of a source made from a picked file), where
// a new one is made (its editor, or the database wizard), and whether a group of such sources is
// exported as one file. The one table of kinds: pages read it instead of telling kinds apart.
// No React.

import type {
  CsvFileSettings,
  DatabaseSourceSettings,
  DataSource,
  DataSourceType,
  ExcelSheetSettings,
  KnownSource,
  SourceRecord,
  SourceSettings,
} from './records';
import { fits, isFlag, isNumber, isPlainObject, isText, type Check, type Table } from './valueChecks';

interface FileKind {
  // The file picker's filter for files of this kind; a picked file is of the kind whose filter
  // holds its extension.
  filter: { name: string; extensions: string[] };
  // The settings of a source made from a picked file (a group's new member).
  newSettings: (filePath: string) => Record<string, unknown>;
}

interface SourceKind {
  // How headings name the kind ("Type: CSV").
  name: string;
  // The card of the kind in the choice of a new source.
  choice: { title: string; text: string };
  // Every setting the kind takes, with the check of its stored value.
  settings: Record<string, Check>;
  // The source of `fields` with `settings` (nulls already left out), or null when a setting holds
  // a value of another kind than it takes.
  read: (fields: SourceRecord, settings: Record<string, unknown>) => DataSource | null;
  // The files it reads, or null for a kind that reads none.
  file: FileKind | null;
  // Where a new source of the kind is made: its editor, or the wizard (several at once).
  newIn: 'editor' | 'wizard';
  // A group of such sources (with members and an imported column) is exported as one file, the
  // later members appended to the first one's; the members of other groups are exported one by one.
  groupAsOneFile: boolean;
}

// Column settings are read by their list of columns; a filter by its being a record.
const isColumnSettings: Check = (v) => isPlainObject(v) && Array.isArray(v.columns);
const isRangeOrigin: Check = (v) => v === 'a1' || v === 'usedRange';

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

export const SOURCE_KINDS: Readonly<Record<DataSourceType, SourceKind>> = {
  csv: {
    name: 'CSV',
    choice: { title: 'CSV File', text: 'Import data from comma-separated values files (.csv)' },
    settings: CSV,
    read: (fields, c) => (fits(c, CSV) ? { ...fields, type: 'csv', configuration: c } : null),
    file: {
      filter: { name: 'CSV Files', extensions: ['csv'] },
      newSettings: (filePath) => ({
        filePath,
        delimiter: ',',
        hasHeader: true,
        encoding: 'utf-8',
        skipLines: 0,
        quoteChar: '"',
        escapeChar: '"',
        dateLocale: 'uk',
      }),
    },
    newIn: 'editor',
    groupAsOneFile: true,
  },
  excel: {
    name: 'Excel',
    choice: { title: 'Excel File', text: 'Import data from Excel spreadsheets (.xlsx, .xls)' },
    settings: EXCEL,
    read: (fields, c) => (fits(c, EXCEL) ? { ...fields, type: 'excel', configuration: c } : null),
    file: {
      filter: { name: 'Excel Files', extensions: ['xlsx', 'xls'] },
      newSettings: (filePath) => ({
        filePath,
        hasHeader: true,
        sheetIndex: 0,
        startRow: 1,
        startColumn: 'A',
        rangeOrigin: 'a1',
      }),
    },
    newIn: 'editor',
    groupAsOneFile: false,
  },
  database: {
    name: 'Database',
    choice: { title: 'Database', text: 'Connect to SQL databases (PostgreSQL, MySQL, SQL Server)' },
    settings: DATABASE,
    read: (fields, c) => (fits(c, DATABASE) ? { ...fields, type: 'database', configuration: c } : null),
    file: null,
    newIn: 'wizard',
    groupAsOneFile: false,
  },
};

// The kinds in the order the page offers them.
export const SOURCE_TYPES: readonly DataSourceType[] = ['csv', 'excel', 'database'];

export const isSourceType = (type: unknown): type is DataSourceType =>
  typeof type === 'string' && Object.hasOwn(SOURCE_KINDS, type);

// Whether the source is of a kind this version reads (not kept unreadable).
export const isKnownSource = (source: DataSource): source is KnownSource => isSourceType(source.type);

// The kind of `type`, or undefined for a kind this version does not know (an unreadable source's).
export const kindOf = (type: string): SourceKind | undefined => (isSourceType(type) ? SOURCE_KINDS[type] : undefined);

// Whether sources of `type` read files.
export const readsFiles = (type: string): boolean => !!kindOf(type)?.file;

// The kind of the file `path` names, by its extension (without regard to case); null when no kind
// reads such files.
export function typeOfPath(path: string): DataSourceType | null {
  const name = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
  const dot = name.lastIndexOf('.');
  if (dot < 0) return null;
  const ext = name.slice(dot + 1).toLowerCase();
  return SOURCE_TYPES.find((t) => SOURCE_KINDS[t].file?.filter.extensions.includes(ext)) ?? null;
}
