// Database sources as the editor and the wizard build them: table entries from a table list, the
// pending sources of the ticked tables, the configuration saved by the editor in linked and inline
// mode, and what the column panel configures from a preview's rows. No React.

import type {
  DatabaseSource,
  DatabaseSourceSettings,
  ImportConfiguration,
  SqlConnection,
} from '../../../lib/model/records';
import type { RowFilter } from '../../../lib/model/rowFilter';
import type { PreviewColumn, PreviewRow } from '../../columns/utils/columnConfig';
import type { ExtractionResult } from '../../preview/components/extraction';
import { exactRowTotal, withRowTotal, type RowTotal } from '../../preview/utils/rowTotals';
import { initialFormValues, testProblem } from '../../connections/utils/connectionForm';

export interface TableEntry {
  name: string;
  schema?: string | null;
  tableType?: string | null;
  rowCount?: number | null;
  selected: boolean;
}

interface TableListItem {
  name: string;
  schema?: string | null;
  table_type?: string | null;
  row_count?: number | null;
}

// Entries of a fresh table list; a table ticked before stays ticked.
export function tableEntries(tables: TableListItem[], before: TableEntry[]): TableEntry[] {
  const ticked = new Map(before.map((e) => [e.name, e.selected]));
  return tables.map((t) => ({
    name: t.name,
    schema: t.schema ?? null,
    tableType: t.table_type ?? null,
    rowCount: t.row_count ?? null,
    selected: ticked.get(t.name) ?? false,
  }));
}

// Ticks or unticks every entry of that name.
export const toggleTable = (entries: TableEntry[], name: string, selected: boolean) =>
  entries.map((e) => (e.name === name ? { ...e, selected } : e));

function pendingSource(connection: SqlConnection, entry: TableEntry, now: Date): DatabaseSource {
  const configuration: DatabaseSourceSettings = {
    connectionId: connection.id,
    tableName: entry.name,
    useCustomQuery: false,
  };
  if (entry.schema) configuration.schema = entry.schema;
  return {
    id: '',
    name: `${connection.name || 'Database'} - ${entry.name}`,
    type: 'database',
    isActive: true,
    configuration,
    createdAt: now,
    updatedAt: now,
  };
}

// One pending source per ticked table name, reusing the pending source of the same table.
export function pendingSources(
  connection: SqlConnection,
  entries: TableEntry[],
  pending: DatabaseSource[],
  now: Date,
): DatabaseSource[] {
  const out: DatabaseSource[] = [];
  const seen = new Set<string>();
  for (const e of entries) {
    if (!e.selected || seen.has(e.name)) continue;
    seen.add(e.name);
    out.push(pending.find((p) => p.configuration.tableName === e.name) ?? pendingSource(connection, e, now));
  }
  return out;
}

export interface InlineFields {
  dbType: string;
  host: string;
  port: number;
  database: string;
  username: string;
  password: string;
  connectionString: string;
  useConnectionString: boolean;
  schema: string;
  sslMode: string;
  connectionTimeout: number;
  auth_method: string;
  connection_method: string;
  named_pipe_path: string;
}

export function inlineFieldsOf(c: DatabaseSourceSettings): InlineFields {
  return {
    dbType: c.dbType || 'postgresql',
    host: c.host ?? 'localhost',
    port: c.port ?? 5432,
    database: c.database ?? '',
    username: c.username ?? '',
    password: c.password ?? '',
    connectionString: c.connectionString ?? '',
    useConnectionString: c.useConnectionString ?? false,
    schema: c.schema ?? 'public',
    sslMode: c.sslMode ?? 'prefer',
    connectionTimeout: c.connectionTimeout ?? 30,
    auth_method: c.auth_method ?? 'sql',
    connection_method: c.connection_method ?? 'tcp',
    named_pipe_path: c.named_pipe_path ?? '',
  };
}

interface TableFields {
  tableName: string;
  // The schema of a table chosen from a table list (linked sources only).
  tableSchema?: string | null;
  query: string;
  useCustomQuery: boolean;
}

interface Extras {
  importConfiguration?: ImportConfiguration | null;
  filter?: RowFilter | null;
}

// The configuration the editor saves: linked (with the table's schema kept) or inline.
export function databaseConfiguration(
  linkedId: string | null,
  inline: InlineFields,
  t: TableFields,
  x: Extras,
): DatabaseSourceSettings {
  const config: DatabaseSourceSettings = linkedId ? { connectionId: linkedId } : { ...inline };
  if (linkedId && t.tableSchema) config.schema = t.tableSchema;
  config.tableName = t.tableName;
  config.query = t.query;
  config.useCustomQuery = t.useCustomQuery;
  if (x.importConfiguration?.columns?.length) config.importConfiguration = x.importConfiguration;
  if (x.filter) config.filter = x.filter;
  return config;
}

// Why the settings a source keeps itself cannot be tested yet, or null: what the connection form
// says of the same settings (a SQLite file needs its path, no host, user name or password).
export const inlineConnectionProblem = (f: InlineFields): string | null =>
  testProblem({ ...initialFormValues(), ...f });

// What the column panel configures from a preview of `rows` read with `columns` (every one), or
// null where there is none; `total` is the row total counted, if any.
export function databaseExtraction(
  source: DatabaseSource,
  columns: PreviewColumn[],
  rows: PreviewRow[],
  total: RowTotal | null | undefined,
): ExtractionResult | null {
  if (!columns.length) return null;
  return {
    columns: columns.map((c) => ({
      ...c,
      type: c.type || 'string',
      nullable: c.nullable ?? false,
      isPrimaryKey: false,
    })),
    previewData: rows,
    sourceInfo: source,
    extractedAt: new Date(),
    ...withRowTotal(total ?? exactRowTotal(rows.length, false), rows.length),
  };
}
