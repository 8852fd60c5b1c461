// The native connection record (snake_case keys) built from a saved connection, from a database
// source's own settings, or from the connection form for its test. Absent values are left out.
// No React.

import type { DatabaseConfigInput } from '../native/generated';
import type { DatabaseSourceSettings, SqlConnection } from './records';

// The connection as the native database record takes it.
export type DatabaseConfig = DatabaseConfigInput;

// The connection fields the native record is built from.
type Fields = Pick<
  SqlConnection,
  'dbType' | 'host' | 'port' | 'database' | 'username' | 'password' | 'useConnectionString'
> &
  Partial<
    Pick<
      SqlConnection,
      | 'connectionString'
      | 'schema'
      | 'sslMode'
      | 'trustServerCertificate'
      | 'connectionTimeout'
      | 'auth_method'
      | 'connection_method'
      | 'named_pipe_path'
    >
  >;

function build(f: Fields, emptyAsAbsent: boolean): DatabaseConfig {
  const config: DatabaseConfig = {
    db_type: f.dbType,
    host: f.host,
    port: f.port,
    database: f.database,
    username: f.username,
    password: f.password,
    use_connection_string: f.useConnectionString,
  };
  const put = <K extends keyof DatabaseConfig>(key: K, value: DatabaseConfig[K] | undefined) => {
    if (value === undefined || value === null) return;
    if (emptyAsAbsent && value === '') return;
    config[key] = value;
  };
  if (f.useConnectionString) put('connection_string', f.connectionString);
  put('schema', f.schema);
  put('ssl_mode', f.sslMode);
  if (emptyAsAbsent) {
    if (f.trustServerCertificate === true) config.trust_server_certificate = true;
  } else put('trust_server_certificate', f.trustServerCertificate);
  put('connection_timeout', f.connectionTimeout);
  put('auth_method', f.auth_method);
  put('connection_method', f.connection_method);
  put('named_pipe_path', f.named_pipe_path);
  return config;
}

export const toDatabaseConfig = (c: SqlConnection): DatabaseConfig => build(c, false);

export function inlineDatabaseConfig(c: DatabaseSourceSettings): DatabaseConfig {
  return build(
    {
      ...c,
      dbType: c.dbType || 'postgresql',
      host: c.host || 'localhost',
      port: c.port || 5432,
      database: c.database ?? '',
      username: c.username ?? '',
      password: c.password ?? '',
      useConnectionString: c.useConnectionString ?? false,
    },
    false,
  );
}

export function resolveDatabaseConfig(c: DatabaseSourceSettings, connections: SqlConnection[]): DatabaseConfig {
  const linked = c.connectionId ? connections.find((x) => x.id === c.connectionId) : undefined;
  return linked ? toDatabaseConfig(linked) : inlineDatabaseConfig(c);
}

// The form's test: schema and SSL mode left out when empty, the certificate flag unless true.
export const formTestConfig = (f: Fields): DatabaseConfig => build(f, true);

// The table a database source reads, as the commands take it: a source made from a table list
// keeps the table's schema beside its bare name, and is read as "schema.table" so that a table
// outside the connection's default schema is found. Inline sources carry the connection's schema
// under the same key and are read by the bare name.
export function sourceTableName(c: DatabaseSourceSettings): string | undefined {
  const table = c.tableName?.trim();
  if (!table) return undefined;
  if (!c.connectionId || !c.schema || table.includes('.')) return table;
  return `${c.schema}.${table}`;
}
