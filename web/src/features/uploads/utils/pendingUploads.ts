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
export const PAUSED_THIS_SESSION_KEY = 'uploadsPausedThisSession';

function pausedThisSession(): string[] {
  try {
    const v: unknown = JSON.parse(readItem('session', PAUSED_THIS_SESSION_KEY) ?? '[]');
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];
  } catch {
    return [];
  }
}

// Saved states split into those of this session and those left by an earlier one.
export function bySession(states: BackendUploadState[]): { thisSession: BackendUploadState[]; earlier: BackendUploadState[] } {
  const mine = new Set(pausedThisSession());
  return { thisSession: states.filter((s) => mine.has(s.upload_id)), earlier: states.filter((s) => !mine.has(s.upload_id)) };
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
  typeof s === 'object' && s !== null && !Array.isArray(s) &&
  'upload_id' in s && typeof s.upload_id === 'string' &&
  TEXT_FIELDS.every((k) => !(k in s) || typeof Reflect.get(s, k) === 'string') &&
  NUMBER_FIELDS.every((k) => !(k in s) || typeof Reflect.get(s, k) === 'number');

// A state a resume can start from: it names its endpoint, client and data set.
export const isValidState = (s: unknown): s is BackendUploadState =>
  isUploadState(s) && 'api_url' in s && !!s.client_id && !!s.dataset_name;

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

  // The valid states; invalid ones are dropped from storage with a warning.
  load(): BackendUploadState[] {
    const raw = this.readRaw();
    if (raw === null) return [];
    const kept = raw.filter(isValidState);
    if (kept.length !== raw.length) {
      logger.warn(`Removed ${raw.length - kept.length} old paused upload(s) that are no longer valid`);
      this.write(kept);
    }
    return kept;
  }

  // Saves one state last, replacing the stored state of the same upload, as one of this session.
  save(state: BackendUploadState): BackendUploadState[] {
    const list = (this.readRaw() ?? []).filter(isValidState).filter((s) => s.upload_id !== state.upload_id);
    list.push(state);
    this.write(list);
    const mine = pausedThisSession();
    if (!mine.includes(state.upload_id)) writeItem('session', PAUSED_THIS_SESSION_KEY, JSON.stringify([...mine, state.upload_id]));
    return list;
  }

  // The states the program kept itself for uploads it paused while closing, which the page may
  // not have had the time to save: each valid one whose upload is not stored yet is added last, as
  // one of an earlier session; a stored state of the same upload stays as it is.
  addKept(texts: string[]): BackendUploadState[] {
    const list = (this.readRaw() ?? []).filter(isValidState);
    let added = 0;
    for (const text of texts) {
      let state: unknown;
      try {
        state = parseExact(text);
      } catch {
        continue;
      }
      if (!isValidState(state) || list.some((s) => s.upload_id === state.upload_id)) continue;
      list.push(state);
      added += 1;
    }
    if (added) this.write(list);
    return list;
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
