// Whether a database source can sign in for this run of the program. Passwords are kept in memory
// only, so after a restart (or a template import) a source that signs in with a user name and
// password has none until the user enters it again; a template's connection has no user name
// either; and a password the server refused this run is asked for again, in place. No React.

import type { DatabaseSourceSettings, SqlConnection } from './records';

// Where a missing password belongs: the saved connection the source reads through, or the
// settings the source keeps itself.
type PasswordHome = { kind: 'connection'; connection: SqlConnection } | { kind: 'source' };

// What a source still needs to sign in for this run, and why.
export interface SignInNeed {
  home: PasswordHome;
  // The sign-in it stands for: the saved connection's, or the source's own (by the source's id).
  key: string;
  // The user name it signs in with now ("" when it has none).
  userName: string;
  // The user name is asked too: there is none (a template leaves it out), or the server refused
  // the sign-in, which may be the name's fault as well as the password's.
  asksUserName: boolean;
  // What the server said when it refused the password last given this run, in words.
  refused: string | null;
}

interface SignIn {
  dbType?: string;
  username?: string;
  password?: string;
  useConnectionString?: boolean;
  connectionString?: string;
  auth_method?: string;
}

// Whether the connection signs in with a user name and password: a SQLite file opens with
// nothing, a Windows login brings its own.
export const signsInWithPassword = (c: SignIn) =>
  c.dbType !== 'sqlite' && c.auth_method !== 'windows' && c.auth_method !== 'integrated';

export const connectionSignInKey = (connectionId: string) => `connection:${connectionId}`;
export const sourceSignInKey = (sourceId: string) => `source:${sourceId}`;

// The sign-in a source reads through: its saved connection's, or its own settings; null when its
// saved connection is gone (the editor says that itself).
export function signInOf(
  sourceId: string,
  config: DatabaseSourceSettings,
  connections: SqlConnection[],
): { home: PasswordHome; key: string; signIn: SignIn } | null {
  if (!config.connectionId) return { home: { kind: 'source' }, key: sourceSignInKey(sourceId), signIn: config };
  const connection = connections.find((c) => c.id === config.connectionId);
  return connection
    ? { home: { kind: 'connection', connection }, key: connectionSignInKey(connection.id), signIn: connection }
    : null;
}

// What the source still needs to sign in, or null when it can (or needs nothing, or its saved
// connection is gone). `refusals`: the sign-ins the server refused this run, by key, in words.
export function signInNeed(
  sourceId: string,
  config: DatabaseSourceSettings,
  connections: SqlConnection[],
  refusals: ReadonlyMap<string, string>,
): SignInNeed | null {
  const found = signInOf(sourceId, config, connections);
  if (!found) return null;
  const { home, key, signIn } = found;
  if (!signsInWithPassword(signIn)) return null;
  if (signIn.useConnectionString && signIn.connectionString?.trim()) return null; // the string says what it needs
  const userName = signIn.username?.trim() ?? '';
  const refused = refusals.get(key) ?? null;
  if (!refused && signIn.password && userName) return null;
  return { home, key, userName, asksUserName: !userName || refused !== null, refused };
}

// What the page says of it.
export const MISSING_PASSWORD_TITLE = 'No password for this run';
export const MISSING_SIGN_IN_TITLE = 'No user name or password on this machine';
export const REFUSED_PASSWORD_TITLE = 'The server refused the password';
export function missingPasswordText(need: SignInNeed): string {
  const what = need.home.kind === 'connection' ? `the connection "${need.home.connection.name}"` : 'this source';
  if (need.refused) return `${need.refused} Enter the user name and password of ${what} again to connect.`;
  if (!need.userName)
    return `${what[0].toUpperCase()}${what.slice(1)} has no user name on this machine (a shared template leaves it out), and passwords are kept only while the program runs. Enter your user name and password to connect.`;
  return `Passwords are kept only while the program runs, so ${what} has none now. Enter it to connect.`;
}
