// The reason code of an export failure, for telemetry: the scrubbed, lower-cased text matched
// against an ordered list of rules. Pure; no React.

import { scrubError } from '../telemetry/redaction';

type ExportFailureReason =
  | 'cancelled'
  | 'client_mismatch'
  | 'password_key'
  | 'auth'
  | 'kms'
  | 'timeout'
  | 'connection'
  | 'server_error'
  | 'archive'
  | 'database'
  | 'file'
  | 'parse'
  | 'unsupported_type'
  | 'other'
  | 'unknown';

// Whether `text` carries one of the HTTP statuses: "(n)", "status n" or "error n".
export function hasStatus(text: string, statuses: number[], withError = true): boolean {
  return statuses.some(
    (n) => text.includes(`(${n})`) || text.includes(`status ${n}`) || (withError && text.includes(`error ${n}`)),
  );
}

const any = (text: string, words: string[]) => words.some((w) => text.includes(w));

export function classifyExportError(error: unknown): ExportFailureReason {
  const t = scrubError(error, 500).toLowerCase();
  if (!t) return 'unknown';
  if (any(t, ['export cancelled', 'no output folder'])) return 'cancelled';
  if (t.includes('belongs to client')) return 'client_mismatch';
  if (any(t, ['password key', 'password lock'])) return 'password_key';
  if (hasStatus(t, [401, 403]) || any(t, ['unauthori', 'token is missing', 'forbidden'])) return 'auth';
  if (t.includes('kms')) return 'kms';
  if (any(t, ['timed out', 'timeout'])) return 'timeout';
  if (any(t, ['connection', 'dns', 'sending request', 'unreachable'])) return 'connection';
  if (hasStatus(t, [500, 502, 503, 504])) return 'server_error';
  if (t.includes('archive')) return 'archive';
  if (any(t, ['login failed', 'sql', 'database', 'postgres', 'mysql'])) return 'database';
  if (any(t, ['os error', 'failed to read file', 'not found', 'permission', 'access is denied'])) return 'file';
  if (any(t, ['parse', 'delimiter', 'encoding', 'utf'])) return 'parse';
  if (t.includes('unsupported data source type')) return 'unsupported_type';
  return 'other';
}

// The message of a failure ("Unknown error" when it has none).
export function messageOf(error: unknown, fallback = 'Unknown error'): string {
  const text = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return text || fallback;
}
