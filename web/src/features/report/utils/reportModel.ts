// The data set report's content: for one data set, a cover, totals, one section per data source
// or source group with its facts, its columns and how each is protected, and the register of
// protected columns. Every text the PDF prints is made here. A group is described as its export
// runs: its members' own row filters beside the group's, and each member's columns as the export
// reads them from its file. The report never carries patient values: filter values and query
// literals are withheld where they touch a protected column. No React.

import { formatDateTime, formatDay } from '../../../lib/model/dateDisplay';
import { formatFinancialYear } from '../../../lib/model/financialYear';
import { formatCount } from '../../../lib/text/numbers';
import { isProtected, protectionOf, type ProtectionLevel } from '../../../lib/model/protection';
import type { ColumnConfigInput } from '../../../lib/native/generated';
import type {
  CanonicalColumn,
  ColumnTreatment,
  DataSet,
  DatabaseSource,
  DataSource,
  DataSourceGroup,
  ExcelSheetSettings,
  ImportColumn,
  SqlConnection,
} from '../../../lib/model/records';
import { filePathOf, sourceTypeText } from '../../../lib/model/storedSources';
import type { FilterGroup, PeriodFilter, RowFilter } from '../../../lib/model/rowFilter';
import { columnOf } from '../../export/utils/exportConfigs';
import { exportedGroupSchema, memberColumnSource } from '../../export/utils/groupMembers';
import { describeCleaningSteps, getCleaningSteps } from './cleaningText';

// A column as the export's native record takes it.
export type ColumnConfig = ColumnConfigInput;

type FieldNameFn = (columns: ColumnConfig[]) => Promise<string[][]>;

export interface ReportColumnRow {
  name: string;
  renamedFrom?: string | null;
  sourceType: string;
  exportType: string;
  protection: ProtectionLevel;
  detail: string;
  outputs: string[];
  linkable: string;
  reversible: string;
  required?: boolean;
}

interface ReportTotals {
  inSource: number;
  exported: number;
  notExported: number;
  pseudonymised: number;
  anonymised: number;
  generalised: number;
  asIs: number;
  derived: number;
}

interface ReportMember {
  name: string;
  file: string;
  sheetAndRange: string;
  label: string;
  mapping: string;
}

interface ReportSection {
  number: string;
  name: string;
  kind: 'source' | 'group';
  typeLabel: string;
  intro?: string;
  facts: [string, string][];
  columns: ReportColumnRow[];
  members?: ReportMember[];
  unmapped?: { member: string; columns: string[] }[];
  totals: ReportTotals;
  totalsLine: string;
}

interface ReportSourceRow {
  number: number;
  name: string;
  typeLabel: string;
  location: string;
  columns: number;
  exported: number;
  protected: number;
  filters: string;
}

interface ReportRegisterEntry {
  source: string;
  column: string;
  protection: ProtectionLevel;
  detail: string;
  linkable: string;
  reversible: string;
}

export interface DataSetReportModel {
  cover: {
    client: string;
    dataSet: string;
    financialYear: string;
    period: string;
    sources: string;
    configurationChanged: string;
    generated: string;
    application: string;
  };
  totals: ReportTotals & { sources: number };
  sourceRows: ReportSourceRow[];
  register: ReportRegisterEntry[];
  sections: ReportSection[];
  generatedOn: string;
}

interface ReportOptions {
  clientId: string | null;
  generatedBy: string | null;
  appVersion: string | null;
  now: Date;
  connections: SqlConnection[];
  // The column names of group members' files, as read when the report is made (by source id);
  // `error` when a file could not be read. A member not listed is described without its file.
  memberFiles?: Record<string, { columns: string[]; error?: string }>;
}

const PSEUDONYMISATION_SCHEME = 2;
const WITHHELD = '[withheld]';

// ---- small texts ----

const plural = (n: number, one: string, many = one + 's') => `${n} ${n === 1 ? one : many}`;
const quoted = (s: string) => `"${s}"`;

function validDate(value: unknown): Date | null {
  if (value === undefined || value === null || value === '') return null;
  const d = value instanceof Date ? value : new Date(String(value));
  return Number.isNaN(d.getTime()) ? null : d;
}

function reportDate(value: unknown): string | null {
  const d = validDate(value);
  return d ? formatDay(d) : null;
}

