// Shared templates: one data set's configuration and the SQL connections it uses, written as a
// ".kwx-template.json" file into a team folder without any password, user name or connection
// string; reading such files back; and the merge that applies one to the local lists (the same
// rules give the summary shown before importing). No React.

import { getFinancialYear, spansMultipleFinancialYears } from '../../../lib/model/financialYear';
import type { DataSet, DataSource, SqlConnection } from '../../../lib/model/records';
import { signsInWithPassword } from '../../../lib/model/runPassword';
import { readConnection, readGroups } from '../../../lib/model/storedJson';
import {
  isPlainObject,
  isText,
  readSourceRecord,
  storedSettings,
  storedSource,
} from '../../../lib/model/storedSources';

export const TEMPLATE_EXTENSION = '.kwx-template.json';
const TEMPLATE_FORMAT_VERSION = 1;

type Json = Record<string, unknown>;

export interface DataSetTemplate {
  formatVersion: number;
  name: string;
  description?: unknown;
  exportedAt: string;
  appVersion?: unknown;
  payload: { dataSets: unknown[]; sqlConnections: unknown[] };
}

const SOURCE_KEYS = [
  'filePath',
  'connectionId',
  'host',
  'port',
  'database',
  'delimiter',
  'hasHeader',
  'encoding',
  'skipLines',
  'quoteChar',
  'escapeChar',
  'dateLocale',
  'dbType',
  'useConnectionString',
  'schema',
  'tableName',
  'query',
  'useCustomQuery',
  'sslMode',
  'trustServerCertificate',
  'connectionTimeout',
  'auth_method',
  'connection_method',
  'named_pipe_path',
  'sheetName',
  'sheetIndex',
  'startRow',
  'endRow',
  'startColumn',
  'endColumn',
  'rangeOrigin',
  'importConfiguration',
  'filter',
] as const;

const CONNECTION_KEYS = [
  'id',
  'name',
  'dbType',
  'host',
  'port',
  'database',
  'useConnectionString',
  'schema',
  'sslMode',
  'trustServerCertificate',
  'connectionTimeout',
  'auth_method',
  'connection_method',
  'named_pipe_path',
] as const;

// The secrets that stay on this machine: never written to a template, never taken from one.
const CREDENTIAL_KEYS = ['username', 'password', 'connectionString'] as const;

function pick(from: Json, keys: readonly string[]): Json {
  const out: Json = {};
  for (const k of keys) if (from[k] !== undefined) out[k] = from[k];
  return out;
}

const quoted = (name: string) => `"${name}"`;

// ---- saving ----

// Whether a filter group (as stored) holds a typed value in any of its conditions.
function groupHasValues(group: unknown): boolean {
  if (!isPlainObject(group)) return false;
  const filled = (v: unknown) => typeof v === 'string' && v.trim() !== '';
  const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
  return (
    list(group.conditions).some((c) => isPlainObject(c) && (filled(c.value) || list(c.values).some(filled))) ||
    list(group.groups).some(groupHasValues)
  );
}

// Why a template of `ds` may carry patient identifiers: custom queries and row filter values
// (examined whether or not the filter is enabled).
export function identifierWarnings(ds: DataSet): string[] {
  const warnings: string[] = [];
  for (const src of ds.dataSources) {
    const c = storedSettings(src);
    if (c.useCustomQuery && typeof c.query === 'string' && c.query.trim() !== '')
      warnings.push(`${quoted(src.name)} uses a custom SQL query, which may contain identifiers in its text.`);
    if (groupHasValues(isPlainObject(c.filter) ? c.filter.root : undefined))
      warnings.push(`${quoted(src.name)} has row filters whose values may contain identifiers.`);
  }
  return warnings;
}

