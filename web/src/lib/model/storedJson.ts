// Reading and writing the stored lists: JSON text whose date members become Date values again on
// reading, each record's own fields checked, each data source read into its kind, and secrets
// removed on writing. No React.
//
// A record's own fields are read as a source's settings are: a field that holds a value of another
// kind than it takes is read as that kind where every record has the field (a text, a number, a
// flag, a date), and left out where a record may lack it; a field that is absent or the empty text
// is kept as stored, and fields no page knows ride along unread. A group is one whole: one that
// lacks a field every group has, or holds a field of another kind, cannot be read; it is kept as
// stored, apart from the others, with the reason (nothing stored is lost). A list entry that is
// no record is left out.

import type { DataSet, DataSource, DataSourceGroup, SqlConnection, UnreadableGroup } from './records';
import { scrubSecrets } from './secrets';
import {
  dateOf,
  isFlag,
  isNumber,
  isPlainObject,
  isText,
  readSource,
  storedSource,
  textOf,
  type Check,
} from './storedSources';

const DATA_SET_DATES = new Set(['periodStart', 'periodEnd', 'createdAt', 'updatedAt', 'lastAnalyzedAt', 'analyzedAt']);
const CONNECTION_DATES = new Set(['lastTestedAt', 'createdAt', 'updatedAt']);

function parseList(text: string, dates: Set<string>, keepEmpty: boolean): unknown[] {
  const value: unknown = JSON.parse(text, (key, v) =>
    dates.has(key) && typeof v === 'string' && (keepEmpty || v !== '') ? new Date(v) : v,
  );
  if (!Array.isArray(value)) throw new Error('the stored value is not a list');
  return value;
}

const isDate = (v: unknown): v is Date => v instanceof Date;
const isTextList = (v: unknown): v is string[] => Array.isArray(v) && v.every(isText);
const isRecordList: Check = (v) => Array.isArray(v) && v.every(isPlainObject);
const isRecordOfRecords: Check = (v) => isPlainObject(v) && Object.values(v).every(isPlainObject);
// A number, or a text that reads as one; 0 for anything else.
const numberOf = (v: unknown): number =>
  isNumber(v) ? v : isText(v) && v.trim() !== '' && Number.isFinite(Number(v)) ? Number(v) : 0;

// How a field is read: its check, and for a field every record has, what a value of another kind
// is read as (a field without one is left out); a group lacking a `required` field is unreadable.
interface Field {
  is: Check;
  as?: (v: unknown) => unknown;
  required?: boolean;
}
export type Fields<T> = { readonly [K in keyof Required<T>]: Field };

export const TEXT: Field = { is: isText, as: textOf };
export const NUMBER: Field = { is: isNumber, as: numberOf };
export const FLAG: Field = { is: isFlag, as: Boolean };
const DATE: Field = { is: isDate, as: dateOf };
export const maybe = (is: Check): Field => ({ is });
const need = (is: Check): Field => ({ is, required: true });

const DATA_SET: Fields<DataSet> = {
  id: TEXT,
  name: TEXT,
  description: maybe(isText),
  periodStart: DATE,
  periodEnd: DATE,
  financialYear: NUMBER,
  spansMultipleYears: FLAG,
  dataSources: maybe(Array.isArray),
  dataSourceGroups: maybe(Array.isArray),
  // Made on reading from `dataSourceGroups`; never stored as such.
  unreadableGroups: maybe(Array.isArray),
  clientId: maybe(isText),
  encryptedDataKey: maybe(isText),
  encryptedDataKeyHistory: maybe(isTextList),
  createdAt: DATE,
  updatedAt: DATE,
};

const GROUP: Fields<DataSourceGroup> = {
  id: need(isText),
  name: need(isText),
  description: maybe(isText),
  sourceType: need(isText),
  memberSourceIds: need(isTextList),
  referenceSourceId: maybe(isText),
  canonicalSchema: need(isRecordList),
  memberMappings: need(isRecordOfRecords),
  sourceColumn: need(isPlainObject),
  filter: maybe(isPlainObject),
  healthSummary: maybe(isPlainObject),
  createdAt: need(isDate),
  updatedAt: need(isDate),
};

const CONNECTION: Fields<SqlConnection> = {
  id: TEXT,
  name: TEXT,
  dbType: TEXT,
  host: TEXT,
  port: NUMBER,
  database: TEXT,
  username: TEXT,
  password: TEXT,
  useConnectionString: FLAG,
  connectionString: maybe(isText),
  schema: maybe(isText),
  sslMode: maybe(isText),
  trustServerCertificate: maybe(isFlag),
  connectionTimeout: NUMBER,
  auth_method: TEXT,
  connection_method: TEXT,
  named_pipe_path: maybe(isText),
  lastTestedAt: maybe(isDate),
  lastTestSuccess: maybe(isFlag),
  createdAt: DATE,
  updatedAt: DATE,
};

const given = (v: unknown) => v !== undefined && v !== '';

// Whether every field of the table that `record` gives holds a value of its kind.
const fits = <T>(record: Record<string, unknown>, table: Fields<T>): record is Record<string, unknown> & T =>
  Object.entries<Field>(table).every(([key, f]) => !given(record[key]) || f.is(record[key]));

