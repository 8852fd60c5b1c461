import { describe, expect, it } from 'vitest';
import type { DatabaseSourceSettings, SqlConnection } from './records';
import { connectionSignInKey, missingPasswordText, signInNeed, sourceSignInKey } from './runPassword';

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

describe('a database source that cannot sign in for this run', () => {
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
    ['settings kept on the source, password typed', { dbType: 'mysql', username: 'a', password: 's' }, null, null],
    ['a SQLite file kept on the source', { dbType: 'sqlite', database: '/data/w.db' }, null, null],
    // A template's connection carries no user name: a password alone would not do.
    [
      'a connection from a template, password typed',
      { connectionId: 'conn_1' },
      { username: '', password: 's' },
      'connection',
    ],
  ])('%s', (_what, config, connection, want) => {
    const need = signInNeed('ds_1', config, connection ? [saved(connection)] : [], new Map());
    expect(need?.home.kind ?? null).toBe(want);
  });

  it('asks for what is missing: the user name too when there is none, or when the server refused the sign-in', () => {
    const plain = signInNeed('ds_1', { connectionId: 'conn_1' }, [saved({})], new Map());
    expect(plain).toMatchObject({
      key: connectionSignInKey('conn_1'),
      userName: 'analyst',
      asksUserName: false,
      refused: null,
    });
    expect(missingPasswordText(plain!)).toBe(
      'Passwords are kept only while the program runs, so the connection "Ward server" has none now. Enter it to connect.',
    );
    const template = signInNeed('ds_1', { connectionId: 'conn_1' }, [saved({ username: '' })], new Map());
    expect(template).toMatchObject({ userName: '', asksUserName: true });
    expect(missingPasswordText(template!)).toMatch(/^The connection "Ward server" has no user name on this machine/);
    // A password the server refused is asked again, though one is held.
    const refusals = new Map([[sourceSignInKey('ds_1'), 'The server refused the password of the user "a".']]);
    const refused = signInNeed('ds_1', { dbType: 'postgresql', username: 'a', password: 'wrong' }, [], refusals);
    expect(refused).toMatchObject({ key: 'source:ds_1', asksUserName: true, refused: refusals.get('source:ds_1') });
    expect(missingPasswordText(refused!)).toBe(
      'The server refused the password of the user "a". Enter the user name and password of this source again to connect.',
    );
  });
});
