// The upload history in local storage ("uploadLogs"): one entry per upload with its parts, the
// queries of the Cloud Uploads page, what a resume would still send, and the abort and delete of
// entries. Every operation reads the stored value afresh. No React.

import { FLAG, maybe, NUMBER, readRecord, TEXT, type Fields } from '../../../lib/model/storedJson';
import { isPlainObject, isText } from '../../../lib/model/storedSources';
import { logger } from '../../../lib/telemetry/logger';
import { storageService, type StorageService } from '../../../lib/stores/storageService';
import { normaliseClientId } from '../../../lib/session/clients';
import { redactUploadError } from './uploadText';
import { emitUploadEvent } from '../api/uploadEvents';

export const UPLOAD_LOGS_KEY = 'uploadLogs';

const PART_STATUSES = ['pending', 'completed', 'failed', 'permanently_failed'] as const;
export const UPLOAD_STATUSES = ['pending', 'uploading', 'paused', 'completed', 'failed', 'aborted', 'expired'] as const;
type PartStatus = (typeof PART_STATUSES)[number];
type UploadStatus = (typeof UPLOAD_STATUSES)[number];

const among = (names: readonly string[]) => (v: unknown) => typeof v === 'string' && names.includes(v);
const isUploadStatus = (v: unknown): v is UploadStatus => among(UPLOAD_STATUSES)(v);

interface UploadPart {
  part_number: number;
  size: number;
  status: PartStatus;
  retry_count: number;
  etag?: string;
}

export interface UploadLogEntry {
  id: string;
  upload_id: string;
  filename: string;
  file_location: string;
  file_size: number;
  user_id: string;
  user_email?: string;
  client_id: string;
  dataset_name: string;
  bucket_name: string;
  object_key: string;
  part_size: number;
  total_parts: number;
  parts: UploadPart[];
  status: UploadStatus;
  checksum_verified: boolean;
  file_checksum?: string;
  created_at: string;
  updated_at: string;
  completed_at?: string;
  completed_parts: number;
  failed_parts: number;
  last_error?: string;
}

interface UploadLog {
  version: 1;
  logs: UploadLogEntry[];
}

export interface UploadLogFilter {
  status?: UploadStatus | UploadStatus[];
  client_id?: string;
  user_id?: string;
  filename_contains?: string;
  has_failed_parts?: boolean;
  date_from?: string;
  date_to?: string;
}

interface ResumeInfo {
  upload_id: string;
  total_parts: number;
  completed_parts: number;
  failed_parts: number;
  missing_parts: number[];
  parts_with_errors: UploadPart[];
  can_resume: boolean;
  file_location: string;
}

// The stored history is read record by record as the stored data sets are: a field of another
// kind is read as its kind where every entry has it, or left out; an entry or part that is no
// record is left out.
const PART: Fields<UploadPart> = {
  part_number: NUMBER,
  size: NUMBER,
  status: maybe(among(PART_STATUSES)),
  retry_count: NUMBER,
  etag: maybe(isText),
};

const ENTRY: Fields<UploadLogEntry> = {
  id: TEXT,
  upload_id: TEXT,
  filename: TEXT,
  file_location: TEXT,
  file_size: NUMBER,
  user_id: TEXT,
  user_email: maybe(isText),
  client_id: TEXT,
  dataset_name: TEXT,
  bucket_name: TEXT,
  object_key: TEXT,
  part_size: NUMBER,
  total_parts: NUMBER,
  parts: { is: Array.isArray, as: () => [] },
  status: maybe(isUploadStatus),
  checksum_verified: FLAG,
  file_checksum: maybe(isText),
  created_at: TEXT,
  updated_at: TEXT,
  completed_at: maybe(isText),
  completed_parts: NUMBER,
  failed_parts: NUMBER,
  last_error: maybe(isText),
};

const records = (list: unknown[]) => list.filter(isPlainObject);

function readEntry(raw: Record<string, unknown>): UploadLogEntry | null {
  const entry = readRecord(raw, ENTRY);
  if (!entry) return null;
  const parts = records(entry.parts)
    .map((p) => readRecord(p, PART))
    .filter((p) => p !== null);
  return { ...entry, parts };
}

// The stored history's entries; none when the stored value is no record with a list of entries.
function readLogs(value: unknown): UploadLogEntry[] {
  if (!isPlainObject(value) || !Array.isArray(value.logs)) return [];
  return records(value.logs)
    .map(readEntry)
    .filter((e) => e !== null);
}

function uuid4(): string {
  const hex = '0123456789abcdef';
  return 'xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx'.replace(/[xy]/g, (c) => {
    const r = Math.floor(Math.random() * 16);
    return hex[c === 'x' ? r : (r & 3) | 8];
  });
}

export class UploadHistory {
  constructor(
    private readonly storage: StorageService = storageService,
    private readonly clock: () => Date = () => new Date(),
  ) {}

  read(): UploadLog {
    const text = this.storage.getItem(UPLOAD_LOGS_KEY);
    if (text === null) return { version: 1, logs: [] };
    try {
      return { version: 1, logs: readLogs(JSON.parse(text)) };
    } catch {
      logger.warn('Failed to parse upload logs, reinitializing');
      return { version: 1, logs: [] };
    }
  }

  private write(log: UploadLog): void {
    try {
      this.storage.setItem(UPLOAD_LOGS_KEY, JSON.stringify(log));
    } catch (error) {
      emitUploadEvent('error', 'upload_history_write_failed', {
        entries: log.logs.length,
        detail: redactUploadError(error),
      });
      logger.error('Failed to save upload logs:', error);
    }
  }

