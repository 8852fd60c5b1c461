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

export type DataSourceType = 'csv' | 'excel' | 'database' | 'json';

export interface DataSourceConfiguration {
  filePath?: string;
  delimiter?: string;
  hasHeader?: boolean;
  encoding?: string;
  skipLines?: number;
  quoteChar?: string;
  escapeChar?: string;
  dateLocale?: string;
  sheetName?: string;
  sheetIndex?: number;
  startRow?: number;
  endRow?: number;
  startColumn?: string;
  endColumn?: string;
  rangeOrigin?: 'a1' | 'usedRange';
  connectionId?: string;
  dbType?: string;
  host?: string;
  port?: number;
  database?: string;
  username?: string;
  password?: string;
  useConnectionString?: boolean;
  connectionString?: string;
  schema?: string;
  sslMode?: string;
  trustServerCertificate?: boolean;
  connectionTimeout?: number;
  auth_method?: string;
  connection_method?: string;
  named_pipe_path?: string;
  tableName?: string;
  query?: string;
  useCustomQuery?: boolean;
  importConfiguration?: ImportConfiguration;
  filter?: RowFilter;
  [key: string]: unknown;
}

export interface DataSource {
  id: string;
  name: string;
  type: DataSourceType;
  isActive: boolean;
  configuration: DataSourceConfiguration;
  createdAt: Date;
  updatedAt: Date;
}

export interface CanonicalColumn extends ColumnTreatment {
  id: string;
  canonicalName: string;
  aliases: string[];
  required: boolean;
}

export type ColumnBinding =
  | { kind: 'mapped'; physicalName: string }
  | { kind: 'constant'; value: string }
  | { kind: 'missing' };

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

export interface GroupHealthSummary {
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
