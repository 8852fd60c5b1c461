// Texts and reason codes of uploads: sizes and remaining times as the upload views show them, the
// error text with addresses and Windows paths removed, the reason code of a failure, and the
// folder the backend files an archive under. No React.

import type { DatasetFolder } from '../../../lib/native/generated';
import { formatFinancialYear } from '../../../lib/model/financialYear';
import type { DataSet } from '../../../lib/model/records';
import { hasStatus } from '../../../lib/model/exportErrors';

export { formatBytes } from '../../../lib/text/bytes';

export function formatEta(seconds: number): string {
  if (!seconds || seconds <= 0) return '--';
  const s = Math.floor(seconds);
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m ${s % 60}s`;
  return `${Math.floor(s / 3600)}h ${Math.floor((s % 3600) / 60)}m`;
}

export function redactUploadError(error: unknown): string {
  let text: string;
  if (error instanceof Error) text = error.message;
  else if (typeof error === 'string') text = error;
  else if (error === undefined || error === null) text = '';
  else text = String(error);
  return text
    .replace(/[A-Za-z][A-Za-z0-9+.-]*:\/\/[^\s"'()<>]*/g, '[url]')
    .replace(/[A-Za-z]:\\[^\s"'()<>]*/g, '[path]')
    .slice(0, 300);
}

type UploadReason =
  | 'upload_gone'
  | 'paused'
  | 'auth'
  | 'timeout'
  | 'connection'
  | 'server_error'
  | 'parse'
  | 'file'
  | 'other'
  | 'unknown';

export function classifyUploadError(error: unknown): UploadReason {
  const t = redactUploadError(error).toLowerCase();
  if (!t) return 'unknown';
  const any = (...w: string[]) => w.some((x) => t.includes(x));
  if (any('upload_gone', 'nosuchupload')) return 'upload_gone';
  if (t.includes('paused by user')) return 'paused';
  if (hasStatus(t, [401, 403], false) || any('token', 'unauthor')) return 'auth';
  if (any('timed out', 'timeout')) return 'timeout';
  if (any('connection', 'dns', 'sending request')) return 'connection';
  if (hasStatus(t, [500, 502, 503, 504], false)) return 'server_error';
  if (t.includes('parse')) return 'parse';
  if (t.includes('file')) return 'file';
  return 'other';
}

// How many parts have been sent, as far as the bytes sent go. A report after a part names that
// part, sent with its bytes; a paused report names the part the upload stopped before, not sent.
export function partsSent(p: { current_part: number; total_parts: number; status: string }): number {
  const named = p.status === 'paused' ? p.current_part - 1 : p.current_part;
  return Math.min(Math.max(0, named), Math.max(0, p.total_parts));
}

// A failed upload's reason in words, what the user can do, and the text the program gave (for the
// details and the log). Texts already written for the user (a refusal, a sign-in or client
// problem, an upload the service no longer holds) are shown as they are.
interface UploadFailureWords {
  words: string;
  advice: string;
  detail: string | null;
}
const TRANSPORT = /^(Failed to |API request failed|Request failed|PUT failed)/;
const ADVICE_AGAIN = 'Try the upload again; the parts already sent are not sent again.';
export function uploadFailureWords(error: string): UploadFailureWords {
  const text = error.trim();
  if (!TRANSPORT.test(text)) return { words: text || 'The upload did not complete.', advice: '', detail: null };
  const t = text.toLowerCase();
  const at = (words: string, advice: string) => ({ words, advice, detail: text });
  switch (classifyUploadError(text)) {
    case 'upload_gone':
      return at(
        'The upload service no longer holds this upload (it expired or already completed).',
        'Start a new upload of the archive.',
      );
    case 'auth':
      return at(
        'The upload service did not accept your sign-in.',
        'Sign out and sign in again, then try the upload again.',
      );
    case 'timeout':
    case 'connection':
      return at(
        'The connection to the upload service failed or was too slow.',
        `Check your network connection and proxy settings. ${ADVICE_AGAIN}`,
      );
    case 'server_error':
      return at('The upload service had a problem of its own.', `Wait a few minutes. ${ADVICE_AGAIN}`);
    default:
      break;
  }
  if (t.includes('read file chunk') || t.includes('archive file'))
    return at(
      'The archive file could not be read while it was sent.',
      'Check that the archive is still in its folder and unchanged, or export the data set again and upload the new archive.',
    );
  if (/status 4\d\d|\(4\d\d\)/.test(t))
    return at(
      'The upload service refused part of the upload.',
      `${ADVICE_AGAIN} If it fails again, export the data set again and upload the new archive, or contact support with the details below.`,
    );
  return at(
    'The upload did not complete.',
    `${ADVICE_AGAIN} If it fails again, contact support with the details below.`,
  );
}

// The native side's refusal of a resume whose saved state or archive is not the one the upload
// began with (without the bridge's prefix), or null for any other failure: such an upload cannot
// be resumed, but its archive (where it is still the user's) can be uploaded anew.
const REFUSAL =
  /^(This paused upload cannot be resumed: |This upload was paused with an older version|Archive file (size changed|was modified|is not the one|is no longer a regular file|could not be read through))/;
export function resumeRefusal(error: unknown): string | null {
  const text = (error instanceof Error ? error.message : String(error ?? '')).replace(
    /^Failed to resume backend API upload: /,
    '',
  );
  return REFUSAL.test(text) ? text : null;
}

export type { DatasetFolder } from '../../../lib/native/generated';

export const datasetFolderRef = (ds: DataSet | null | undefined): DatasetFolder | null =>
  ds ? { name: ds.name, financial_year: ds.financialYear } : null;

function folderSlug(name: string): string {
  return name
    .normalize('NFKD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');
}

// Where the backend files the archive, as the folder picker tells it.
export function folderText(ds: DataSet | null | undefined): string {
  if (!ds) return 'tabulo / today\u2019s date';
  return `tabulo / ${formatFinancialYear(ds.financialYear).replace(' ', '')} / ${folderSlug(ds.name)}`;
}