function reportDateTime(value: unknown): string | null {
  const d = validDate(value);
  return d ? formatDateTime(d) : null;
}

function fileNameOf(path: string | undefined): string {
  if (!path) return '(no file set)';
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] || path;
}

// ---- columns ----

type Treatment = ColumnTreatment;

const POSTCODE_LEVELS: Record<string, string> = {
  area: 'area (e.g. SW)',
  district: 'district (e.g. SW1A)',
  sector: 'sector (e.g. SW1A 2)',
};

export function protectionDetail(t: Treatment): string {
  const pattern = t.anonPattern ?? 'token';
  const o = t.anonOptions ?? {};
  const pseudonymise = t.shouldPseudonymize;
  const parts: string[] = [];
  switch (pattern) {
    case 'nhs_number':
      parts.push('NHS number, Modulus 11 checked');
      break;
    case 'patient_id':
      parts.push('Local patient ID');
      break;
    case 'date':
      parts.push('Date, ' + (o.dateGranularity === 'year-month' ? 'year and month' : 'year only'));
      break;
    case 'postcode': {
      const level = o.postcodeLevel ?? 'district';
      parts.push('Postcode, ' + (POSTCODE_LEVELS[level] ?? level));
      break;
    }
    case 'generic':
      parts.push(`Generic, keep first ${o.keep ?? 3} characters`);
      break;
    default:
      parts.push(pattern === 'token' ? 'Token' : pattern);
  }
  const generalising = pattern === 'date' || pattern === 'postcode' || pattern === 'generic';
  if (generalising) parts.push(pseudonymise ? 'Original kept encrypted' : 'No encrypted copy');
  else {
    const steps = getCleaningSteps(o);
    if (steps.length) parts.push('Clean: ' + describeCleaningSteps(steps));
  }
  const placeholders = Array.isArray(o.nullPlaceholders) ? o.nullPlaceholders : undefined;
  if (pattern === 'nhs_number' || pattern === 'patient_id') {
    if (o.applyPatternPlaceholders === false) parts.push('Settings placeholder list not applied');
    if (placeholders?.length) parts.push('Extra placeholders: ' + placeholders.join(', '));
  } else if (placeholders) {
    parts.push(placeholders.length ? 'Null placeholders: ' + placeholders.join(', ') : 'Placeholder matching off');
  }
  return parts.join('. ');
}

function linkability(p: ProtectionLevel, pseudonymise: boolean): [string, string] {
  switch (p) {
    case 'pseudonymised':
      return ['Yes, same person = same token', 'Yes, with data set key'];
    case 'anonymised':
      return ['Within one export only', 'No'];
    case 'generalised':
      return ['n/a', pseudonymise ? 'Yes, with data set key' : 'No'];
    default:
      return ['n/a', 'n/a'];
  }
}

function columnRow(
  t: Treatment,
  name: string,
  outputs: string[] | undefined,
  extra: Partial<ReportColumnRow>,
): ReportColumnRow {
  const protection = protectionOf(t);
  const [linkable, reversible] = linkability(protection, t.shouldPseudonymize);
  return {
    name,
    sourceType: '',
    exportType: t.shouldImport ? t.targetType : '',
    protection,
    detail: isProtected(protection) ? protectionDetail(t) : '',
    outputs: t.shouldImport ? (outputs?.length ? outputs : [name]) : [],
    linkable,
    reversible,
    ...extra,
  };
}

function derivedRow(name: string, type: string, detail: string): ReportColumnRow {
  return {
    name,
    sourceType: '',
    exportType: type,
    protection: 'derived',
    detail,
    outputs: [name],
    linkable: 'n/a',
    reversible: 'n/a',
  };
}

// A non-empty text, or `fallback`.
const textOr = (v: unknown, fallback: string): string => (typeof v === 'string' && v ? v : fallback);