function isoDate(ds: DataSet, which: 'periodStart' | 'periodEnd'): string {
  const value: unknown = ds[which];
  const date = value instanceof Date ? value : new Date(String(value));
  if (Number.isNaN(date.getTime()))
    throw new Error(
      `Cannot save template ${quoted(ds.name)}: ${which === 'periodStart' ? 'period start' : 'period end'} is not a valid date.`,
    );
  return date.toISOString();
}

function sourceEntry(src: DataSource): Json {
  return {
    id: src.id,
    name: src.name,
    type: storedSource(src).type,
    isActive: src.isActive,
    configuration: pick(storedSettings(src), SOURCE_KEYS),
  };
}

// The template of `ds` with the connections its sources use (in the order of `connections`).
// Group dates become ISO texts through JSON.
export function buildTemplate(
  ds: DataSet,
  connections: SqlConnection[],
  now: Date,
  appVersion: string | null,
): DataSetTemplate {
  const entry: Json = {
    id: ds.id,
    name: ds.name,
    description: ds.description,
    periodStart: isoDate(ds, 'periodStart'),
    periodEnd: isoDate(ds, 'periodEnd'),
    financialYear: ds.financialYear,
    spansMultipleYears: ds.spansMultipleYears,
    dataSources: ds.dataSources.map(sourceEntry),
    dataSourceGroups: JSON.parse(JSON.stringify(ds.dataSourceGroups ?? [])),
    clientId: ds.clientId,
    encryptedDataKey: ds.encryptedDataKey,
    encryptedDataKeyHistory: ds.encryptedDataKeyHistory,
  };
  const used = new Set(ds.dataSources.map((s) => storedSettings(s).connectionId).filter(Boolean));
  const template: DataSetTemplate = {
    formatVersion: TEMPLATE_FORMAT_VERSION,
    name: ds.name,
    exportedAt: now.toISOString(),
    payload: {
      dataSets: [entry],
      sqlConnections: connections.filter((c) => used.has(c.id)).map((c) => pick({ ...c }, CONNECTION_KEYS)),
    },
  };
  if (appVersion) template.appVersion = appVersion;
  return template;
}

// Key order as the file has it; absent values are left out by JSON.stringify.
export function templateText(t: DataSetTemplate): string {
  const ordered = {
    formatVersion: t.formatVersion,
    name: t.name,
    description: t.description,
    exportedAt: t.exportedAt,
    appVersion: t.appVersion,
    payload: t.payload,
  };
  return JSON.stringify(ordered, null, 2);
}

const slug = (text: string) =>
  text
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');

export function templateFileName(ds: { name: string; id: string }): string {
  let base = slug(ds.name) || slug(ds.id) || 'template';
  if (/^(con|prn|aux|nul|com[1-9]|lpt[1-9])$/i.test(base)) base = '_' + base;
  return base + TEMPLATE_EXTENSION;
}

export function templatePath(folder: string, fileName: string): string {
  const separator = folder.includes('\\') ? '\\' : '/';
  return folder.replace(/[\\/]+$/, '') + separator + fileName;
}

// ---- reading ----

type ParsedTemplate = { ok: true; template: DataSetTemplate } | { ok: false; error: string };

export function parseTemplate(text: string): ParsedTemplate {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch (e) {
    const message = e instanceof Error && e.message ? e.message : 'unreadable JSON';
    return { ok: false, error: 'Not a valid template file: ' + message };
  }
  if (value === null || typeof value !== 'object')
    return { ok: false, error: 'Not a valid template file: expected a JSON object' };
  const v: Json = isPlainObject(value) ? value : {};
  if (typeof v.formatVersion !== 'number') return { ok: false, error: 'Not a template file: missing formatVersion' };
  if (v.formatVersion > TEMPLATE_FORMAT_VERSION)
    return {
      ok: false,
      error: `This template was written by a newer version of the app (format ${v.formatVersion}, this app understands ${TEMPLATE_FORMAT_VERSION}). Update the app to open it.`,
    };
  const payload = v.payload;
  if (!isPlainObject(payload)) return { ok: false, error: 'Template is missing its payload' };
  if (!Array.isArray(payload.dataSets) || !Array.isArray(payload.sqlConnections))
    return { ok: false, error: 'Template payload must contain dataSets and sqlConnections arrays' };
  return {
    ok: true,
    template: {
      formatVersion: v.formatVersion,
      name: typeof v.name === 'string' ? v.name : 'Untitled template',
      description: v.description,
      exportedAt: typeof v.exportedAt === 'string' ? v.exportedAt : '',
      appVersion: v.appVersion,
      payload: { dataSets: payload.dataSets, sqlConnections: payload.sqlConnections },
    },
  };
}

