// The saved states of paused and interrupted uploads in local storage ("pendingS3Uploads"), exactly
// as the native side returned them. Every change reads the stored list, changes the one upload it
// is about and writes the list back, so two pages (or two uploads) never overwrite each other's
// states. No React.

import { readItem, writeItem } from '../../../lib/storage';
import { logger } from '../../../lib/telemetry/logger';
import { storageService, type StorageService } from '../../../lib/stores/storageService';

export const PENDING_UPLOADS_KEY = 'pendingS3Uploads';
// The uploads paused or stopped while the program has been running this time (session storage
// lasts as long as the program's window).
const PAUSED_THIS_SESSION_KEY = 'uploadsPausedThisSession';

function pausedThisSession(): string[] {
  try {
    const v: unknown = JSON.parse(readItem('session', PAUSED_THIS_SESSION_KEY) ?? '[]');
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];
  } catch {
    return [];
  }
}

// Saved states split into those of this session and those left by an earlier one.
export function bySession(states: BackendUploadState[]): {
  thisSession: BackendUploadState[];
  earlier: BackendUploadState[];
} {
  const mine = new Set(pausedThisSession());
  return {
    thisSession: states.filter((s) => mine.has(s.upload_id)),
    earlier: states.filter((s) => !mine.has(s.upload_id)),
  };
}

export interface BackendUploadState {
  upload_id: string;
  bucket_name?: string;
  object_key?: string;
  api_url?: string;
  archive_path?: string;
  total_bytes?: number;
  total_parts?: number;
  client_id?: string;
  dataset_name?: string;
  [key: string]: unknown;
}

// Saved states carry integers beyond the page's exact number range (the archive's modification
// time in nanoseconds); a round trip through plain JSON numbers would change them and the native
// side would refuse the resume. Such integers are kept as marked texts while on the page and
// written back as the same digits.
const BIG = /([:[,]\s*)(-?\d{16,})(?=\s*[,}\]])/g;
const MARKED = /"(-?\d{16,})n"/g;
export const parseExact = (text: string): unknown => JSON.parse(text.replace(BIG, '$1"$2n"'));
export const stringifyExact = (value: unknown): string => JSON.stringify(value).replace(MARKED, '$1');

const TEXT_FIELDS = ['bucket_name', 'object_key', 'api_url', 'archive_path', 'client_id', 'dataset_name'] as const;
const NUMBER_FIELDS = ['total_bytes', 'total_parts'] as const;

// A saved state read field by field: a record whose upload id is a text and whose known fields,
// where present, are of their kinds.
export const isUploadState = (s: unknown): s is BackendUploadState =>
  typeof s === 'object' &&
  s !== null &&
  !Array.isArray(s) &&
  'upload_id' in s &&
  typeof s.upload_id === 'string' &&
  TEXT_FIELDS.every((k) => !(k in s) || typeof Reflect.get(s, k) === 'string') &&
  NUMBER_FIELDS.every((k) => !(k in s) || typeof Reflect.get(s, k) === 'number');

// A state a resume can start from: it names its endpoint, client and data set.
const isValidState = (s: unknown): s is BackendUploadState =>
  isUploadState(s) && 'api_url' in s && !!s.client_id && !!s.dataset_name;

// What the upload service's ids are: one path segment of letters, digits, "-", "_", "." and "~"
// (neither "." nor ".."), at most 1024 of them. A saved state is read back as it must be, as the
// native side reads it again before it resumes: with such an id, and with the archive's identity
// (its modification time and SHA-256) that proves the archive is the one the upload began with.
const UNRESERVED = /^[A-Za-z0-9._~-]*$/;
function uploadIdProblem(id: string): string | null {
  if (!id) return 'is empty';
  if (id.length > 1024) return 'is longer than 1024 characters';
  if (id === '.' || id === '..') return 'is "." or ".."';
  if (!UNRESERVED.test(id)) return 'holds a character other than letters, digits, "-", "_", "." and "~"';
  return null;
}
const refused = (why: string) =>
  `This paused upload cannot be resumed: ${why}. Upload the archive again as a new upload.`;
const isWholeNumber = (v: unknown) =>
  (typeof v === 'number' && Number.isInteger(v)) || (typeof v === 'string' && /^-?\d+n$/.test(v));

// Why a saved state is not resumed (the text the native side gives for it), or null.
export function refusalOf(s: BackendUploadState): string | null {
  const idProblem = uploadIdProblem(s.upload_id);
  if (idProblem) return refused(`the upload id ${idProblem}, so it is not one the upload service gives`);
  const sha = s.archive_sha256;
  if (!isWholeNumber(s.archive_mtime_ns) || typeof sha !== 'string' || !/^[0-9a-f]{64}$/.test(sha))
    return refused(
      "it does not record the archive's modification time and SHA-256 as this program writes them, so it cannot show that the archive is the one whose parts were sent",
    );
  return null;
}