function periodRows(period: PeriodFilter | undefined): ReportColumnRow[] {
  if (!period || period.mode !== 'range') return [];
  const p = period;
  const name = (key: string, fallback: string) => textOr(p[key], fallback);
  const rows: ReportColumnRow[] = [];
  if (p.emitCoverageColumns) {
    rows.push(
      derivedRow(
        name('coverageStartName', 'coverage_start'),
        'date',
        'Added by period filter: range start, clamped to the period',
      ),
    );
    rows.push(
      derivedRow(
        name('coverageEndName', 'coverage_end'),
        'date',
        'Added by period filter: range end, clamped to the period',
      ),
    );
  }
  if (p.expandDaily) {
    rows.push(
      derivedRow(
        name('dayIndexName', 'day_index'),
        'integer',
        "Added by daily expansion: day number within the row's range",
      ),
    );
    rows.push(derivedRow(name('dayStartName', 'day_start'), 'datetime', 'Added by daily expansion: start of that day'));
    rows.push(derivedRow(name('dayEndName', 'day_end'), 'datetime', 'Added by daily expansion: end of that day'));
  }
  return rows;
}

function totalsOf(rows: ReportColumnRow[]): ReportTotals {
  const t: ReportTotals = {
    inSource: 0,
    exported: 0,
    notExported: 0,
    pseudonymised: 0,
    anonymised: 0,
    generalised: 0,
    asIs: 0,
    derived: 0,
  };
  for (const r of rows) {
    if (r.protection === 'derived') {
      t.derived++;
      continue;
    }
    t.inSource++;
    if (r.protection === 'not-exported') {
      t.notExported++;
      continue;
    }
    t.exported++;
    if (r.protection === 'as-is') t.asIs++;
    else t[r.protection]++;
  }
  return t;
}

export function totalsLine(t: ReportTotals, group: boolean): string {
  const counts = [
    t.pseudonymised ? `${formatCount(t.pseudonymised)} pseudonymised` : '',
    t.anonymised ? `${formatCount(t.anonymised)} anonymised` : '',
    t.generalised ? `${formatCount(t.generalised)} generalised` : '',
    `${formatCount(t.asIs)} as-is`,
  ].filter(Boolean);
  let line = `${formatCount(t.inSource)} columns ${group ? 'in shared schema' : 'in source'}. ${formatCount(t.exported)} exported (${counts.join(', ')})`;
  if (t.derived) line += `. ${plural(t.derived, 'derived column')} added`;
  return line + `. ${formatCount(t.notExported)} not exported.`;
}

// ---- filters ----

// The filters that hold for a source, or for a group (its own and its members' filters together).
function filtersSummary(...filters: (RowFilter | undefined)[]): string {
  const periods = filters.map((f) => f?.period).filter((p) => p && p.mode && p.mode !== 'none');
  const parts: string[] = [];
  if (periods.some((p) => p!.mode === 'range' && p!.expandDaily)) parts.push('Period (daily)');
  else if (periods.length) parts.push('Period');
  if (filters.some((f) => f?.enabled)) parts.push('Row filter');
  return parts.length ? parts.join(', ') : 'None';
}

function periodText(period: PeriodFilter | undefined): string {
  if (!period || period.mode === 'none' || !period.mode) return 'None';
  const p = period;
  const text = (key: string, fallback: string) => textOr(p[key], fallback);
  if (period.mode === 'single')
    return `Single date: ${text('dateColumn', '(no column chosen)')} within the period, rows with no date ${p.allowNull ? 'kept' : 'excluded'}`;
  if (period.mode !== 'range') return String(period.mode);
  const parts = [`Range: ${text('startColumn', '(no column)')} to ${text('endColumn', '(no column)')}`];
  parts.push(p.includeWip ? 'work-in-progress rows included' : 'work-in-progress rows excluded');
  if (p.emitCoverageColumns)
    parts.push(
      `coverage columns ${text('coverageStartName', 'coverage_start')} / ${text('coverageEndName', 'coverage_end')} added`,
    );
  if (p.expandDaily) {
    const days = [text('dayIndexName', 'day_index'), text('dayStartName', 'day_start'), text('dayEndName', 'day_end')];
    parts.push(
      `expanded to one row per day${p.clampDailyToPeriod ? ' within the period' : ''} (${days.join(', ')} added)`,
    );
  }
  return parts.join(', ');
}

const OPERATORS: Record<string, string> = {
  eq: 'is',
  neq: 'is not',
  contains: 'contains',
  notContains: 'does not contain',
  gt: 'is greater than',
  gte: 'is at least',
  lt: 'is less than',
  lte: 'is at most',
  in: 'is one of',
  notIn: 'is none of',
  isNull: 'is blank',
  isNotNull: 'is not blank',
};