export interface TemplateListing {
  name: string;
  path: string;
  modified_ms?: number | null;
  size_bytes?: number | null;
  template?: DataSetTemplate;
  error?: string;
}

export const newestFirst = (a: TemplateListing, b: TemplateListing) => (b.modified_ms ?? 0) - (a.modified_ms ?? 0);

// ---- merging ----

export interface TemplateMergeSummary {
  dataSetsAdded: string[];
  dataSetsUpdated: string[];
  connectionsAdded: string[];
  connectionsUpdated: string[];
  connectionsNeedingCredentials: string[];
  endpointChanges: { name: string; from: string; to: string }[];
  clientMismatches: { name: string; clientId: string }[];
}

interface TemplateMergeResult {
  dataSets: DataSet[];
  connections: SqlConnection[];
  summary: TemplateMergeSummary;
  // Connections whose credentials this machine must forget: the template points them at another server.
  droppedCredentials: string[];
}

interface EndpointFields {
  host?: unknown;
  port?: unknown;
  database?: unknown;
  connection_method?: unknown;
  named_pipe_path?: unknown;
}

function endpointText(c: EndpointFields): string {
  if (c.connection_method === 'named_pipes' && c.named_pipe_path) return 'pipe:' + String(c.named_pipe_path);
  let text = c.host ? String(c.host) : '(no host)';
  if (c.port !== undefined && c.port !== null && c.port !== '') text += ':' + String(c.port);
  if (c.database) text += '/' + String(c.database);
  return text;
}

const hasCredentials = (c: { username?: unknown; password?: unknown; connectionString?: unknown }) =>
  !!(c.username || c.password || c.connectionString);

function withoutCredentials<T extends Json>(record: T): T {
  const out = { ...record };
  for (const k of CREDENTIAL_KEYS) delete out[k];
  return out;
}

function asDate(value: unknown): Date {
  return value instanceof Date ? value : new Date(String(value));
}

function distinct(list: unknown[]): string[] {
  const out: string[] = [];
  for (const v of list) if (typeof v === 'string' && v !== '' && !out.includes(v)) out.push(v);
  return out;
}

// Applies `template` to the local lists. Credentials (user name, password, connection string) are
// never taken from a template; local ones are kept, except where the template points a connection
// or an inline database source at another server: there they are dropped, so that this machine's
// login is never sent to a server someone else chose.
export function mergeTemplate(
  template: DataSetTemplate,
  localDataSets: DataSet[],
  localConnections: SqlConnection[],
  clientId: string | null,
  now: Date,
): TemplateMergeResult {
  const summary: TemplateMergeSummary = {
    dataSetsAdded: [],
    dataSetsUpdated: [],
    connectionsAdded: [],
    connectionsUpdated: [],
    connectionsNeedingCredentials: [],
    endpointChanges: [],
    clientMismatches: [],
  };
  const droppedCredentials: string[] = [];
  const connections = mergeConnections(
    template.payload.sqlConnections,
    localConnections,
    now,
    summary,
    droppedCredentials,
  );

  const dataSets = [...localDataSets];
  for (const raw of template.payload.dataSets) {
    if (!isPlainObject(raw)) continue;
    const at = dataSets.findIndex((d) => d.id === raw.id);
    const local = at >= 0 ? dataSets[at] : undefined;
    const record = templateDataSet(raw, local, now, summary);
    if (local) {
      dataSets[at] = record;
      summary.dataSetsUpdated.push(record.name);
    } else {
      dataSets.push(record);
      summary.dataSetsAdded.push(record.name);
    }
    if (record.clientId && clientId && record.clientId !== clientId)
      summary.clientMismatches.push({ name: record.name, clientId: record.clientId });
  }
  return { dataSets, connections, summary, droppedCredentials };
}