// A paused upload the page will not resume, with why and what it was sending (to offer uploading
// that archive anew).
export interface RefusedUpload {
  upload_id: string;
  archive_path: string;
  dataset_name: string;
  message: string;
}
export const refusedUpload = (s: BackendUploadState, message: string): RefusedUpload => ({
  upload_id: s.upload_id,
  archive_path: typeof s.archive_path === 'string' ? s.archive_path : '',
  dataset_name: typeof s.dataset_name === 'string' ? s.dataset_name : '',
  message,
});

export class PendingUploads {
  constructor(private readonly storage: StorageService = storageService) {}

  // The stored states; null when the stored text is not a JSON list (left as it is).
  private readRaw(): unknown[] | null {
    const text = this.storage.getItem(PENDING_UPLOADS_KEY);
    if (text === null) return [];
    try {
      const v: unknown = parseExact(text);
      return Array.isArray(v) ? v : null;
    } catch {
      return null;
    }
  }

  private write(list: BackendUploadState[]): void {
    try {
      this.storage.setItem(PENDING_UPLOADS_KEY, stringifyExact(list));
    } catch (error) {
      logger.error('Failed to save paused upload states:', error);
    }
  }

  // The states that may be resumed. Invalid ones are dropped from storage with a warning; those
  // whose upload id or archive identity is not as this program writes them are dropped too and
  // answered with why, for the page to say so.
  loadChecked(): { states: BackendUploadState[]; refused: RefusedUpload[] } {
    const raw = this.readRaw();
    if (raw === null) return { states: [], refused: [] };
    const valid = raw.filter(isValidState);
    if (valid.length !== raw.length)
      logger.warn(`Removed ${raw.length - valid.length} old paused upload(s) that are no longer valid`);
    const states: BackendUploadState[] = [];
    const refusedList: RefusedUpload[] = [];
    for (const s of valid) {
      const why = refusalOf(s);
      if (why) refusedList.push(refusedUpload(s, why));
      else states.push(s);
    }
    if (refusedList.length)
      logger.warn(`Removed ${refusedList.length} paused upload(s) whose saved state cannot be resumed`);
    if (states.length !== raw.length) this.write(states);
    return { states, refused: refusedList };
  }

  load(): BackendUploadState[] {
    return this.loadChecked().states;
  }

  // Saves one state last, replacing the stored state of the same upload, as one of this session.
  save(state: BackendUploadState): BackendUploadState[] {
    const list = (this.readRaw() ?? []).filter(isValidState).filter((s) => s.upload_id !== state.upload_id);
    list.push(state);
    this.write(list);
    const mine = pausedThisSession();
    if (!mine.includes(state.upload_id))
      writeItem('session', PAUSED_THIS_SESSION_KEY, JSON.stringify([...mine, state.upload_id]));
    return list;
  }

  // The states the program kept itself for uploads it paused while closing, which the page may
  // not have had the time to save: each valid one whose upload is not stored yet is added last, as
  // one of an earlier session; a stored state of the same upload stays as it is. The uploads the
  // closing says cannot be resumed (`ended`: they completed meanwhile, or stopped before their
  // archive's fingerprint) lose any state the page kept of them, so the page lists what the
  // program's notice says.
  addKept(texts: string[], ended: string[] = []): BackendUploadState[] {
    const stored = (this.readRaw() ?? []).filter(isValidState);
    const list = stored.filter((s) => !ended.includes(s.upload_id));
    let added = stored.length - list.length;
    for (const text of texts) {
      let state: unknown;
      try {
        state = parseExact(text);
      } catch {
        continue;
      }
      if (!isValidState(state) || ended.includes(state.upload_id) || list.some((s) => s.upload_id === state.upload_id))
        continue;
      list.push(state);
      added += 1;
    }
    if (added) this.write(list);
    return list;
  }

  // An upload completed: its own state goes, and so does every state of another upload of the
  // same archive for the same client (an earlier attempt that failed or paused), which would send
  // the archive a second time.
  removeDelivered(uploadId: string, archivePath: string, clientId: string): BackendUploadState[] {
    const raw = this.readRaw();
    if (raw === null) return [];
    const list = raw.filter(isValidState);
    const kept = list.filter(
      (s) => s.upload_id !== uploadId && !(archivePath && s.archive_path === archivePath && s.client_id === clientId),
    );
    if (kept.length !== raw.length) this.write(kept);
    return kept;
  }

  remove(uploadId: string): BackendUploadState[] {
    const raw = this.readRaw();
    if (raw === null) return [];
    const list = raw.filter(isValidState);
    const kept = list.filter((s) => s.upload_id !== uploadId);
    if (kept.length !== raw.length) this.write(kept);
    return kept;
  }
}

export const pendingUploads = new PendingUploads();