// Column names compare without regard to case, as the database and file readers match them.
const protectedSet = (names: string[]) => new Set(names.map((n) => n.toLowerCase()));

function groupText(group: FilterGroup, protectedNames: Set<string>): string {
  const parts: string[] = [];
  for (const c of group.conditions ?? []) {
    let text = `${c.column} ${OPERATORS[c.operator] ?? c.operator}`;
    if (c.operator !== 'isNull' && c.operator !== 'isNotNull') {
      if (protectedNames.has(String(c.column).toLowerCase())) text += ' ' + WITHHELD;
      else if (c.operator === 'in' || c.operator === 'notIn') text += ' ' + (c.values ?? []).map(quoted).join(', ');
      else text += ' ' + quoted(c.value ?? '');
    }
    parts.push(text);
  }
  for (const g of group.groups ?? []) {
    const inner = groupText(g, protectedNames);
    if (!inner) continue;
    const many = (g.conditions?.length ?? 0) + (g.groups ?? []).filter((x) => groupText(x, protectedNames)).length > 1;
    parts.push(many ? `(${inner})` : inner);
  }
  return parts.join(group.logic === 'or' ? ' OR ' : ' AND ');
}

export function rowFilterText(filter: RowFilter | undefined, protectedNames: string[]): string {
  if (!filter?.enabled) return 'None';
  return (filter.root && groupText(filter.root, protectedSet(protectedNames))) || 'Enabled, no conditions';
}

// The query with every string and number literal replaced: a literal next to a protected column
// may be a patient identifier, and a query is not parsed here to tell which column it belongs to.
// Quoted names ([a b], "a b", `a b`) stay as they are.
export function withholdQueryLiterals(query: string): string {
  return query.replace(/\[[^\]]*\]|"[^"]*"|`[^`]*`|N?'(?:[^']|'')*'|(?<![\w$@#.])\d+(?:\.\d+)?(?![\w.])/g, (m) =>
    /^[["`]/.test(m) ? m : WITHHELD,
  );
}

// ---- sources ----

const SOURCE_TYPE_LABELS: Record<string, string> = {
  csv: 'CSV file',
  excel: 'Excel workbook',
  database: 'Database',
  json: 'JSON file',
};

const typeLabelOf = (type: string) => SOURCE_TYPE_LABELS[type] ?? type;

function databaseTypeName(dbType: string | undefined): string {
  const t = (dbType ?? '').toLowerCase();
  if (t === 'sqlserver' || t === 'mssql') return 'SQL Server';
  if (t === 'postgres' || t === 'postgresql') return 'PostgreSQL';
  if (t === 'mysql') return 'MySQL';
  return dbType ?? '';
}

const DATE_LOCALES: Record<string, string> = {
  uk: 'UK (dd/mm/yyyy)',
  dmy: 'UK (dd/mm/yyyy)',
  mdy: 'US (mm/dd/yyyy)',
  us_eastern: 'US (mm/dd/yyyy)',
  us_central: 'US (mm/dd/yyyy)',
  us_pacific: 'US (mm/dd/yyyy)',
  utc_iso: 'ISO (yyyy-mm-dd)',
  auto: 'Auto-detect',
};

const dateLocaleText = (locale: string | undefined) => (locale ? (DATE_LOCALES[locale] ?? locale) : DATE_LOCALES.uk);

function delimiterName(d: string | undefined): string {
  switch (d ?? ',') {
    case ',':
      return 'Comma';
    case '\t':
      return 'Tab';
    case ';':
      return 'Semicolon';
    case '|':
      return 'Pipe';
    default:
      return quoted(String(d));
  }
}

const given = (v: unknown) => v !== undefined && v !== null && v !== '';

function rangeText(c: ExcelSheetSettings): string {
  const parts: string[] = [];
  if (given(c.startRow)) parts.push(`from row ${c.startRow}`);
  if (given(c.endRow)) parts.push(`to row ${c.endRow}`);
  if (given(c.startColumn) || given(c.endColumn))
    parts.push(`columns ${c.startColumn || 'A'} to ${c.endColumn || 'last used'}`);
  if (!parts.length) return 'whole used range';
  return `${parts.join(', ')} (${c.rangeOrigin === 'a1' ? 'Excel numbering' : 'counted from the first non-empty cell'})`;
}