// The template's connections over the local ones: a known one takes the template's settings and
// keeps its login unless it now points at another server; a new one comes without a login.
function mergeConnections(
  templateConnections: unknown[],
  localConnections: SqlConnection[],
  now: Date,
  summary: TemplateMergeSummary,
  droppedCredentials: string[],
): SqlConnection[] {
  const connections = [...localConnections];
  for (const raw of templateConnections) {
    if (!isPlainObject(raw)) continue;
    const entry = withoutCredentials(raw);
    const at = connections.findIndex((c) => c.id === entry.id);
    if (at >= 0) {
      const old = connections[at];
      const next = readConnection({ ...old, ...entry, updatedAt: now });
      if (!next) continue;
      summary.connectionsUpdated.push(next.name);
      const [from, to] = [endpointText(old), endpointText(next)];
      if (from !== to && hasCredentials(old)) {
        summary.endpointChanges.push({ name: next.name, from, to });
        next.username = '';
        next.password = '';
        delete next.connectionString;
        droppedCredentials.push(next.id);
      }
      connections[at] = next;
    } else {
      const added = readConnection({ ...entry, username: '', password: '', createdAt: now, updatedAt: now });
      if (!added) continue;
      connections.push(added);
      summary.connectionsAdded.push(added.name);
      if (signsInWithPassword(added)) summary.connectionsNeedingCredentials.push(added.name);
    }
  }
  return connections;
}

// One source of a template's data set: an inline database source keeps the local login only while
// it points at the same server.
function templateSource(s: Json, local: DataSet | undefined, now: Date, summary: TemplateMergeSummary): DataSource {
  const localSource = local?.dataSources.find((l) => l.id === s.id);
  const configuration = withoutCredentials(isPlainObject(s.configuration) ? s.configuration : {});
  if (localSource?.type === 'database') {
    const lc = localSource.configuration;
    const moved = !configuration.connectionId && hasCredentials(lc) && endpointText(lc) !== endpointText(configuration);
    if (moved)
      summary.endpointChanges.push({
        name: String(s.name),
        from: endpointText(lc),
        to: endpointText(configuration),
      });
    else for (const k of CREDENTIAL_KEYS) if (lc[k] !== undefined) configuration[k] = lc[k];
  }
  return readSourceRecord({
    id: String(s.id),
    name: String(s.name),
    type: s.type,
    isActive: s.isActive,
    configuration,
    createdAt: localSource?.createdAt ?? now,
    updatedAt: now,
  });
}

