// Reading and writing the stored lists: JSON text whose date members become Date values again on
// reading, each record's own fields checked, each data source read into its kind, and secrets
// removed on writing. No React.
//
// A record's own fields are read as a source's are: a field every record has always holds a value
// of its type (another kind of value is read as that type: a text, a date, a number; a missing
// one as the empty value), a field a record may lack is left out when it holds another kind of
// value, and fields no page knows ride along unread. A group is one whole: one whose fields do not
// fit is left out, as is a list entry that is no record.

import type { DataSet, DataSource, DataSourceGroup, SqlConnection } from './records';
import { getFinancialYear } from './financialYear';
import { scrubSecrets } from './secrets';
import { dateOf, isFlag, isNumber, isPlainObject, isText, readSource, storedSource, textOf, type Check, type Table } from './storedSources';

const DATA_SET_DATES = new Set(['periodStart', 'periodEnd', 'createdAt', 'updatedAt', 'lastAnalyzedAt', 'analyzedAt']);
const CONNECTION_DATES = new Set(['lastTestedAt', 'createdAt', 'updatedAt']);

function parseList(text: string, dates: Set<string>, keepEmpty: boolean): unknown[] {
  const value: unknown = JSON.parse(text, (key, v) =>
    dates.has(key) && typeof v === 'string' && (keepEmpty || v !== '') ? new Date(v) : v,
  );
  if (!Array.isArray(value)) throw new Error('the stored value is not a list');
  return value;
}

const optional = <T,>(v: unknown, is: (v: unknown) => v is T): T | undefined => (is(v) ? v : undefined);
const isDate = (v: unknown): v is Date => v instanceof Date;
const isTextList = (v: unknown): v is string[] => Array.isArray(v) && v.every(isText);
const isRecordList: Check = (v) => Array.isArray(v) && v.every(isPlainObject);
const isRecordOfRecords: Check = (v) => isPlainObject(v) && Object.values(v).every(isPlainObject);
// A number, or a text that reads as one; 0 for anything else.
const numberOf = (v: unknown): number => (isNumber(v) ? v : isText(v) && v.trim() !== '' && Number.isFinite(Number(v)) ? Number(v) : 0);

// Every field of a group with the check of its value; the optional ones may be absent.
const GROUP: Table<DataSourceGroup> = {
  id: isText,
  name: isText,
  description: isText,
  sourceType: isText,
  memberSourceIds: isTextList,
  referenceSourceId: isText,
  canonicalSchema: isRecordList,
  memberMappings: isRecordOfRecords,
  sourceColumn: isPlainObject,
  filter: isPlainObject,
  healthSummary: isPlainObject,
  createdAt: isDate,
  updatedAt: isDate,
};
const GROUP_OPTIONAL = new Set(['description', 'referenceSourceId', 'filter', 'healthSummary']);

const isGroup = (v: unknown): v is DataSourceGroup =>
  isPlainObject(v) &&
  Object.entries<Check>(GROUP).every(([key, check]) => (v[key] === undefined && GROUP_OPTIONAL.has(key)) || check(v[key]));

// The sources of a stored data set, each read into its kind; an entry that is no record (which
// no page writes) is left out.
export function readSources(list: unknown): DataSource[] {
  return (Array.isArray(list) ? list : []).map(readSource).filter((s): s is DataSource => s !== null);
}

export function readDataSet(raw: Record<string, unknown>): DataSet {
  const periodStart = dateOf(raw.periodStart);
  return {
    ...raw,
    id: textOf(raw.id),
    name: textOf(raw.name),
    description: optional(raw.description, isText),
    periodStart,
    periodEnd: dateOf(raw.periodEnd),
    // A year that is no number is that of the period's start, as a new data set's is.
    financialYear: isNumber(raw.financialYear) ? raw.financialYear : getFinancialYear(periodStart),
    spansMultipleYears: Boolean(raw.spansMultipleYears),
    dataSources: readSources(raw.dataSources),
    dataSourceGroups: Array.isArray(raw.dataSourceGroups) ? raw.dataSourceGroups.filter(isGroup) : undefined,
    clientId: optional(raw.clientId, isText),
    encryptedDataKey: optional(raw.encryptedDataKey, isText),
    encryptedDataKeyHistory: optional(raw.encryptedDataKeyHistory, isTextList),
    createdAt: dateOf(raw.createdAt),
    updatedAt: dateOf(raw.updatedAt),
  };
}

export function readConnection(raw: Record<string, unknown>): SqlConnection {
  return {
    ...raw,
    id: textOf(raw.id),
    name: textOf(raw.name),
    dbType: textOf(raw.dbType),
    host: textOf(raw.host),
    port: numberOf(raw.port),
    database: textOf(raw.database),
    username: textOf(raw.username),
    password: textOf(raw.password),
    useConnectionString: Boolean(raw.useConnectionString),
    connectionString: optional(raw.connectionString, isText),
    schema: optional(raw.schema, isText),
    sslMode: optional(raw.sslMode, isText),
    trustServerCertificate: optional(raw.trustServerCertificate, isFlag),
    connectionTimeout: numberOf(raw.connectionTimeout),
    auth_method: textOf(raw.auth_method),
    connection_method: textOf(raw.connection_method),
    named_pipe_path: optional(raw.named_pipe_path, isText),
    lastTestedAt: optional(raw.lastTestedAt, isDate),
    lastTestSuccess: optional(raw.lastTestSuccess, isFlag),
    createdAt: dateOf(raw.createdAt),
    updatedAt: dateOf(raw.updatedAt),
  };
}

// The stored data sets; an entry that is no record is left out.
export const parseDataSets = (text: string): DataSet[] => parseList(text, DATA_SET_DATES, true).filter(isPlainObject).map(readDataSet);

// The stored connections; an entry that is no record is left out.
export const parseConnections = (text: string): SqlConnection[] => parseList(text, CONNECTION_DATES, false).filter(isPlainObject).map(readConnection);

// The data sets as stored: every source in its stored form, its settings without secrets.
// `changed` tells whether any secret had to be removed.
export function storedDataSets(list: DataSet[]): { stored: unknown[]; changed: boolean } {
  let changed = false;
  const stored = list.map((ds) => ({
    ...ds,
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