function sheetText(c: ExcelSheetSettings): string {
  if (c.sheetName) return c.sheetName;
  if (typeof c.sheetIndex === 'number') return `sheet ${c.sheetIndex + 1}`;
  return 'first sheet';
}

interface Described {
  typeLabel: string;
  location: string;
  facts: [string, string][];
}

function describeDatabase(src: DatabaseSource, connections: SqlConnection[], protectedNames: string[]): Described {
  const own = src.configuration;
  const saved = own.connectionId ? connections.find((c) => c.id === own.connectionId) : undefined;
  const pickValue = <K extends keyof SqlConnection & keyof typeof own>(k: K) =>
    saved && given(saved[k]) ? saved[k] : own[k];
  const host = pickValue('host');
  const port = pickValue('port');
  const database = pickValue('database');
  const typeName = databaseTypeName(pickValue('dbType'));
  const useConnectionString = !!pickValue('useConnectionString');
  const auth = pickValue('auth_method');
  const method = pickValue('connection_method');
  const trust = pickValue('trustServerCertificate');
  const sslMode = pickValue('sslMode');
  const schema = own.schema || saved?.schema;
  const facts: [string, string][] = [];
  if (saved) facts.push(['Connection', saved.name]);
  if (useConnectionString) facts.push(['Server', 'Connection string (contents withheld)']);
  else {
    const parts = [host || '(no server set)'];
    if (method === 'named_pipes') parts.push('named pipe');
    else if (given(port)) parts.push(`port ${port}`);
    if (typeName === 'SQL Server')
      parts.push(trust ? 'self-signed TLS certificate accepted' : 'TLS certificate validated');
    else if (sslMode) parts.push(`SSL mode ${sslMode}`);
    facts.push(['Server', parts.join(', ')]);
    facts.push(['Database', database || '(no database set)']);
  }
  const customQuery = !!own.useCustomQuery && typeof own.query === 'string' && own.query.trim() !== '';
  const table = own.tableName ? [schema, own.tableName].filter(Boolean).join('.') : '';
  if (customQuery) {
    const query = own.query!.trim();
    facts.push(['Query', protectedNames.length ? withholdQueryLiterals(query) : query]);
  } else facts.push(['Table', table ? `${table} (table read, no custom query)` : '(no table set)']);
  facts.push([
    'Authentication',
    auth === 'windows' || auth === 'integrated'
      ? 'Windows integrated (no credentials stored)'
      : auth === 'sql'
        ? 'SQL login (username and password withheld)'
        : 'Not recorded (credentials withheld)',
  ]);
  if (own.dateLocale) facts.push(['Date locale', dateLocaleText(own.dateLocale)]);
  const location = [
    useConnectionString ? 'connection string' : host || '?',
    database || '?',
    customQuery ? 'custom query' : table || '?',
  ].join(' / ');
  return { typeLabel: typeName ? `Database (${typeName})` : 'Database', location, facts };
}

function describeFile(src: Exclude<DataSource, DatabaseSource>): Described {
  const path = filePathOf(src);
  const facts: [string, string][] = [['File', path || '(no file set)']];
  if (src.type === 'excel') {
    facts.push(['Sheet', sheetText(src.configuration)]);
    facts.push(['Range', rangeText(src.configuration)]);
  } else if (src.type === 'csv') {
    const c = src.configuration;
    const parts = [
      `${delimiterName(c.delimiter)} delimited`,
      c.hasHeader === false ? 'no header row' : 'header row',
      c.encoding || 'UTF-8',
    ];
    if (c.quoteChar && c.quoteChar !== '"') parts.push(`quote character ${c.quoteChar}`);
    if (c.skipLines) parts.push(`${plural(Number(c.skipLines), 'line')} skipped`);
    facts.push(['Format', parts.join(', ')]);
  }
  facts.push(['Date locale', dateLocaleText(src.configuration.dateLocale)]);
  return { typeLabel: typeLabelOf(sourceTypeText(src)), location: fileNameOf(path), facts };
}

const statusText = (active: boolean) => (active ? 'Active, included in export' : 'Inactive, excluded from export');

