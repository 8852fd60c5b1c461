import { describe, expect, it } from 'vitest';
import type { DatabaseSourceSettings, SqlConnection } from './records';
import { missingPassword } from './runPassword';

const saved = (fields: Partial<SqlConnection>): SqlConnection => ({
  id: 'conn_1',
  name: 'Ward server',
  dbType: 'postgresql',
  host: 'db',
  port: 5432,
  database: 'wards',
  username: 'analyst',
  password: '',
  useConnectionString: false,
  connectionTimeout: 30,
  auth_method: 'sql',
  connection_method: 'tcp',
  createdAt: new Date(0),
  updatedAt: new Date(0),
  ...fields,
});

describe('a database source without a password for this run', () => {
  it.each<[string, DatabaseSourceSettings, Partial<SqlConnection> | null, string | null]>([
    ['a saved connection after a restart', { connectionId: 'conn_1' }, {}, 'connection'],
    ['a saved connection with its password typed this run', { connectionId: 'conn_1' }, { password: 's' }, null],
    ['a saved SQLite file', { connectionId: 'conn_1' }, { dbType: 'sqlite' }, null],
    ['a Windows login', { connectionId: 'conn_1' }, { dbType: 'sqlserver', auth_method: 'windows' }, null],
    [
      'a connection string',
      { connectionId: 'conn_1' },
      { useConnectionString: true, connectionString: 'host=db' },
      null,
    ],
    ['a saved connection that is gone', { connectionId: 'conn_gone' }, {}, null],
    ['settings kept on the source', { dbType: 'mysql', host: 'db', username: 'analyst' }, null, 'source'],
    ['settings kept on the source, password typed', { dbType: 'mysql', password: 's' }, null, null],
    ['a SQLite file kept on the source', { dbType: 'sqlite', database: '/data/w.db' }, null, null],
  ])('%s', (_what, config, connection, want) => {
    const home = missingPassword(config, connection ? [saved(connection)] : []);
    expect(home?.kind ?? null).toBe(want);
  });
});
