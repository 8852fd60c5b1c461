// The `config` record of each native export command: the column list of a source or of one group
// member, the row filter payload (with the data set's period), the fields per source type and
// format, and the merge of identifier reports across group members. Pure functions; no React.

import type { DataSource, ImportColumn, ColumnTreatment } from '../../../lib/model/records';
import { asCommandFilter, type FilterGroup, type RowFilter } from '../../../lib/model/rowFilter';
import type { ExportFormat } from '../../../lib/model/exportNaming';
import { sourceTableName, type DatabaseConfig } from '../../../lib/model/databaseConfig';
import type {
  ColumnConfigInput,
  DatabaseStreamingExportConfigInput,
  ExcelStreamingExportConfigInput,
  IdentifierReport,
  InjectedColumn,
  NdjsonExportConfigInput,
  RowFilterInput,
  StreamingExportConfigInput,
} from '../../../lib/native/generated';

export type { IdentifierReport, InjectedColumn } from '../../../lib/native/generated';

// A column as the export commands take it.
export type ColumnConfig = ColumnConfigInput;

// One export command with its configuration.
export type ExportCall =
  | { command: 'streaming_csv_export'; config: StreamingExportConfigInput }
  | { command: 'streaming_ndjson_export'; config: NdjsonExportConfigInput }
  | { command: 'streaming_excel_export'; config: ExcelStreamingExportConfigInput }
  | { command: 'streaming_database_export'; config: DatabaseStreamingExportConfigInput };

export interface ExportPeriod {
  start?: string;
  end?: string;
}

// What every command of one run shares.
export interface RunSecrets {
  idToken: string | null;
  clientId: string | null;
  passwordHash: string | null;
  anonymiseKey: string;
  encryptedDataKey?: string;
}

export function columnOf(name: string, t: ColumnTreatment, outputName?: string): ColumnConfig {
  const c: ColumnConfig = {
    name,
    should_import: true,
    should_pseudonymize: t.shouldPseudonymize,
    should_anonymize: t.shouldAnonymize,
    column_type: t.targetType,
    nullable: true,
  };
  if (outputName !== undefined) c.output_name = outputName;
  if (t.anonPattern !== undefined) c.anon_pattern = t.anonPattern;
  if (t.anonOptions !== undefined) c.anon_options = t.anonOptions;
  return c;
}

export const sourceColumns = (columns: ImportColumn[]) =>
  columns.filter((c) => c.shouldImport).map((c) => columnOf(c.name, c));

export const pseudonymises = (columns: ColumnTreatment[]) => columns.some((c) => c.shouldPseudonymize);
export const protectedCount = (columns: ColumnTreatment[]) =>
  columns.filter((c) => c.shouldPseudonymize).length + columns.filter((c) => c.shouldAnonymize).length;