async function sourceSection(src: DataSource, number: string, options: ReportOptions, fieldNames: FieldNameFn) {
  const c = src.configuration ?? {};
  const saved: ImportColumn[] = c.importConfiguration?.columns ?? [];
  const outputs = saved.length ? await fieldNames(saved.map((col) => columnOf(col.name, col))) : [];
  const rows = saved.map((col, i) =>
    columnRow(col, col.name, outputs[i], { renamedFrom: col.renamed_from ?? null, sourceType: col.originalType ?? '' }),
  );
  const protectedNames = rows.filter((r) => isProtected(r.protection)).map((r) => r.name);
  rows.push(...periodRows(c.filter?.period));
  const d = src.type === 'database' ? describeDatabase(src, options.connections, protectedNames) : describeFile(src);
  d.facts.push(['Status', statusText(src.isActive)]);
  d.facts.push(['Period filter', periodText(c.filter?.period)]);
  d.facts.push(['Row filter', rowFilterText(c.filter, protectedNames)]);
  const totals = totalsOf(rows);
  const section: ReportSection = {
    number,
    name: src.name,
    kind: 'source',
    typeLabel: d.typeLabel,
    intro: saved.length
      ? undefined
      : 'No column configuration has been saved for this source yet, so its columns are detected at export time and none are protected.',
    facts: d.facts,
    columns: rows,
    totals,
    totalsLine: totalsLine(totals, false),
  };
  const row = {
    name: src.name,
    typeLabel: d.typeLabel,
    location: d.location,
    columns: totals.inSource,
    exported: totals.exported,
    protected: totals.pseudonymised + totals.anonymised + totals.generalised,
    filters: filtersSummary(c.filter),
  };
  return { section, row };
}

type MemberFile = NonNullable<ReportOptions['memberFiles']>[string] | undefined;

// How the export fills the shared schema for one member: the columns it reads from the member's
// file (under another name: a rename), those it writes empty and those it fills with a constant.
// Without the file's column names, the columns its export would read count as mapped.
function mappingText(group: DataSourceGroup, member: DataSource, file: MemberFile): string {
  const parts: string[] = [];
  if (group.referenceSourceId === member.id) parts.push('Reference source');
  const schema = group.canonicalSchema ?? [];
  const known = file && !file.error ? file.columns : undefined;
  const sources = schema.map((col) => ({ col, from: memberColumnSource(group, member, col, known) }));
  const mapped = sources.filter((x) => x.from.kind === 'column');
  if (!file && !group.memberMappings?.[member.id]) return [...parts, 'not yet mapped'].join(', ');
  parts.push(`${mapped.length} of ${schema.length} mapped`);
  if (file?.error) parts.push(`not checked against the file, which could not be read (${file.error})`);
  const renames = sources
    .flatMap((x) => (x.from.kind === 'column' ? [[x.col.canonicalName, x.from.name]] : []))
    .filter(([canonical, physical]) => canonical !== physical)
    .map(([canonical, physical]) => `${canonical} read from ${physical}`);
  if (renames.length) parts.push(renames.join('; '));
  const missing = sources.filter((x) => x.from.kind === 'absent').map((x) => x.col.canonicalName);
  if (missing.length) parts.push('missing (exported empty): ' + missing.join(', '));
  const constants = sources.flatMap((x) =>
    x.from.kind === 'constant' ? [`${x.col.canonicalName} = ${quoted(x.from.value)}`] : [],
  );
  if (constants.length) parts.push('constant: ' + constants.join('; '));
  return parts.join(', ');
}

// The member's file columns its export does not write: those no column of the shared schema reads
// (as stored when the file's names are not known).
function unmappedColumns(group: DataSourceGroup, member: DataSource, file: MemberFile): string[] {
  if (!file || file.error) return group.memberMappings?.[member.id]?.unmappedPhysicalColumns ?? [];
  const read = new Set(
    group.canonicalSchema
      .filter((col) => col.shouldImport)
      .map((col) => memberColumnSource(group, member, col, file.columns))
      .flatMap((x) => (x.kind === 'column' ? [x.name] : [])),
  );
  return file.columns.filter((name) => !read.has(name));
}

