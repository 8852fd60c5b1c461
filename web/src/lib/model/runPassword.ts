// Whether a database source has a password for this run of the program. Passwords are kept in
// memory only, so after a restart (or a template import) a source that signs in with a user name
// and password has none until the user enters it again. No React.

import type { DatabaseSourceSettings, SqlConnection } from './records';

// Where a missing password belongs: the saved connection the source reads through, or the
// settings the source keeps itself.
export type PasswordHome = { kind: 'connection'; connection: SqlConnection } | { kind: 'source' };

interface SignIn {
  dbType?: string;
  password?: string;
  useConnectionString?: boolean;
  connectionString?: string;
  auth_method?: string;
}

// Whether the connection signs in with a user name and password: a SQLite file opens with
// nothing, a Windows login brings its own.
export const signsInWithPassword = (c: SignIn) =>
  c.dbType !== 'sqlite' && c.auth_method !== 'windows' && c.auth_method !== 'integrated';

function lacksPassword(c: SignIn): boolean {
  if (!signsInWithPassword(c)) return false;
  if (c.useConnectionString && c.connectionString?.trim()) return false; // the string says what it needs
  return !c.password;
}

// Where the password this source needs is missing, or null when it has one (or needs none, or its
// saved connection is gone: the editor says that itself).
export function missingPassword(config: DatabaseSourceSettings, connections: SqlConnection[]): PasswordHome | null {
  if (config.connectionId) {
    const connection = connections.find((c) => c.id === config.connectionId);
    return connection && lacksPassword(connection) ? { kind: 'connection', connection } : null;
  }
  return lacksPassword(config) ? { kind: 'source' } : null;
}

// What the page says of it.
export const MISSING_PASSWORD_TITLE = 'No password for this run';
export function missingPasswordText(home: PasswordHome): string {
  const what = home.kind === 'connection' ? `the connection "${home.connection.name}"` : 'this source';
  return `Passwords are kept only while the program runs, so ${what} has none now. Enter it to connect.`;
}
