import { describe, expect, it } from 'vitest';
import type { SqlConnection } from '../../../lib/model/records';
import {
  connectionAddress,
  formReducer,
  initialFormValues,
  readWholeNumber,
  recordToSave,
  saveProblem,
  testConfigOf,
  testProblem,
  type FormState,
} from './connectionForm';
import { resolveDatabaseConfig } from '../../../lib/model/databaseConfig';

const NOW = new Date(Date.UTC(2024, 5, 1));
const ok = { success: true, message: 'ok', connection_time_ms: 12 };

describe('connection form', () => {
  it('opens for a new connection with the SQL Server defaults', () => {
    expect(initialFormValues()).toMatchObject({
      dbType: 'sqlserver',
      port: 1433,
      host: 'localhost',
      sslMode: 'prefer',
      connectionTimeout: 30,
      auth_method: 'sql',
      connection_method: 'tcp',
    });
    expect(initialFormValues({ port: 0, dbType: 'sqlite' } as SqlConnection).port).toBe(1433);
  });

  it('sets the port when the type changes; a typed port stays until the next change', () => {
    let s: FormState = { values: initialFormValues(), test: null };
    const ports: number[] = [];
    for (const dbType of ['postgresql', 'mysql', 'sqlite', 'oracle']) {
      s = formReducer(s, { type: 'chooseType', dbType });
      ports.push(s.values.port);
    }
    expect(ports).toEqual([5432, 3306, 0, 1521]);
    s = formReducer(s, { type: 'edit', changes: { port: 6543 } });
    expect(s.values.port).toBe(6543);
    expect([readWholeNumber('abc', 5432), readWholeNumber('0', 30), readWholeNumber('15', 30)]).toEqual([5432, 30, 15]);
  });

  it('forgets a successful test when a field changes, so untested settings cannot be saved', () => {
    let s: FormState = { values: { ...initialFormValues(), name: 'HR' }, test: null };
    s = formReducer(s, { type: 'tested', result: ok });
    expect(saveProblem(s.values, s.test)).toBeNull();
    expect(formReducer(s, { type: 'edit', changes: { name: 'HR' } })).toBe(s);
    s = formReducer(s, { type: 'edit', changes: { host: 'elsewhere' } });
    expect(s.test).toBeNull();
    expect(saveProblem(s.values, s.test)).toBe('Please test the connection first and ensure it succeeds');
    expect(saveProblem({ ...s.values, name: ' ' }, ok)).toBe('Please provide a connection name');
  });

  it.each([
    [
      { dbType: 'postgresql', database: '', useConnectionString: true, connectionString: 'x' },
      'Please fill in the host and database name',
    ],
    [
      { dbType: 'postgresql', database: 'd', useConnectionString: true, connectionString: ' ' },
      'Please provide a connection string',
    ],
    [{ database: 'd', username: 'u', password: '' }, 'Please provide username and password'],
    [{ database: 'd', auth_method: 'windows' }, null],
    // Only SQL Server signs in with Windows; other engines always need their login.
    [{ dbType: 'mysql', database: 'd', auth_method: 'windows' }, 'Please provide username and password'],
    // SQL Server reads no connection string: its fields are checked.
    [{ database: 'd', useConnectionString: true, connectionString: 'x' }, 'Please provide username and password'],
    [{ database: 'd', username: 'u', password: 'p' }, null],
    [{ dbType: 'sqlite', host: '', database: ' ' }, 'Please choose the database file'],
    [{ dbType: 'sqlite', host: '', database: '/data/ward.sqlite' }, null],
  ])('checks %o before a test: %s', (changes, problem) => {
    expect(testProblem({ ...initialFormValues(), ...changes })).toBe(problem);
  });

  it('tests and saves what the form shows, leaving empty optional values out', () => {
    const v = {
      ...initialFormValues(),
      name: 'Pipes',
      database: 'hr',
      connection_method: 'named_pipes',
      named_pipe_path: '\\\\.\\pipe\\x',
      username: 'u',
      password: 'p',
    };
    const config = testConfigOf(v);
    expect(config).toMatchObject({
      db_type: 'sqlserver',
      connection_method: 'named_pipes',
      named_pipe_path: '\\\\.\\pipe\\x',
    });
    expect('schema' in config || 'trust_server_certificate' in config || 'connection_string' in config).toBe(false);
    expect(config.ssl_mode).toBe('prefer');
    const record = recordToSave(v, NOW);
    expect('schema' in record || 'connectionString' in record || 'trustServerCertificate' in record).toBe(false);
    expect(record).toMatchObject({ lastTestedAt: NOW, lastTestSuccess: true, password: 'p' });
  });

  it.each([
    [
      'sqlite',
      {
        host: 'localhost',
        port: 5432,
        username: 'u',
        password: 'p',
        schema: 'dbo',
        sslMode: 'require',
        useConnectionString: true,
        connectionString: 'x',
        auth_method: 'windows',
      },
      {
        db_type: 'sqlite',
        host: '',
        port: 0,
        database: '/data/ward.sqlite',
        username: '',
        password: '',
        use_connection_string: false,
        auth_method: 'sql',
        connection_method: 'tcp',
      },
    ],
    [
      'postgresql',
      { schema: 'clinical', sslMode: 'require', auth_method: 'windows', trustServerCertificate: true },
      {
        db_type: 'postgresql',
        host: 'localhost',
        schema: 'clinical',
        ssl_mode: 'require',
        auth_method: 'sql',
        use_connection_string: false,
      },
    ],
    ['mysql', { schema: 'dbo', sslMode: 'require' }, { db_type: 'mysql', ssl_mode: 'require' }],
  ])('tests and saves a %s connection with only the fields its engine reads', (dbType, changes, expected) => {
    const v = {
      ...initialFormValues(),
      name: 'n',
      dbType,
      database: '/data/ward.sqlite',
      username: 'u',
      password: 'p',
      ...changes,
    };
    const config = testConfigOf(v);
    expect(config).toMatchObject(expected);
    for (const key of ['schema', 'ssl_mode', 'trust_server_certificate', 'connection_string'] as const)
      expect(config[key]).toBe((expected as Record<string, unknown>)[key]);
    const record = recordToSave(v, NOW);
    expect(record).toMatchObject({
      dbType,
      host: config.host,
      port: config.port,
      username: config.username,
      useConnectionString: false,
    });
    expect(record.schema).toBe(config.schema);
  });

  it.each([
    [{ dbType: 'sqlite', host: '', port: 0, database: '/data/ward.sqlite' }, '/data/ward.sqlite'],
    [
      { dbType: 'sqlserver', host: 'db', port: 1433, connection_method: 'named_pipes' },
      '\\\\.\\pipe\\MSSQL$SQLEXPRESS\\sql\\query',
    ],
    [{ dbType: 'postgresql', host: 'db', port: 5432, useConnectionString: true }, 'Connection string'],
    [{ dbType: 'sqlserver', host: 'db', port: 1433, useConnectionString: true }, 'db:1433'],
  ])('names a connection %o by %s', (c, shown) =>
    expect(connectionAddress({ database: '', useConnectionString: false, connection_method: 'tcp', ...c })).toBe(shown),
  );

  it('falls back to the source settings when the linked connection is gone', () => {
    expect(resolveDatabaseConfig({ connectionId: 'sqlconn_gone' }, [])).toEqual({
      db_type: 'postgresql',
      host: 'localhost',
      port: 5432,
      database: '',
      username: '',
      password: '',
      use_connection_string: false,
    });
    const saved = {
      id: 'sqlconn_1',
      ...initialFormValues(),
      database: 'hr',
      trustServerCertificate: false,
      useConnectionString: false,
      connectionString: 'ignored',
    } as unknown as SqlConnection;
    expect(resolveDatabaseConfig({ connectionId: 'sqlconn_1' }, [saved])).toMatchObject({
      db_type: 'sqlserver',
      database: 'hr',
      trust_server_certificate: false,
    });
    expect('connection_string' in resolveDatabaseConfig({ connectionId: 'sqlconn_1' }, [saved])).toBe(false);
  });
});