  createEntry(e: {
    uploadId: string;
    filename: string;
    fileSize: number;
    userId: string;
    clientId: string;
    bucket: string;
    key: string;
    partSize: number;
    totalParts: number;
    fileLocation?: string;
    userEmail?: string;
    datasetName: string;
  }): UploadLogEntry {
    const now = this.clock().toISOString();
    return {
      id: uuid4(),
      upload_id: e.uploadId,
      filename: e.filename,
      file_location: e.fileLocation ?? '',
      file_size: e.fileSize,
      user_id: e.userId,
      user_email: e.userEmail,
      client_id: e.clientId,
      dataset_name: e.datasetName,
      bucket_name: e.bucket,
      object_key: e.key,
      part_size: e.partSize,
      total_parts: e.totalParts,
      parts: Array.from({ length: e.totalParts }, (_, i) => ({
        part_number: i + 1,
        size: e.partSize,
        status: 'pending' as const,
        retry_count: 0,
      })),
      status: 'pending',
      checksum_verified: false,
      created_at: now,
      updated_at: now,
      completed_parts: 0,
      failed_parts: 0,
    };
  }

  add(entry: UploadLogEntry): void {
    const log = this.read();
    log.logs.push(entry);
    this.write(log);
    emitUploadEvent('info', 'upload_history_recorded', {
      upload_id: entry.upload_id,
      status: entry.status,
      client: entry.client_id,
      bytes: entry.file_size,
      parts: entry.total_parts,
      parts_completed: entry.completed_parts,
    });
    logger.info(`Logged upload start: ${entry.upload_id}`);
  }

  get(uploadId: string): UploadLogEntry | null {
    return this.read().logs.find((e) => e.upload_id === uploadId) ?? null;
  }

  markAborted(uploadId: string, reason?: string): void {
    const log = this.read();
    const entry = log.logs.find((e) => e.upload_id === uploadId);
    if (!entry) {
      logger.warn(`Upload log not found: ${uploadId}`);
      return;
    }
    const now = this.clock().toISOString();
    entry.status = 'aborted';
    entry.completed_at = now;
    entry.updated_at = now;
    if (reason) entry.last_error = reason;
    emitUploadEvent('info', 'upload_aborted', {
      upload_id: uploadId,
      parts: entry.total_parts,
      parts_completed: entry.completed_parts,
      detail: reason,
    });
    this.write(log);
  }

  delete(uploadId: string): void {
    const log = this.read();
    log.logs = log.logs.filter((e) => e.upload_id !== uploadId);
    this.write(log);
    logger.info(`Deleted upload log: ${uploadId}`);
  }

  query(
    filter: UploadLogFilter | null = null,
    limit = 50,
    offset = 0,
    sortBy: 'created_at' | 'updated_at' = 'created_at',
    order: 'asc' | 'desc' = 'desc',
  ) {
    const f = filter ?? {};
    const statuses = f.status === undefined ? null : Array.isArray(f.status) ? f.status : [f.status];
    const needle = f.filename_contains?.toLowerCase();
    const client = f.client_id === undefined ? null : normaliseClientId(f.client_id);
    const matching = this.read().logs.filter(
      (e) =>
        (!statuses || statuses.includes(e.status)) &&
        (client === null || normaliseClientId(e.client_id ?? '') === client) &&
        (f.user_id === undefined || e.user_id === f.user_id) &&
        (!needle || (e.filename ?? '').toLowerCase().includes(needle)) &&
        (f.has_failed_parts === undefined || e.failed_parts > 0 === f.has_failed_parts) &&
        (f.date_from === undefined || e.created_at >= f.date_from) &&
        (f.date_to === undefined || e.created_at <= f.date_to),
    );
    const time = (e: UploadLogEntry) => Date.parse(e[sortBy]) || 0;
    matching.sort((a, b) => (order === 'asc' ? time(a) - time(b) : time(b) - time(a)));
    return {
      total: matching.length,
      logs: matching.slice(offset, offset + limit),
      has_more: offset + limit < matching.length,
    };
  }

  resumeInfo(
    uploadId: string,
    backendStatus?: { uploaded_parts?: { part_number: number }[] } | null,
  ): ResumeInfo | null {
    const e = this.get(uploadId);
    return e ? resumeInfoOf(e, backendStatus) : null;
  }
}

export function resumeInfoOf(
  e: UploadLogEntry,
  backendStatus?: { uploaded_parts?: { part_number: number }[] } | null,
): ResumeInfo {
  const parts = e.parts ?? [];
  const uploaded = new Set(
    backendStatus
      ? (backendStatus.uploaded_parts ?? []).map((p) => p.part_number)
      : parts.filter((p) => p.status === 'completed').map((p) => p.part_number),
  );
  const withErrors = parts.filter((p) => p.status === 'failed' || p.status === 'permanently_failed');
  const permanent = parts.filter((p) => p.status === 'permanently_failed').length;
  return {
    upload_id: e.upload_id,
    total_parts: e.total_parts,
    completed_parts: uploaded.size,
    failed_parts: withErrors.length,
    missing_parts: Array.from({ length: e.total_parts }, (_, i) => i + 1).filter((n) => !uploaded.has(n)),
    parts_with_errors: withErrors,
    can_resume: ['pending', 'uploading', 'paused', 'failed'].includes(e.status) && permanent < e.total_parts,
    file_location: e.file_location,
  };
}

export const uploadHistory = new UploadHistory();
