// The records the web app keeps in local storage: data sets with their sources and groups, and
// saved SQL connections. Dates are Date values in memory and ISO texts in storage. Types only.

import type { ColumnConfigInput } from '../native/generated';
import type { RowFilter } from './rowFilter';

// The column types and protection patterns are the export's own (their names come from the
// native column record).
export type ColumnType = NonNullable<ColumnConfigInput['column_type']>;

export const COLUMN_TYPES: ColumnType[] = [
  'string',
  'integer',
  'decimal',
  'boolean',
  'date',
  'datetime',
  'time',
  'uuid',
  'email',
  'phone',
  'url',
];

export type AnonPattern = NonNullable<ColumnConfigInput['anon_pattern']>;

// A cleaning step of an identifier (the `extract` option): keep a range, cut the tail, or strip a
// prefix or suffix of a literal text or a shape.
export type CleaningStep =
  | { mode: 'range'; start: number; length?: number }
  | { mode: 'tail'; skip: number; length?: number }
  | { mode: 'strip'; side: 'prefix' | 'suffix'; patternType: 'literal' | 'mask'; pattern: string };

export interface AnonOptions {
  dateGranularity?: 'year' | 'year-month';
  postcodeLevel?: 'area' | 'district' | 'sector';
  keep?: number;
  applyPatternPlaceholders?: boolean;
  nullPlaceholders?: string[];
  extract?: CleaningStep | CleaningStep[];
  [key: string]: unknown;
}

// How a column is exported: whether at all, as which type, and how it is protected.
export interface ColumnTreatment {
  targetType: ColumnType;
  shouldImport: boolean;
  shouldPseudonymize: boolean;
  shouldAnonymize: boolean;
  anonPattern?: AnonPattern;
  anonOptions?: AnonOptions;
}

export interface ImportColumn extends ColumnTreatment {
  name: string;
  originalType: string;
  format?: string | null;
  renamed_from?: string | null;
  derived?: string | null;
}

export interface ImportConfiguration {
  columns: ImportColumn[];
  totalColumns: number;
  importedColumns: number;
  pseudonymizedColumns: number;
  anonymizedColumns: number;
}

// The kinds of source this version reads, edits and exports.
export type DataSourceType = 'csv' | 'excel' | 'database';

// What a source of every kind may hold: its column settings, its row filter, and the order the
// days of its date texts are read in ("uk" when absent; every export sends it).
export interface SourceSettings {
  importConfiguration?: ImportConfiguration;
  filter?: RowFilter;
  dateLocale?: string;
}

export interface CsvFileSettings extends SourceSettings {
  filePath?: string;
  delimiter?: string;
  // An absent value counts as true.
  hasHeader?: boolean;
  encoding?: string;
  skipLines?: number;
  quoteChar?: string;
  escapeChar?: string;
}

// How row and column numbers of a worksheet range count: as Excel shows them ("a1"), or from
// the first non-empty cell ("usedRange", sources saved by earlier versions).
export type RangeOrigin = 'a1' | 'usedRange';

export interface ExcelSheetSettings extends SourceSettings {
  filePath?: string;
  sheetName?: string;
  sheetIndex?: number;
  hasHeader?: boolean;
  startRow?: number;
  endRow?: number;
  startColumn?: string;
  endColumn?: string;
  rangeOrigin?: RangeOrigin;
}

// The connection settings a database source keeps itself when it names no saved connection
// (sources of earlier versions). The password lives in memory only.
interface InlineConnectionSettings {
  dbType?: string;
  host?: string;
  port?: number;
  database?: string;
  username?: string;
  password?: string;
  useConnectionString?: boolean;
  connectionString?: string;
  // A linked source keeps the schema of its table here.
  schema?: string;
  sslMode?: string;
  trustServerCertificate?: boolean;
  connectionTimeout?: number;
  auth_method?: string;
  connection_method?: string;
  named_pipe_path?: string;
}

// A database table or custom query, read through a saved connection (`connectionId`) or the
// settings kept inline.
export interface DatabaseSourceSettings extends SourceSettings, InlineConnectionSettings {
  connectionId?: string;
  tableName?: string;
  query?: string;
  // Reads `query` instead of `tableName`.
  useCustomQuery?: boolean;
}

// What every stored source holds beside its kind and settings.
export interface SourceRecord {
  id: string;
  name: string;
  isActive: boolean;
  createdAt: Date;
  updatedAt: Date;
}

