// Passwords never reach web storage: the stored form of a source configuration or a saved
// connection has an empty password and a connection string without its password. The full
// values live only in memory for the run of the program. No React.

const PASSWORD_KEY = /^\s*(password|pwd)\s*=/i;

// Splits `text` at `isSeparator` characters that stand outside quotes ('...', "..." and, for the
// ";" form, {...}); a backslash escapes the next character inside quotes of the blank form.
function splitOutsideQuotes(text: string, isSeparator: (c: string) => boolean, braces: boolean): string[] {
  const parts: string[] = [];
  let current = '';
  let close: string | null = null;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (close) {
      current += c;
      if (!braces && c === '\\' && i + 1 < text.length) current += text[++i];
      else if (c === close) close = null;
    } else if (isSeparator(c)) {
      parts.push(current);
      current = '';
    } else {
      if (c === "'" || c === '"') close = c;
      else if (braces && c === '{') close = '}';
      current += c;
    }
  }
  parts.push(current);
  return parts;
}

// The connection string without the password it carries: the password of a URL's user part
// ("scheme://user:secret@host") and a "password" query parameter; a password=... (or pwd=...) pair
// of the key=value forms, separated by ";" or by blanks.
export function stripConnectionStringPassword(text: string): string {
  const scheme = text.indexOf('://');
  if (scheme > 0 && /^[a-z][a-z0-9+.-]*$/i.test(text.slice(0, scheme))) {
    let out = text;
    const rest = text.slice(scheme + 3);
    const at = rest.lastIndexOf('@');
    const colon = at >= 0 ? rest.slice(0, at).indexOf(':') : -1;
    if (colon >= 0) out = text.slice(0, scheme + 3) + rest.slice(0, colon) + rest.slice(at);
    const q = out.indexOf('?');
    if (q < 0) return out;
    const hash = out.indexOf('#', q);
    const query = out.slice(q + 1, hash < 0 ? undefined : hash);
    const pairs = query.split('&');
    const kept = pairs.filter((p) => !PASSWORD_KEY.test(p));
    if (kept.length === pairs.length) return out;
    return out.slice(0, q) + (kept.length ? '?' + kept.join('&') : '') + (hash < 0 ? '' : out.slice(hash));
  }
  if (text.includes(';')) {
    const parts = splitOutsideQuotes(text, (c) => c === ';', true);
    const kept = parts.filter((p) => !PASSWORD_KEY.test(p));
    return kept.length === parts.length ? text : kept.join(';');
  }
  // Blank-separated keyword=value pairs; blanks may also stand around "=".
  const tokens = splitOutsideQuotes(text, (c) => /\s/.test(c), false).filter((t) => t !== '');
  const kept: string[] = [];
  for (let i = 0; i < tokens.length; i++) {
    const m = /^(password|pwd)(=?)(.*)$/i.exec(tokens[i]);
    if (!m) {
      kept.push(tokens[i]);
      continue;
    }
    if (m[2] === '=' && m[3] !== '') continue; // password=value
    if (m[2] === '=')
      i += 1; // password= value
    else if (tokens[i + 1] === '=')
      i += 2; // password = value
    else if (tokens[i + 1]?.startsWith('='))
      i += 1; // password =value
    else kept.push(tokens[i]);
  }
  return kept.length === tokens.length ? text : kept.join(' ');
}

interface SecretFields {
  password?: string;
  connectionString?: string;
}

// The record as it may be stored; `changed` tells whether a secret had to be removed.
export function scrubSecrets<T extends SecretFields>(record: T): { stored: T; changed: boolean } {
  const stored = { ...record };
  let changed = false;
  if (typeof stored.password === 'string' && stored.password !== '') {
    stored.password = '';
    changed = true;
  }
  if (typeof stored.connectionString === 'string' && stored.connectionString !== '') {
    const bare = stripConnectionStringPassword(stored.connectionString);
    if (bare !== stored.connectionString) {
      stored.connectionString = bare;
      changed = true;
    }
  }
  return { stored, changed };
}

// Puts remembered secrets back into a record read from storage: an empty password takes the
// remembered one, and a connection string takes the remembered full string when it is that
// string without its password.
export function restoreSecrets<T extends SecretFields>(record: T, memory: SecretFields | undefined): T {
  if (!memory) return record;
  const out = { ...record };
  if (!out.password && memory.password) out.password = memory.password;
  if (
    memory.connectionString &&
    typeof out.connectionString === 'string' &&
    out.connectionString === stripConnectionStringPassword(memory.connectionString)
  )
    out.connectionString = memory.connectionString;
  return out;
}

export function secretsOf(record: SecretFields): SecretFields | undefined {
  const memory: SecretFields = {};
  if (record.password) memory.password = record.password;
  if (record.connectionString && stripConnectionStringPassword(record.connectionString) !== record.connectionString)
    memory.connectionString = record.connectionString;
  return memory.password || memory.connectionString ? memory : undefined;
}
