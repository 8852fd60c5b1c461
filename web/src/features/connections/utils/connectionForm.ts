// The SQL connection form as data: its fields and their start values, what choosing a database
// type does to the port, the checks before a test and before saving, and the record it saves.
// Any edit after a test forgets the test's result, so only tested settings can be saved. No React.

import type { SqlConnection, SqlConnectionFields } from '../../../lib/model/records';
import { formTestConfig, type DatabaseConfig } from '../../../lib/model/databaseConfig';

// Every field of a saved connection that the form edits, the optional ones as texts and flags.
type Plain =
  | 'name'
  | 'dbType'
  | 'host'
  | 'port'
  | 'database'
  | 'username'
  | 'password'
  | 'useConnectionString'
  | 'connectionTimeout'
  | 'auth_method'
  | 'connection_method';
type Optional = 'connectionString' | 'schema' | 'sslMode' | 'trustServerCertificate' | 'named_pipe_path';
export type ConnectionFormValues = Pick<SqlConnection, Plain> & { [K in Optional]-?: NonNullable<SqlConnection[K]> };

export interface ConnectionTestResult {
  success: boolean;
  message: string;
  error_details?: string | null;
  connection_time_ms: number;
}

export const DB_TYPES = [
  { value: 'postgresql', label: 'PostgreSQL' },
  { value: 'mysql', label: 'MySQL' },
  { value: 'sqlserver', label: 'SQL Server' },
  { value: 'oracle', label: 'Oracle' },
  { value: 'sqlite', label: 'SQLite' },
];

export const SSL_MODES = [
  { value: 'disable', label: 'Disable' },
  { value: 'prefer', label: 'Prefer' },
  { value: 'require', label: 'Require' },
];

export const AUTH_METHODS = [
  { value: 'sql', label: 'SQL Server Authentication' },
  { value: 'windows', label: 'Windows Authentication' },
  { value: 'integrated', label: 'Integrated Security' },
];

export const CONNECTION_METHODS = [
  { value: 'tcp', label: 'TCP/IP' },
  { value: 'named_pipes', label: 'Named Pipes' },
];

const DEFAULT_PORTS: Record<string, number> = {
  postgresql: 5432,
  mysql: 3306,
  sqlserver: 1433,
  oracle: 1521,
  sqlite: 0,
};
export const defaultPortFor = (dbType: string) => DEFAULT_PORTS[dbType] ?? 5432;

const orDefault = <T>(v: T | undefined | null | '', d: T): T => (v === undefined || v === null || v === '' ? d : v);

export function initialFormValues(c?: SqlConnection | null): ConnectionFormValues {
  return {
    name: orDefault(c?.name, ''),
    dbType: orDefault(c?.dbType, 'sqlserver'),
    host: orDefault(c?.host, 'localhost'),
    port: c?.port ? c.port : 1433,
    database: orDefault(c?.database, ''),
    username: orDefault(c?.username, ''),
    password: orDefault(c?.password, ''),
    useConnectionString: c?.useConnectionString ?? false,
    connectionString: orDefault(c?.connectionString, ''),
    schema: orDefault(c?.schema, ''),
    sslMode: orDefault(c?.sslMode, 'prefer'),
    trustServerCertificate: c?.trustServerCertificate ?? false,
    connectionTimeout: orDefault(c?.connectionTimeout, 30),
    auth_method: orDefault(c?.auth_method, 'sql'),
    connection_method: orDefault(c?.connection_method, 'tcp'),
    named_pipe_path: orDefault(c?.named_pipe_path, ''),
  };
}

// A typed whole number other than 0, else the fallback.
export function readWholeNumber(text: string, fallback: number): number {
  const n = Number.parseInt(text, 10);
  return Number.isFinite(n) && n !== 0 ? n : fallback;
}

export interface FormState {
  values: ConnectionFormValues;
  test: ConnectionTestResult | null;
}

type FormAction =
  | { type: 'edit'; changes: Partial<ConnectionFormValues> }
  | { type: 'chooseType'; dbType: string }
  | { type: 'testStarted' }
  | { type: 'tested'; result: ConnectionTestResult };

export function formReducer(state: FormState, action: FormAction): FormState {
  switch (action.type) {
    case 'edit': {
      const changed = Object.entries(action.changes).some(
        ([k, v]) => state.values[k as keyof ConnectionFormValues] !== v,
      );
      if (!changed) return state;
      return { values: { ...state.values, ...action.changes }, test: null };
    }
    case 'chooseType':
      return formReducer(state, {
        type: 'edit',
        changes: { dbType: action.dbType, port: defaultPortFor(action.dbType) },
      });
    case 'testStarted':
      return { ...state, test: null };
    case 'tested':
      return { ...state, test: action.result };
  }
}