// A member's protected columns under its own names: those it protects itself and those that read
// a protected column of the shared schema.
function memberProtectedNames(group: DataSourceGroup, member: DataSource, schema: CanonicalColumn[]): string[] {
  const own = (member.configuration?.importConfiguration?.columns ?? [])
    .filter((c) => c.shouldImport && (c.shouldPseudonymize || c.shouldAnonymize))
    .map((c) => c.name);
  const shared = schema
    .filter((c) => c.shouldImport && (c.shouldPseudonymize || c.shouldAnonymize))
    .map((c) => memberColumnSource(group, member, c))
    .flatMap((x) => (x.kind === 'column' ? [x.name] : []));
  return [...own, ...shared];
}

// The group's filter text beside each member's own (a row is written when it passes both).
function groupFilterText(
  group: DataSourceGroup,
  members: DataSource[],
  text: (filter: RowFilter | undefined, member: DataSource | null) => string,
  active: (filter: RowFilter | undefined) => boolean,
): string {
  const own = members.filter((m) => active(m.configuration?.filter));
  if (!own.length) return text(group.filter, null);
  const parts = own.map((m) => `${m.name}: ${text(m.configuration?.filter, m)}`);
  if (active(group.filter)) parts.unshift(`every member: ${text(group.filter, null)}`);
  return parts.join('; ');
}

function memberSheetAndRange(src: DataSource): string {
  if (src.type === 'excel') return `${sheetText(src.configuration)}, ${rangeText(src.configuration)}`;
  if (src.type === 'csv')
    return `${delimiterName(src.configuration.delimiter)} delimited, ${src.configuration.hasHeader === false ? 'no header row' : 'header row'}`;
  return '';
}

async function groupSection(
  group: DataSourceGroup,
  members: DataSource[],
  number: string,
  options: ReportOptions,
  fieldNames: FieldNameFn,
) {
  const now = options.now;
  const files = options.memberFiles ?? {};
  // Each column as the export protects it: the group's mapping and the members' own settings.
  const schema: CanonicalColumn[] = exportedGroupSchema(
    { ...group, canonicalSchema: group.canonicalSchema ?? [] },
    members,
  );
  const outputs = schema.length
    ? await fieldNames(schema.map((col) => columnOf(col.canonicalName, col, col.canonicalName)))
    : [];
  const rows = schema.map((col, i) => columnRow(col, col.canonicalName, outputs[i], { required: !!col.required }));
  const protectedNames = rows.filter((r) => isProtected(r.protection)).map((r) => r.name);
  if (group.sourceColumn?.enabled)
    rows.push(
      derivedRow(group.sourceColumn.columnName, 'string', 'Added by the group: which member each row came from'),
    );
  rows.push(...periodRows(group.filter?.period));
  const memberLabel = typeLabelOf(group.sourceType);
  const count = plural(members.length, 'member');
  const health = group.healthSummary;
  const facts: [string, string][] = [
    [
      'Status',
      'Active, ' +
        (health
          ? `schema health: ${health.alignedMembers} of ${health.totalMembers} members aligned (checked ${reportDateTime(health.analyzedAt ?? now) ?? reportDateTime(now)})`
          : 'schema health not yet checked'),
    ],
    [
      'Source column',
      group.sourceColumn?.enabled ? `${group.sourceColumn.columnName} names the member each row came from` : 'None',
    ],
    [
      'Period filter',
      groupFilterText(
        group,
        members,
        (f) => periodText(f?.period),
        (f) => !!f?.period && !!f.period.mode && f.period.mode !== 'none',
      ),
    ],
    [
      'Row filter',
      groupFilterText(
        group,
        members,
        (f, m) => rowFilterText(f, m ? memberProtectedNames(group, m, schema) : protectedNames),
        (f) => !!f?.enabled,
      ),
    ],
  ];
  const lowerLabel = SOURCE_TYPE_LABELS[group.sourceType] ? memberLabel.toLowerCase() : '';
  const intro =
    group.description ||
    `${members.length} ${lowerLabel}${lowerLabel ? ' ' : ''}${members.length === 1 ? 'source' : 'sources'} with similar layouts, mapped to one shared schema and exported as a single merged file.`;
  const totals = totalsOf(rows);
  const section: ReportSection = {
    number,
    name: group.name,
    kind: 'group',
    typeLabel: `Source group, ${memberLabel}, ${count}`,
    intro,
    facts,
    columns: rows,
    members: members.map((m) => ({
      name: m.name,
      file: fileNameOf(filePathOf(m)),
      sheetAndRange: memberSheetAndRange(m),
      label: group.sourceColumn?.labels?.[m.id] || m.name,
      mapping: mappingText(group, m, files[m.id]),
    })),
    unmapped: members
      .map((m) => ({ member: m.name, columns: unmappedColumns(group, m, files[m.id]) }))
      .filter((u) => u.columns.length > 0),
    totals,
    totalsLine: totalsLine(totals, true),
  };
  const row = {
    name: `${group.name} (group)`,
    typeLabel: `${memberLabel}, ${count}`,
    location: members.map((m) => fileNameOf(filePathOf(m))).join(', '),
    columns: totals.inSource,
    exported: totals.exported,
    protected: totals.pseudonymised + totals.anonymised + totals.generalised,
    filters: filtersSummary(group.filter, ...members.map((m) => m.configuration?.filter)),
  };
  return { section, row };
}