export interface CsvSource extends SourceRecord {
  type: 'csv';
  configuration: CsvFileSettings;
}

export interface ExcelSource extends SourceRecord {
  type: 'excel';
  configuration: ExcelSheetSettings;
}

export interface DatabaseSource extends SourceRecord {
  type: 'database';
  configuration: DatabaseSourceSettings;
}

// A stored source this version cannot read as one of its kinds: a kind it does not know (such as
// "json", which no page makes), or a setting whose value is not of the setting's type. Its kind
// and settings are kept as stored (`stored`) and written back so; it is shown with `problem`,
// never edited or exported.
export interface UnreadableSource extends SourceRecord {
  type: 'unreadable';
  configuration: SourceSettings;
  stored: { type: unknown; configuration: unknown };
  problem: string;
}

export type DataSource = CsvSource | ExcelSource | DatabaseSource | UnreadableSource;
// The source of each kind this version reads.
export interface SourceOfType {
  csv: CsvSource;
  excel: ExcelSource;
  database: DatabaseSource;
}
export type KnownSource = SourceOfType[DataSourceType];
export type DataSourceConfiguration = DataSource['configuration'];

export interface CanonicalColumn extends ColumnTreatment {
  id: string;
  canonicalName: string;
  aliases: string[];
  required: boolean;
}

export type ColumnBinding =
  { kind: 'mapped'; physicalName: string } | { kind: 'constant'; value: string } | { kind: 'missing' };

// The value a binding fills its column with, when it is a constant.
export const constantOf = (b: ColumnBinding | undefined): string | undefined =>
  b?.kind === 'constant' ? b.value : undefined;

export interface MemberMapping {
  sourceId: string;
  bindings: Record<string, ColumnBinding>;
  unmappedPhysicalColumns: string[];
  columnTypeOverrides?: Record<string, ColumnType>;
  lastAnalyzedAt?: Date;
}

export interface SourceColumnSetting {
  enabled: boolean;
  columnName: string;
  labels: Record<string, string>;
}

interface GroupHealthSummary {
  totalMembers: number;
  alignedMembers: number;
  blockingMembers: number;
  differingMembers: number;
  analyzedAt: Date;
}

export interface DataSourceGroup {
  id: string;
  name: string;
  description?: string;
  sourceType: string;
  memberSourceIds: string[];
  referenceSourceId?: string;
  canonicalSchema: CanonicalColumn[];
  memberMappings: Record<string, MemberMapping>;
  sourceColumn: SourceColumnSetting;
  filter?: RowFilter;
  healthSummary?: GroupHealthSummary;
  createdAt: Date;
  updatedAt: Date;
}

// A stored group this version cannot read: a field every group has is missing, or a field holds a
// value of another kind than it takes. It is kept as stored (`stored`, written back so) and shown
// with `problem`; it is never edited, exported or reported, and its members count as ungrouped.
export interface UnreadableGroup {
  stored: Record<string, unknown>;
  problem: string;
}

export interface DataSet {
  id: string;
  name: string;
  description?: string;
  periodStart: Date;
  periodEnd: Date;
  financialYear: number;
  spansMultipleYears: boolean;
  dataSources: DataSource[];
  dataSourceGroups?: DataSourceGroup[];
  // Made on reading, never stored as such: the stored groups that cannot be read, which are
  // written back after the others.
  unreadableGroups?: UnreadableGroup[];
  clientId?: string;
  encryptedDataKey?: string;
  encryptedDataKeyHistory?: string[];
  createdAt: Date;
  updatedAt: Date;
}

export interface SqlConnection {
  id: string;
  name: string;
  dbType: string;
  host: string;
  port: number;
  database: string;
  username: string;
  password: string;
  useConnectionString: boolean;
  connectionString?: string;
  schema?: string;
  sslMode?: string;
  trustServerCertificate?: boolean;
  connectionTimeout: number;
  auth_method: string;
  connection_method: string;
  named_pipe_path?: string;
  lastTestedAt?: Date;
  lastTestSuccess?: boolean;
  createdAt: Date;
  updatedAt: Date;
}

export type SqlConnectionFields = Omit<SqlConnection, 'id' | 'createdAt' | 'updatedAt'>;

export interface FinancialYearGroup {
  financialYear: number;
  label: string;
  dataSets: DataSet[];
  startDate: Date;
  endDate: Date;
}

export const DEFAULT_SOURCE_COLUMN: SourceColumnSetting = { enabled: true, columnName: '__source', labels: {} };