// The fields an engine reads (the native connection record names them per engine): the form shows
// only these, and tests and saves the others blank.
interface EngineFields {
  connectionString: boolean; // "Use connection string"
  server: boolean; // host and port (SQL Server: or a named pipe)
  file: boolean; // the database is a file, chosen with the file picker
  windowsLogin: boolean; // authentication and connection method
  credentials: boolean; // user name and password
  schema: string | null; // the schema field's hint; none where the engine takes no schema here
  sslMode: boolean;
  timeout: boolean;
  trustCertificate: boolean;
}

const SERVER: EngineFields = {
  connectionString: true,
  server: true,
  file: false,
  windowsLogin: false,
  credentials: true,
  schema: null,
  sslMode: false,
  timeout: true,
  trustCertificate: false,
};

export function engineFields(dbType: string): EngineFields {
  switch (dbType) {
    case 'sqlite':
      return { ...SERVER, connectionString: false, server: false, file: true, credentials: false, timeout: false };
    case 'sqlserver':
      return {
        ...SERVER,
        connectionString: false,
        windowsLogin: true,
        schema: 'dbo',
        sslMode: true,
        trustCertificate: true,
      };
    case 'postgresql':
      return { ...SERVER, schema: 'public', sslMode: true };
    case 'mysql':
      return { ...SERVER, sslMode: true };
    default:
      return SERVER;
  }
}

// The values as the engine uses them: the fields it does not read are blank.
function engineValues(v: ConnectionFormValues): ConnectionFormValues {
  const f = engineFields(v.dbType);
  const out = { ...v };
  if (!f.connectionString) Object.assign(out, { useConnectionString: false, connectionString: '' });
  if (!f.server) Object.assign(out, { host: '', port: 0 });
  if (!f.windowsLogin) Object.assign(out, { auth_method: 'sql', connection_method: 'tcp', named_pipe_path: '' });
  if (!f.credentials) Object.assign(out, { username: '', password: '' });
  if (f.schema === null) out.schema = '';
  if (!f.sslMode) out.sslMode = '';
  if (!f.trustCertificate) out.trustServerCertificate = false;
  return out;
}

export const SQLITE_FILE_FILTERS = [
  { name: 'SQLite Databases', extensions: ['sqlite', 'sqlite3', 'db', 'db3'] },
  { name: 'All Files', extensions: ['*'] },
];

// The first reason the settings cannot be tested, or null.
export function testProblem(values: ConnectionFormValues): string | null {
  const f = engineFields(values.dbType);
  const v = engineValues(values);
  if (f.file) return v.database.trim() ? null : 'Please choose the database file';
  if ((f.server && !v.host.trim()) || !v.database.trim()) return 'Please fill in the host and database name';
  if (v.useConnectionString && !v.connectionString.trim()) return 'Please provide a connection string';
  if (!v.useConnectionString && f.credentials && v.auth_method === 'sql' && (!v.username.trim() || !v.password.trim()))
    return 'Please provide username and password';
  return null;
}

// Where a connection leads, as its card names it: a SQLite file, a named pipe, a connection
// string, or the server's host and port.
export function connectionAddress(
  c: Pick<
    SqlConnection,
    'dbType' | 'host' | 'port' | 'database' | 'useConnectionString' | 'connection_method' | 'named_pipe_path'
  >,
): string {
  const f = engineFields(c.dbType);
  if (f.file) return c.database;
  if (f.windowsLogin && c.connection_method === 'named_pipes')
    return c.named_pipe_path || '\\\\.\\pipe\\MSSQL$SQLEXPRESS\\sql\\query';
  if (f.connectionString && c.useConnectionString) return 'Connection string';
  return `${c.host}:${c.port}`;
}

export function saveProblem(v: ConnectionFormValues, test: ConnectionTestResult | null): string | null {
  if (!v.name.trim()) return 'Please provide a connection name';
  if (!test?.success) return 'Please test the connection first and ensure it succeeds';
  return null;
}

export const testConfigOf = (v: ConnectionFormValues): DatabaseConfig => formTestConfig(engineValues(v));

export function recordToSave(values: ConnectionFormValues, now: Date): SqlConnectionFields {
  const v = engineValues(values);
  const record: SqlConnectionFields = {
    name: v.name,
    dbType: v.dbType,
    host: v.host,
    port: v.port,
    database: v.database,
    username: v.username,
    password: v.password,
    useConnectionString: v.useConnectionString,
    connectionTimeout: v.connectionTimeout,
    auth_method: v.auth_method,
    connection_method: v.connection_method,
    lastTestedAt: now,
    lastTestSuccess: true,
  };
  if (v.connectionString) record.connectionString = v.connectionString;
  if (v.schema) record.schema = v.schema;
  if (v.sslMode) record.sslMode = v.sslMode;
  if (v.trustServerCertificate) record.trustServerCertificate = true;
  if (v.named_pipe_path) record.named_pipe_path = v.named_pipe_path;
  return record;
}

export function failedTest(error: unknown): ConnectionTestResult {
  return {
    success: false,
    message: 'Connection failed',
    error_details: error instanceof Error ? error.message : String(error),
    connection_time_ms: 0,
  };
}