const two = (n: number) => String(n).padStart(2, '0');
const localDate = (d: Date) => `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;

export function exportPeriodOf(periodStart?: Date, periodEnd?: Date): ExportPeriod {
  const p: ExportPeriod = {};
  if (periodStart instanceof Date && !Number.isNaN(periodStart.getTime()))
    p.start = `${localDate(periodStart)}T00:00:00`;
  if (periodEnd instanceof Date && !Number.isNaN(periodEnd.getTime())) p.end = `${localDate(periodEnd)}T23:59:59`;
  return p;
}

// The filter as sent: none when it does nothing; an active period takes the data set's dates.
export function buildFilterPayload(filter: RowFilter | undefined, period: ExportPeriod): RowFilterInput | undefined {
  if (!filter) return undefined;
  const periodActive = !!filter.period && filter.period.mode !== 'none';
  if (!filter.enabled && !periodActive) return undefined;
  if (!periodActive) return asCommandFilter(filter);
  const { periodStart: _s, periodEnd: _e, ...rest } = filter.period!;
  const p: Record<string, unknown> & { mode: string } = { ...rest };
  if (period.start !== undefined) p.periodStart = period.start;
  if (period.end !== undefined) p.periodEnd = period.end;
  return asCommandFilter({ ...filter, period: p });
}

// The filter with canonical column names replaced by one member's physical names.
export function remapFilterColumns(filter: RowFilter, names: Map<string, string>): RowFilter {
  const map = (n: unknown) => (typeof n === 'string' ? (names.get(n) ?? n) : n);
  const group = (g: FilterGroup): FilterGroup => ({
    ...g,
    conditions: (g.conditions ?? []).map((c) => ({ ...c, column: map(c.column) as string })),
    groups: (g.groups ?? []).map(group),
  });
  const out: RowFilter = {
    ...filter,
    root: group(filter.root ?? { id: 'root', logic: 'and', conditions: [], groups: [] }),
  };
  if (filter.period) {
    const p = { ...filter.period };
    for (const k of ['dateColumn', 'startColumn', 'endColumn']) if (k in p) p[k] = map(p[k]);
    out.period = p;
  }
  return out;
}

// The fields every export command shares.
type Secrets = Pick<
  StreamingExportConfigInput,
  'encryption_enabled' | 'id_token' | 'client_id' | 'password_hash' | 'anonymise_key' | 'encrypted_data_key'
>;
type Common = Secrets & Pick<StreamingExportConfigInput, 'output_file_path' | 'columns' | 'date_locale' | 'filter'>;

function secretsFields(s: RunSecrets, encryption: boolean, token: string | null): Secrets {
  const f: Secrets = {
    encryption_enabled: encryption,
    id_token: token,
    client_id: s.clientId,
    password_hash: s.passwordHash,
    anonymise_key: s.anonymiseKey,
  };
  if (s.encryptedDataKey) f.encrypted_data_key = s.encryptedDataKey;
  return f;
}

interface SourceCommandInput {
  source: DataSource;
  columns: ColumnConfig[];
  encryption: boolean;
  token: string | null;
  outputPath: string;
  inputPath?: string; // after the full-path check (file sources)
  databaseConfig?: DatabaseConfig; // database sources
  format: ExportFormat;
  includeHeaders: boolean;
  filter?: RowFilterInput;
  secrets: RunSecrets;
}

// The command and its `config` for one source; fails for an unknown source type.
export function sourceCommand(i: SourceCommandInput): ExportCall {
  const source = i.source;
  const csv = i.format === 'csv';
  // File sources always carry their checked path, database sources their connection.
  const inputPath = i.inputPath!;
  const common: Common = {
    output_file_path: i.outputPath,
    columns: i.columns,
    ...secretsFields(i.secrets, i.encryption, i.token),
    date_locale: source.configuration.dateLocale || 'uk',
  };
  if (i.filter) common.filter = i.filter;
  const headers = csv ? i.includeHeaders !== false : false;
  switch (source.type) {
    case 'csv': {
      const c = source.configuration;
      const config = {
        input_file_path: inputPath,
        has_headers: c.hasHeader ?? true,
        delimiter: c.delimiter || ',',
        include_headers: headers,
        ...common,
      };
      return csv ? { command: 'streaming_csv_export', config } : { command: 'streaming_ndjson_export', config };
    }
    case 'excel': {
      const c = source.configuration;
      const config: ExcelStreamingExportConfigInput = {
        input_file_path: inputPath,
        sheet_name: c.sheetName,
        sheet_index: c.sheetIndex,
        has_headers: c.hasHeader ?? true,
        delimiter: ',',
        include_headers: headers,
        ...common,
      };
      if (typeof c.startRow === 'number' && c.startRow > 0) config.start_row = c.startRow;
      if (typeof c.endRow === 'number' && c.endRow > 0) config.end_row = c.endRow;
      const col = (v?: string) => (v && v.trim() ? v.trim().toUpperCase() : undefined);
      if (col(c.startColumn)) config.start_column = col(c.startColumn);
      if (col(c.endColumn)) config.end_column = col(c.endColumn);
      if (c.rangeOrigin) config.range_origin = c.rangeOrigin;
      if (!csv) config.export_format = 'ndjson';
      return { command: 'streaming_excel_export', config: dropUndefined(config) };
    }
    case 'database': {
      const c = source.configuration;
      const config: DatabaseStreamingExportConfigInput = {
        database_config: i.databaseConfig!,
        delimiter: ',',
        include_headers: headers,
        export_format: csv ? 'csv' : 'ndjson',
        ...common,
      };
      if (c.useCustomQuery) config.query = c.query;
      else config.table_name = sourceTableName(c);
      return { command: 'streaming_database_export', config: dropUndefined(config) };
    }
    case 'unreadable':
      throw new Error(source.problem);
  }
}

function dropUndefined<T extends object>(o: T): T {
  return Object.fromEntries(Object.entries(o).filter(([, v]) => v !== undefined)) as T;
}

// One member of a group export: its source, its columns in the group's order, the columns put in
// for it and its own filter.
export interface MemberPlan {
  member: DataSource;
  columns: ColumnConfig[];
  injected: InjectedColumn[];
  filter?: RowFilterInput;
}

interface MemberCommandInput {
  plan: MemberPlan;
  index: number; // 0-based among the group's exported members
  inputPath: string;
  outputPath: string;
  format: ExportFormat;
  includeHeaders: boolean;
  encryption: boolean;
  secrets: RunSecrets;
}

// One member's command of a group export (its columns, constants and filter planned by
// `planGroupExport`): later members are appended to the first one's file.
export function memberCommand(i: MemberCommandInput): ExportCall {
  const member = i.plan.member;
  const csv = i.format === 'csv';
  const config: StreamingExportConfigInput = {
    input_file_path: i.inputPath,
    output_file_path: i.outputPath,
    delimiter: (member.type === 'csv' && member.configuration.delimiter) || ',',
    has_headers:
      (member.type === 'csv' || member.type === 'excel' ? member.configuration.hasHeader : undefined) ?? true,
    columns: i.plan.columns,
    include_headers: csv && i.index === 0 && i.includeHeaders !== false,
    ...secretsFields(i.secrets, i.encryption, i.secrets.idToken),
    date_locale: member.configuration.dateLocale || 'uk',
    append: i.index > 0,
  };
  if (i.plan.injected.length) config.injected_columns = i.plan.injected;
  if (i.plan.filter) config.filter = i.plan.filter;
  return csv ? { command: 'streaming_csv_export', config } : { command: 'streaming_ndjson_export', config };
}

// Adds a member's identifier counts to the group's: equal column and pattern add up, others are
// appended; the first report's placeholders stay.
export function mergeIdentifierReports(
  into: IdentifierReport | undefined,
  next: IdentifierReport | null | undefined,
): IdentifierReport | undefined {
  if (!next) return into;
  if (!into) return { ...next, counts: (next.counts ?? []).map((c) => ({ ...c })) };
  for (const c of next.counts ?? []) {
    const same = into.counts.find((x) => x.column === c.column && x.pattern === c.pattern);
    if (same) {
      same.valid += c.valid;
      same.invalid += c.invalid;
      same.placeholder += c.placeholder;
      same.blank += c.blank;
    } else into.counts.push({ ...c });
  }
  return into;
}