// ---- the report ----

function coverSources(ds: DataSet): string {
  const n = ds.dataSources.length;
  const groups = ds.dataSourceGroups ?? [];
  if (!groups.length) return formatCount(n);
  const ids = new Set(ds.dataSources.map((s) => s.id));
  const grouped = new Set(groups.flatMap((g) => g.memberSourceIds).filter((id) => ids.has(id)));
  return `${formatCount(n)} (${formatCount(n - grouped.size)} standalone, ${formatCount(grouped.size)} in ${plural(groups.length, 'group')})`;
}

export async function buildDataSetReport(
  ds: DataSet,
  options: ReportOptions,
  fieldNames: FieldNameFn,
): Promise<DataSetReportModel> {
  const groupOf = new Map<string, DataSourceGroup>();
  for (const g of ds.dataSourceGroups ?? []) for (const id of g.memberSourceIds ?? []) groupOf.set(id, g);
  const sections: ReportSection[] = [];
  const sourceRows: ReportSourceRow[] = [];
  const emittedGroups = new Set<string>();
  for (const src of ds.dataSources) {
    const group = groupOf.get(src.id);
    if (group && emittedGroups.has(group.id)) continue;
    const number = `2.${sections.length + 1}`;
    const built = group
      ? await groupSection(
          group,
          ds.dataSources.filter((s) => groupOf.get(s.id) === group),
          number,
          options,
          fieldNames,
        )
      : await sourceSection(src, number, options, fieldNames);
    if (group) emittedGroups.add(group.id);
    sections.push(built.section);
    sourceRows.push({ number: sections.length, ...built.row });
  }
  const register: ReportRegisterEntry[] = sections.flatMap((s) =>
    s.columns
      .filter((r) => isProtected(r.protection))
      .map((r) => ({
        source: s.kind === 'group' ? `${s.name} (group)` : s.name,
        column: r.name,
        protection: r.protection,
        detail: r.detail,
        linkable: r.linkable,
        reversible: r.reversible,
      })),
  );
  const totals = { ...totalsOf([]), sources: ds.dataSources.length };
  for (const s of sections) for (const k of Object.keys(s.totals) as (keyof ReportTotals)[]) totals[k] += s.totals[k];
  const generated = reportDateTime(options.now) ?? '?';
  return {
    cover: {
      client: options.clientId || ds.clientId || 'Not set',
      dataSet: ds.name,
      financialYear:
        formatFinancialYear(ds.financialYear).replace(/^FY /, '') +
        (ds.spansMultipleYears ? ' (period spans more than one financial year)' : ''),
      period: `${reportDate(ds.periodStart) ?? '?'} to ${reportDate(ds.periodEnd) ?? '?'}`,
      sources: coverSources(ds),
      configurationChanged: reportDateTime(ds.updatedAt) ?? 'Not recorded',
      generated: generated + (options.generatedBy ? ` by ${options.generatedBy}` : ''),
      application: `Tabulo${options.appVersion ? ` v${options.appVersion}` : ''}, pseudonymisation scheme v${PSEUDONYMISATION_SCHEME}`,
    },
    totals,
    sourceRows,
    register,
    sections,
    generatedOn: reportDate(options.now) ?? '?',
  };
}