// The record with each field of another kind read as its kind or left out.
function readFields<T>(raw: Record<string, unknown>, table: Fields<T>): Record<string, unknown> {
  const out = { ...raw };
  for (const [key, f] of Object.entries<Field>(table)) {
    const v = out[key];
    if (!given(v) || f.is(v)) continue;
    if (f.as) out[key] = f.as(v);
    else delete out[key];
  }
  return out;
}

// A stored record with each field read as its kind (null only for one that cannot be).
export function readRecord<T>(raw: Record<string, unknown>, table: Fields<T>): (Record<string, unknown> & T) | null {
  const read = readFields(raw, table);
  return fits(read, table) ? read : null;
}

// Why a stored group cannot be read (the first field at fault), or null when it can.
function groupProblem(raw: Record<string, unknown>): string | null {
  for (const [key, f] of Object.entries<Field>(GROUP)) {
    const v = raw[key];
    const missing = v === undefined || v === null;
    if (f.required && missing) return `it has no "${key}"`;
    if ((f.required ? !missing : given(v)) && !f.is(v)) return `"${key}" holds a value of another kind than it takes`;
  }
  return null;
}

const isReadableGroup = (raw: Record<string, unknown>): raw is Record<string, unknown> & DataSourceGroup =>
  groupProblem(raw) === null;

// The groups of a stored list (dates already read), each readable one as it is and the others
// kept as stored with the reason; an entry that is no record is left out.
export function readGroups(list: unknown[]): { groups: DataSourceGroup[]; unreadable: UnreadableGroup[] } {
  const groups: DataSourceGroup[] = [];
  const unreadable: UnreadableGroup[] = [];
  for (const raw of list.filter(isPlainObject)) {
    if (isReadableGroup(raw)) groups.push(raw);
    else unreadable.push({ stored: raw, problem: groupProblem(raw)! });
  }
  return { groups, unreadable };
}

// What the page says of a group that cannot be read.
export function unreadableGroupText(u: UnreadableGroup): string {
  const name = textOf(u.stored.name) || textOf(u.stored.id);
  return `${name ? `The group "${name}"` : 'A group'} cannot be read: ${u.problem}. It is kept as stored; its members count as ungrouped sources, and it is left out of exports and reports.`;
}

// The sources of a stored data set, each read into its kind; an entry that is no record (which
// no page writes) is left out.
function readSources(list: unknown): DataSource[] {
  return (Array.isArray(list) ? list : []).map(readSource).filter((s): s is DataSource => s !== null);
}

// The stored data sets; an entry that is no record is left out.
export function parseDataSets(text: string): DataSet[] {
  return parseList(text, DATA_SET_DATES, true)
    .filter(isPlainObject)
    .map((raw) => {
      const { unreadableGroups: _made, ...read } = readFields(raw, DATA_SET);
      const stored = read.dataSourceGroups;
      if (!Array.isArray(stored)) return { ...read, dataSources: readSources(raw.dataSources) };
      const { groups, unreadable } = readGroups(stored);
      return {
        ...read,
        dataSources: readSources(raw.dataSources),
        dataSourceGroups: groups,
        ...(unreadable.length ? { unreadableGroups: unreadable } : {}),
      };
    })
    .filter((d): d is Record<string, unknown> & DataSet => fits(d, DATA_SET));
}

// A connection record with each field read as its kind (null only for one that cannot be).
export const readConnection = (raw: Record<string, unknown>): SqlConnection | null => readRecord(raw, CONNECTION);

// The stored connections; an entry that is no record is left out.
export function parseConnections(text: string): SqlConnection[] {
  return parseList(text, CONNECTION_DATES, false)
    .filter(isPlainObject)
    .map(readConnection)
    .filter((c) => c !== null);
}

// The data sets as stored: every source in its stored form, its settings without secrets, and
// the groups that cannot be read written back as they were read, after the others. `changed`
// tells whether any secret had to be removed.
export function storedDataSets(list: DataSet[]): { stored: unknown[]; changed: boolean } {
  let changed = false;
  const stored = list.map(({ unreadableGroups, ...ds }) => ({
    ...ds,
    ...(unreadableGroups?.length
      ? { dataSourceGroups: [...(ds.dataSourceGroups ?? []), ...unreadableGroups.map((u) => u.stored)] }
      : {}),
    dataSources: ds.dataSources.map((src) => {
      const out = storedSource(src);
      if (!isPlainObject(out.configuration)) return out;
      const clean = scrubSecrets(out.configuration);
      changed ||= clean.changed;
      return clean.changed ? { ...out, configuration: clean.stored } : out;
    }),
  }));
  return { stored, changed };
}

export function storedConnections(list: SqlConnection[]): { stored: SqlConnection[]; changed: boolean } {
  let changed = false;
  const stored = list.map((c) => {
    const clean = scrubSecrets(c);
    changed ||= clean.changed;
    // Every stored password is the empty text, also for a record that never had one.
    return { ...clean.stored, password: '' };
  });
  return { stored, changed };
}
