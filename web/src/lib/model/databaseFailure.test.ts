import { describe, expect, it } from 'vitest';
import { databaseFailureInWords, refusedSignIn } from './databaseFailure';

const AT = 'at 2026-05-28T04:12:33.551402296+00:00';

describe('database failures in words', () => {
  it.each([
    [
      'a refused PostgreSQL password, as an export answers it',
      `Failed to export database: Connection failed to 127.0.0.1:5432 db='postgres' user='kv_test' ${AT}: connection to server at "127.0.0.1", port 5432 failed: FATAL:  password authentication failed for user "kv_test"\n`,
      'Failed to export database: Could not connect to the database "postgres" on 127.0.0.1:5432: the server refused the password of the user "kv_test".',
    ],
    [
      'a MySQL sign-in without a password',
      `Connection failed to db.local:3306 db='wards' user='ana' ${AT}: Access denied for user 'ana'@'10.0.0.5' (using password: NO)`,
      'Could not connect to the database "wards" on db.local:3306 as "ana": no password was given, and the server asks for one.',
    ],
    [
      'a SQL Server login refused',
      `SQL Server client connection failed to sql1:1433 db='ward' user='sa' method='tcp' ${AT}: Login failed for user 'sa'.`,
      'Could not connect to the database "ward" on sql1:1433: the server refused the password of the user "sa".',
    ],
    [
      'a time-out',
      `Connection timeout to 10.1.1.1:5432 db='x' user='y' ${AT}`,
      `Could not connect to the database "x" on 10.1.1.1:5432 as "y": the server did not answer within the connection's time limit.`,
    ],
    [
      'nothing listening',
      `Connection failed to 127.0.0.1:1 db='x' user='y' ${AT}: connection to server at "127.0.0.1", port 1 failed: Connection refused\n\tIs the server running on that host and accepting TCP/IP connections?`,
      'Could not connect to the database "x" on 127.0.0.1:1 as "y": nothing answers at that address: check that the server runs there and that the host and port are right.',
    ],
    [
      "MySQL's export wording, without the server",
      "Connection failed: Access denied for user 'root'@'localhost' (using password: YES)",
      'Could not connect to the database: the server refused the password of the user "root".',
    ],
    [
      'a SQLite file in WAL mode on read-only media',
      `Connection failed to :0 db='/media/ro/ward.db' user='' ${AT}: SQLite cannot read this database consistently: it is in WAL mode.`,
      'Could not open the database file /media/ro/ward.db: SQLite cannot read this database consistently: it is in WAL mode.',
    ],
    [
      'a SQLite file that cannot be opened',
      `Failed to open SQLite database '/data/w.db' ${AT}: unable to open database file`,
      'Could not open the SQLite database /data/w.db: unable to open database file',
    ],
    [
      "a query's own error, kept with its line and caret",
      'Query failed: ERROR:  syntax error at or near "FORM"\nLINE 1: SELECT * FORM t\n                 ^',
      'Query failed: ERROR:  syntax error at or near "FORM"\nLINE 1: SELECT * FORM t\n                 ^',
    ],
  ])('%s', (_what, text, words) => {
    expect(databaseFailureInWords(text)).toBe(words);
    expect(databaseFailureInWords(text)).not.toMatch(/\d{2}:\d{2}:\d{2}\.\d+|db='/);
  });

  it('finds the user whose password a server refused, and nothing in other failures', () => {
    expect(refusedSignIn('FATAL:  password authentication failed for user "root"')).toEqual({ user: 'root' });
    expect(refusedSignIn("Access denied for user 'ana'@'%' (using password: YES)")).toEqual({ user: 'ana' });
    expect(refusedSignIn('Connection refused')).toBeNull();
  });
});
