// A database failure as the page says it: the native side names where a connection failed as the
// server's log would ("Connection failed to host:5432 db='x' user='y' at 2026-…T04:…551402296+00:00:
// …"), which the log keeps; the page says it in words: what could not be done, on which server,
// as which user, and why, without the time stamp or the client's wrapping. A failure of another
// form (a query's own error, with its line and caret) is kept as it is. Pure; no React.

// The native forms: "<what> to host:port db='…' user='…'[ method='…'][ at <time>][: <cause>]",
// and a SQLite file that could not be opened.
const LOCATED =
  /(Connection failed|Connection timeout|Query failed|TCP connection failed|SQL Server client connection failed) to (.*?):(\d+) db='(.*?)' user='(.*?)'(?: method='[^']*')?(?: at \d{4}-\d\d-\d\dT[\d:.]+(?:Z|[+-]\d\d:\d\d))?(?:: ([\s\S]*))?$/;
const SQLITE =
  /Failed to open SQLite database(?: '(.*?)')?(?: at \d{4}-\d\d-\d\dT[\d:.]+(?:Z|[+-]\d\d:\d\d))?: ([\s\S]*)$/;
// MySQL's wording where an export names neither the server nor the time.
const BARE = /^Connection failed: ([\s\S]*)$/;

// Why a server refused to sign in, from the client's own words: the user name it refused.
const REFUSALS: RegExp[] = [
  /password authentication failed for user "([^"]*)"/,
  /Access denied for user '([^']*)'@'[^']*' \(using password: YES\)/,
  /Login failed for user '([^']*)'/,
  /authentication failed for user "([^"]*)"/,
];
const NO_PASSWORD = [/no password supplied/, /Access denied for user '([^']*)'@'[^']*' \(using password: NO\)/];

// The client's wrapping of the server's message: libpq's address line and severity words.
function bareCause(cause: string): string {
  return cause
    .replace(/connection to server (?:at|on) [^\n]*? failed: /g, '')
    .replace(/\b(?:FATAL|ERROR):\s+/g, '')
    .replace(/\s*\n\s*/g, ' ')
    .trim();
}

// Why, in words, from the client's text.
function causeInWords(cause: string): string {
  for (const r of REFUSALS) {
    const m = r.exec(cause);
    if (m) return `the server refused the password of the user "${m[1]}"`;
  }
  for (const r of NO_PASSWORD) if (r.test(cause)) return 'no password was given, and the server asks for one';
  if (/Connection refused/i.test(cause))
    return 'nothing answers at that address: check that the server runs there and that the host and port are right';
  if (
    /could not translate host name|Name or service not known|Unknown (?:MySQL server )?host|No such host/i.test(cause)
  )
    return 'that host name is not known: check the host';
  const db = /database "([^"]*)" does not exist|Unknown database '([^']*)'|Cannot open database "([^"]*)"/.exec(cause);
  if (db) return `the database "${db[1] ?? db[2] ?? db[3]}" does not exist on that server: check its name`;
  if (/timeout expired|timed out/i.test(cause)) return 'the server did not answer in time';
  return bareCause(cause);
}

const sentence = (text: string) => (/[.!?]$/.test(text) ? text : `${text}.`);

// The failure in words, or the text as it is when it is not one of the native connection forms.
export function databaseFailureInWords(text: string): string {
  const found = LOCATED.exec(text);
  if (found) {
    const [whole, what, host, port, database, user, cause] = found;
    const before = text.slice(0, text.length - whole.length);
    // A database file (SQLite) has neither host nor port.
    if (!host && port === '0' && what !== 'Query failed')
      return `${before}Could not open the database file ${database}: ${sentence(cause ? bareCause(cause) : 'it could not be opened')}`;
    const where = `${database ? `the database "${database}" on ` : ''}${host || 'the server'}:${port}`;
    if (what === 'Query failed') return `${before}The query on ${where} failed: ${bareCause(cause ?? '')}`;
    const why =
      what === 'Connection timeout'
        ? "the server did not answer within the connection's time limit"
        : cause
          ? causeInWords(cause)
          : 'the connection failed';
    const as = user && !why.includes(`"${user}"`) ? ` as "${user}"` : '';
    return `${before}Could not connect to ${where}${as}: ${sentence(why)}`;
  }
  const lite = SQLITE.exec(text);
  if (lite) {
    const [whole, path, cause] = lite;
    const before = text.slice(0, text.length - whole.length);
    return `${before}Could not open the SQLite database${path ? ` ${path}` : ''}: ${cause.trim()}`;
  }
  const bare = BARE.exec(text.trim());
  if (bare) return `Could not connect to the database: ${sentence(causeInWords(bare[1]))}`;
  return text;
}

// The user name whose password the server refused, or null when the failure is not a refused
// sign-in (a server that cannot be reached says nothing of the password).
export function refusedSignIn(text: string): { user: string } | null {
  for (const r of REFUSALS) {
    const m = r.exec(text);
    if (m) return { user: m[1] };
  }
  return null;
}