// A template's data set as it will be stored, over the local one of the same id if any: the data
// key's history keeps every key either side has used.
function templateDataSet(t: Json, local: DataSet | undefined, now: Date, summary: TemplateMergeSummary): DataSet {
  const periodStart = asDate(t.periodStart);
  const periodEnd = asDate(t.periodEnd);
  const sources = (Array.isArray(t.dataSources) ? t.dataSources : []).map((s: Json) =>
    templateSource(s, local, now, summary),
  );
  const templateKey = typeof t.encryptedDataKey === 'string' && t.encryptedDataKey ? t.encryptedDataKey : undefined;
  const history = distinct([
    ...(Array.isArray(t.encryptedDataKeyHistory) ? t.encryptedDataKeyHistory : []),
    ...(local?.encryptedDataKeyHistory ?? []),
    ...(templateKey && local?.encryptedDataKey && local.encryptedDataKey !== templateKey
      ? [local.encryptedDataKey]
      : []),
  ]);
  // The template's groups are read as stored ones are: one that cannot be read is kept apart,
  // with the reason, and shown on the data set page.
  const groups = readGroups(
    JSON.parse(JSON.stringify(Array.isArray(t.dataSourceGroups) ? t.dataSourceGroups : []), (key, v) =>
      ['createdAt', 'updatedAt', 'lastAnalyzedAt', 'analyzedAt'].includes(key) && typeof v === 'string'
        ? new Date(v)
        : v,
    ),
  );
  const record: DataSet = {
    id: String(t.id),
    name: String(t.name),
    description: isText(t.description) ? t.description : undefined,
    periodStart,
    periodEnd,
    financialYear: getFinancialYear(periodStart),
    spansMultipleYears: spansMultipleFinancialYears(periodStart, periodEnd),
    dataSources: sources,
    dataSourceGroups: groups.groups,
    clientId: isText(t.clientId) ? t.clientId : undefined,
    encryptedDataKey: templateKey ?? local?.encryptedDataKey,
    createdAt: local?.createdAt ?? now,
    updatedAt: now,
  };
  if (history.length) record.encryptedDataKeyHistory = history;
  if (groups.unreadable.length) record.unreadableGroups = groups.unreadable;
  return record;
}

export const nothingToImport = (s: TemplateMergeSummary) =>
  !s.dataSetsAdded.length && !s.dataSetsUpdated.length && !s.connectionsAdded.length && !s.connectionsUpdated.length;

// ---- custom queries ----

// A custom SQL query that a template brings: it runs with this machine's own credentials once
// imported, so the user reads it before anything is imported.
export interface TemplateQuery {
  dataSet: string;
  source: string;
  // The saved connection the source reads through (by name), or the server it names itself.
  connection: string | null;
  text: string;
  // Whether the source is set to read through its query (otherwise it reads its table, until
  // someone turns the query on).
  inUse: boolean;
}

// Characters that change how a text looks without being seen (controls other than line breaks and
// tabs, direction marks, zero-width and other format characters) shown as their code point, so
// that the text the user reads is the text that runs.
const visibleText = (text: string) =>
  text.replace(/[\p{Cc}\p{Cf}\u2028\u2029]/gu, (ch) =>
    ch === '\n' || ch === '\t' || ch === '\r'
      ? ch
      : `⟨U+${ch.codePointAt(0)!.toString(16).toUpperCase().padStart(4, '0')}⟩`,
  );

const objects = (v: unknown): Json[] => (Array.isArray(v) ? v.filter(isPlainObject) : []);

// Every query the template's sources carry: any `query` value other than an absent, null or blank
// text is listed, whether or not the source has it turned on, and whatever its type.
export function templateQueries(template: DataSetTemplate): TemplateQuery[] {
  const connectionNames = new Map<unknown, string>();
  for (const c of objects(template.payload.sqlConnections)) connectionNames.set(c.id, String(c.name ?? c.id));
  const out: TemplateQuery[] = [];
  for (const ds of objects(template.payload.dataSets))
    for (const src of objects(ds.dataSources)) {
      const c = isPlainObject(src.configuration) ? src.configuration : {};
      const q = c.query;
      if (q === undefined || q === null || (typeof q === 'string' && q.trim() === '')) continue;
      const connection =
        c.connectionId !== undefined
          ? (connectionNames.get(c.connectionId) ?? String(c.connectionId))
          : c.host
            ? endpointText(c)
            : null;
      out.push({
        dataSet: String(ds.name ?? ds.id),
        source: String(src.name ?? src.id),
        connection,
        text: visibleText(typeof q === 'string' ? q : JSON.stringify(q)),
        inUse: c.useCustomQuery === true,
      });
    }
  return out;
}
