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
