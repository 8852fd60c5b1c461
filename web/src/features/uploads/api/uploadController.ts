// One page's upload manager: starts an archive upload for the chosen client through the native
// upload command, follows its "upload-progress" events, pauses, resumes saved states, cancels (the
// native upload is paused and its saved state dropped), records completed uploads in the history
// and reports every outcome as telemetry. The outside world comes in through `UploadDeps`.
// Page thread only.

import {
  pauseS3Upload,
  resumeBackendApiUpload,
  uploadViaBackendApi,
  type UploadProgress,
  type UploadResult,
} from './uploadCommands';
import { loadNativeConfig } from '../../../lib/config/nativeConfig';
import { logger } from '../../../lib/telemetry/logger';
import { ExternalStore } from '../../../lib/stores/externalStore';
import { getSelectedClient } from '../../../lib/session/session';
import { sessionTokens, type SessionTokens } from '../../../lib/session/identityClient';
import { decodeJwtClaims, groupForClient, groupsOfClaims } from '../../../lib/session/clients';
import { fileNameOf } from '../../../lib/model/exportNaming';
import {
  isUploadState,
  parseExact,
  pendingUploads,
  refusalOf,
  refusedUpload,
  stringifyExact,
  type BackendUploadState,
  type PendingUploads,
  type RefusedUpload,
} from '../utils/pendingUploads';
import { uploadHistory, type UploadHistory } from '../utils/uploadHistory';
import { classifyUploadError, redactUploadError, resumeRefusal, type DatasetFolder } from '../utils/uploadText';
import { emitUploadEvent } from './uploadEvents';

type Json = Record<string, unknown>;

type UploadStatusName = 'idle' | 'uploading' | 'paused' | 'completed' | 'failed';

const FINAL_STATUSES: readonly string[] = ['completed', 'paused', 'failed'] satisfies UploadStatusName[];
const isFinalStatus = (s: string): s is 'completed' | 'paused' | 'failed' => FINAL_STATUSES.includes(s);

export type { UploadProgress } from './uploadCommands';

interface UploadOutcome {
  location?: string;
  upload_id?: string;
  total_bytes_uploaded: number;
  [key: string]: unknown;
}

export interface UploadState {
  status: UploadStatusName;
  progress: UploadProgress | null;
  result: UploadOutcome | null;
  error: string | null;
  selectedClient: string | null;
  pendingUploads: BackendUploadState[];
  // Paused uploads that cannot be resumed (their saved state or archive is not what the upload
  // began with), each with why; the page offers to upload the archive anew.
  refused: RefusedUpload[];
  // Pause was pressed and the native upload has not stopped yet: the part on its way finishes
  // first, no further part starts.
  pausing: boolean;
}

export interface UploadDeps {
  upload(
    apiUrl: string,
    token: string,
    archivePath: string,
    clientId: string,
    datasetName: string,
    folder: DatasetFolder | null,
  ): Promise<UploadResult>;
  resume(stateJson: string, token: string): Promise<UploadResult>;
  pause(uploadId: string): Promise<unknown>;
  tokens(): Promise<SessionTokens>;
  selectedClient(): string | null;
  uploadEndpoint(): Promise<string>;
  history: UploadHistory;
  pending: PendingUploads;
}

const BUILT_IN_UPLOAD_ENDPOINT = 'https://api.tabulo.kestrowvantel.com';
const PART_SIZE = 10 * 1024 * 1024;
const PAUSED = 'Upload paused by user';
const NO_LONGER_KEPT =
  'This paused upload is no longer kept: it completed, or was discarded, in another view, so it is not sent again.';

const defaultUploadDeps: UploadDeps = {
  upload: uploadViaBackendApi,
  resume: resumeBackendApiUpload,
  pause: pauseS3Upload,
  tokens: sessionTokens,
  selectedClient: getSelectedClient,
  uploadEndpoint: async () => (await loadNativeConfig()).api?.uploadEndpoint || BUILT_IN_UPLOAD_ENDPOINT,
  history: uploadHistory,
  pending: pendingUploads,
};

interface Held {
  clientId: string;
  userId: string;
  datasetName: string;
  filename: string;
  // The upload these details are of, once the native side has named it.
  uploadId?: string;
}

// The archive a running upload sends and the client it goes to: once it completes, every saved
// state of that archive for that client is an upload of what is already there.
interface Sending {
  archivePath: string;
  clientId: string;
}

export class UploadController extends ExternalStore<UploadState> {
  private currentId: string | null = null;
  private started: number | null = null;
  private last: UploadProgress | null = null;
  private held: Held | null = null;
  // Upload ids the user cancelled: their paused answer is dropped, not saved.
  private cancelled = new Set<string>();
  // "Resume" pressed after the pause event but before the native answer brought the saved state:
  // the resume runs as soon as the state is saved.
  private resumeWanted = false;
  // The archive and client of the upload on its way.
  private sending: Sending | null = null;
  // The upload whose failure "Retry Upload" takes up again: its saved state resumes it.
  private retryable: string | null = null;
  // Cancel pressed before the native side named the upload: the upload its first progress names
  // is stopped and forgotten.
  private unnamed: 'cancel' | null = null;

  constructor(private readonly deps: UploadDeps = defaultUploadDeps) {
    const { states, refused } = deps.pending.loadChecked();
    super({
      status: 'idle',
      progress: null,
      result: null,
      error: null,
      selectedClient: null,
      pendingUploads: states,
      refused,
      pausing: false,
    });
  }

  // An upload that stopped, or a new one, is no longer pausing.
  protected override set(patch: Partial<UploadState>) {
    super.set(patch.status !== undefined && patch.status !== this.state.status ? { pausing: false, ...patch } : patch);
  }

  private elapsed = () => (this.started === null ? 0 : Date.now() - this.started);

  onProgress(p: UploadProgress): void {
    if (p.upload_id && this.cancelled.has(p.upload_id)) return;
    if (this.unnamed === 'cancel' && p.upload_id && p.upload_id !== this.currentId) {
      this.unnamed = null;
      this.cancelled.add(p.upload_id);
      void this.deps.pause(p.upload_id).catch((error) => logger.warn('Failed to stop the cancelled upload:', error));
      return;
    }
    if (this.held && !this.held.uploadId && p.upload_id) this.held.uploadId = p.upload_id;
    this.last = p;
    this.currentId = p.upload_id || this.currentId;
    const status = isFinalStatus(p.status) ? p.status : undefined;
    this.set(status ? { progress: p, status } : { progress: p });
  }

  private async token(): Promise<string | null> {
    const t = await this.deps.tokens();
    return t.idToken || t.accessToken || null;
  }

  async startUpload(archivePath: string, datasetName: string, folder: DatasetFolder | null): Promise<void> {
    this.set({ status: 'uploading', error: null, result: null, progress: null, selectedClient: null });
    this.started = Date.now();
    this.last = null;
    this.currentId = null;
    this.retryable = null;
    this.unnamed = null;
    this.sending = null;
    emitUploadEvent('info', 'upload_requested', { source: 'new' });
    let token: string | null;
    let group: string | null;
    const chosen = this.deps.selectedClient();
    try {
      token = await this.token();
      if (!token) return this.block('new', 'no_token', 'Cannot upload: No authentication token available.');
      logger.info('✓ Auth token obtained');
      group = groupForClient(groupsOfClaims(decodeJwtClaims(token)), chosen);
    } catch (error) {
      return this.fail(error, 'prepare');
    }
    if (!group)
      return chosen
        ? this.block(
            'new',
            'client_not_linked',
            `Cannot upload: your account is no longer linked to client "${chosen}". Use Switch client to choose another, or contact your administrator.`,
          )
        : this.block(
            'new',
            'no_client_selected',
            'Cannot upload: no client selected for this session. Use Switch client to choose the client you are uploading for.',
          );
    logger.info(`✓ Uploading for session client: ${chosen ?? group}`);
    this.set({ selectedClient: group, status: 'uploading' });
    try {
      const apiUrl = await this.deps.uploadEndpoint();
      logger.info(`✓ Starting upload for client: ${group}`);
      logger.info(`✓ API URL: ${apiUrl}`);
      const filename = fileNameOf(archivePath) || 'upload';
      const claims = decodeJwtClaims((await this.deps.tokens()).idToken ?? '');
      this.held = claims
        ? {
            clientId: group,
            userId: String(claims.sub ?? claims['cognito:username'] ?? 'unknown'),
            datasetName,
            filename,
          }
        : null;
      this.sending = { archivePath, clientId: group };
      this.handle(await this.deps.upload(apiUrl, token, archivePath, group, datasetName, folder), group);
    } catch (error) {
      this.fail(error, 'invoke', group);
    }
  }

  private block(source: 'new' | 'resume', reason: string, error: string, uploadId?: string): void {
    emitUploadEvent(reason === 'legacy_state' ? 'warn' : 'error', 'upload_blocked', {
      source,
      upload_id: uploadId,
      reason,
    });
    this.set({ error, status: 'failed' });
  }

  private fail(error: unknown, stage: string, client?: string): void {
    const text = error instanceof Error ? error.message : String(error ?? '');
    emitUploadEvent('error', 'upload_outcome', {
      outcome: 'failed',
      stage,
      client,
      reason: classifyUploadError(error),
      detail: redactUploadError(error),
      duration_ms: this.elapsed(),
    });
    this.started = null;
    logger.error('S3 upload failed:', redactUploadError(error));
    this.set({ error: text || 'Upload failed', status: 'failed' });
  }

  private handle(result: UploadResult, _client?: string): void {
    // Read as it came: keys a backend may add are looked at too.
    const answer: Json = { ...result };
    const id = String(answer.upload_id ?? this.currentId ?? '');
    const duration_ms = this.elapsed();
    if (this.unnamed === 'cancel' || (id && this.cancelled.has(id))) {
      this.unnamed = null;
      // The user cancelled: the native upload stopped at our pause; nothing is kept (the id stays
      // marked, so late progress events are ignored too).
      this.deps.pending.remove(id);
      this.started = null;
      return;
    }
    if (answer.success) {
      const bytes = Number(answer.total_bytes_uploaded ?? answer.total_bytes ?? 0);
      const result: UploadOutcome = { ...answer, total_bytes_uploaded: bytes };
      if (this.held && (!this.held.uploadId || this.held.uploadId === id)) this.record(id, bytes, answer);
      emitUploadEvent('info', 'upload_outcome', { outcome: 'completed', upload_id: id, bytes, duration_ms });
      this.started = null;
      this.retryable = null;
      // The archive is there in full: no saved state of it (an earlier failed or paused attempt
      // of the same archive for the same client) is left to send it a second time.
      const sent = this.sending;
      this.sending = null;
      this.set({
        result,
        status: 'completed',
        pendingUploads: sent
          ? this.deps.pending.removeDelivered(id, sent.archivePath, sent.clientId)
          : this.deps.pending.remove(id),
      });
      return;
    }
    const error = typeof answer.error === 'string' ? answer.error : '';
    if (answer.paused_state !== undefined && answer.paused_state !== null) {
      const paused = error === PAUSED;
      let state: unknown;
      try {
        state = typeof answer.paused_state === 'string' ? parseExact(answer.paused_state) : answer.paused_state;
      } catch {
        state = undefined;
      }
      if (!isUploadState(state)) {
        emitUploadEvent('error', 'upload_outcome', {
          outcome: 'failed',
          upload_id: id,
          resumable: 'false',
          reason: 'resume_state_unreadable',
          duration_ms,
        });
        this.started = null;
        this.set({ error: 'Failed to save resume state', status: 'failed' });
        return;
      }
      const list = this.deps.pending.save(state);
      if (this.held && !this.held.uploadId) this.held.uploadId = state.upload_id;
      if (!paused) this.retryable = state.upload_id;
      emitUploadEvent(paused ? 'info' : 'error', 'upload_outcome', {
        outcome: paused ? 'paused' : 'failed',
        upload_id: id,
        resumable: 'true',
        part: this.last?.current_part,
        parts: this.last?.total_parts,
        reason: paused ? 'paused' : classifyUploadError(error),
        detail: paused ? undefined : redactUploadError(error),
        duration_ms,
      });
      this.started = null;
      this.set(
        paused
          ? { status: 'paused', pendingUploads: list }
          : { status: 'failed', error: error || 'Upload failed', pendingUploads: list },
      );
      if (paused && this.resumeWanted) {
        this.resumeWanted = false;
        void this.resumePendingUpload(state);
      }
      return;
    }
    emitUploadEvent('error', 'upload_outcome', {
      outcome: 'failed',
      upload_id: id,
      resumable: 'false',
      reason: classifyUploadError(error),
      detail: redactUploadError(error),
      duration_ms,
    });
    this.started = null;
    this.set({ error: error || 'Upload failed', status: 'failed' });
  }

  private record(uploadId: string, bytes: number, answer: Json): void {
    const h = this.held!;
    try {
      const { bucket, key } = bucketAndKey(answer);
      const parts = Math.max(1, Math.ceil(bytes / PART_SIZE));
      const entry = this.deps.history.createEntry({
        uploadId,
        filename: h.filename,
        fileSize: bytes,
        userId: h.userId,
        clientId: h.clientId,
        bucket,
        key,
        partSize: PART_SIZE,
        totalParts: parts,
        datasetName: h.datasetName,
      });
      entry.status = 'completed';
      entry.parts = entry.parts.map((p) => ({ ...p, status: 'completed', etag: '' }));
      entry.completed_parts = parts;
      entry.completed_at = new Date().toISOString();
      if (typeof answer.location === 'string') entry.file_location = answer.location;
      this.deps.history.add(entry);
      logger.info('Upload logged to history');
      this.held = null;
    } catch (error) {
      logger.warn('Failed to log upload completion:', error);
    }
  }

  async pauseUpload(): Promise<void> {
    const id = this.currentId;
    if (!id) return;
    emitUploadEvent('info', 'upload_pause_requested', {
      upload_id: id,
      part: this.last?.current_part,
      parts: this.last?.total_parts,
    });
    if (this.state.status === 'uploading') this.set({ pausing: true });
    try {
      await this.deps.pause(id);
    } catch (error) {
      this.set({ pausing: false });
      emitUploadEvent('error', 'upload_pause_failed', {
        upload_id: id,
        reason: classifyUploadError(error),
        detail: redactUploadError(error),
      });
      logger.error('Failed to pause upload:', error);
    }
  }

  // "Retry Upload" after a failure: the failed upload goes on from its saved state, so that it stays
  // one upload (the parts the service holds are not sent again, and no second saved state of the
  // archive is left to resume); an upload that left no state to resume starts anew.
  async retryUpload(archivePath: string, datasetName: string, folder: DatasetFolder | null): Promise<void> {
    const id = this.retryable;
    const state = id ? this.deps.pending.load().find((s) => s.upload_id === id) : undefined;
    if (state && state.archive_path === archivePath) return this.resumePendingUpload(state);
    return this.startUpload(archivePath, datasetName, folder);
  }

  // Resumes the paused upload of this page, else the most recently saved state.
  async resumeUpload(): Promise<void> {
    const list = this.deps.pending.load();
    const state = list.find((s) => s.upload_id === this.currentId);
    if (state) await this.resumePendingUpload(state);
    else if (this.currentId && this.state.status === 'paused') this.resumeWanted = true;
    else if (list.length) await this.resumePendingUpload(list[list.length - 1]);
  }

  async resumePendingUpload(state: BackendUploadState): Promise<void> {
    this.resumeWanted = false;
    this.set({ status: 'uploading', error: null, progress: null, result: null });
    this.started = Date.now();
    this.last = null;
    this.currentId = state.upload_id;
    this.unnamed = null;
    this.sending = { archivePath: state.archive_path ?? '', clientId: state.client_id ?? '' };
    // The history details of this page's own upload follow it into its resume; any other
    // resume adds no history entry.
    if (this.held?.uploadId !== state.upload_id) this.held = null;
    emitUploadEvent('info', 'upload_resume_requested', {
      upload_id: state.upload_id,
      parts: state.total_parts,
      bytes: state.total_bytes,
    });
    if (!state.api_url) {
      this.set({ pendingUploads: this.deps.pending.remove(state.upload_id) });
      return this.block(
        'resume',
        'legacy_state',
        'This upload was created by an older version and can no longer be resumed. Please start a new upload.',
        state.upload_id,
      );
    }
    const refusal = refusalOf(state);
    if (refusal) {
      emitUploadEvent('error', 'upload_blocked', { source: 'resume', reason: 'state_refused' });
      return this.refuse(state, refusal);
    }
    // The saved state is read where it is used: one another page completed (with the archive
    // it sends) or discarded meanwhile is no longer stored, and is not sent again.
    if (!this.deps.pending.load().some((s) => s.upload_id === state.upload_id)) {
      emitUploadEvent('warn', 'upload_blocked', { source: 'resume', upload_id: state.upload_id, reason: 'state_gone' });
      return this.refuse(state, NO_LONGER_KEPT);
    }
    let token: string | null;
    try {
      token = await this.token();
    } catch {
      token = null;
    }
    if (!token)
      return this.block(
        'resume',
        'no_token',
        'Cannot resume: Authentication token not available. Please log in again.',
        state.upload_id,
      );
    try {
      this.handle(await this.deps.resume(stringifyExact(state), token));
    } catch (error) {
      const text = error instanceof Error ? error.message : String(error ?? '');
      const refusal = resumeRefusal(text);
      if (refusal) {
        emitUploadEvent('error', 'upload_outcome', {
          outcome: 'failed',
          stage: 'resume',
          upload_id: state.upload_id,
          resumable: 'false',
          reason: classifyUploadError(refusal),
          detail: redactUploadError(refusal),
          duration_ms: this.elapsed(),
        });
        logger.error('Upload resume refused:', redactUploadError(refusal));
        return this.refuse(state, refusal);
      }
      const gone = text.includes('UPLOAD_GONE');
      if (gone) this.set({ pendingUploads: this.deps.pending.remove(state.upload_id) });
      else this.retryable = state.upload_id;
      emitUploadEvent('error', 'upload_outcome', {
        outcome: 'failed',
        stage: 'resume',
        upload_id: state.upload_id,
        resumable: gone ? 'false' : 'true',
        reason: gone ? 'upload_gone' : classifyUploadError(error),
        detail: redactUploadError(error),
        duration_ms: this.elapsed(),
      });
      this.started = null;
      logger.error('Upload resume failed:', redactUploadError(error));
      this.set({
        status: 'failed',
        error: gone
          ? 'This upload can no longer be resumed (it has expired or already completed). Please start a new upload.'
          : text || 'Resume failed',
      });
    }
  }

  // "Cancel": stops the native upload through a pause and forgets its saved state.
  async abortUpload(): Promise<void> {
    const id = this.currentId;
    if (!id) {
      // Not named yet: the upload its first progress names is stopped and forgotten.
      if (this.state.status === 'uploading') this.unnamed = 'cancel';
      this.held = null;
      this.set({ status: 'idle', progress: null });
      return;
    }
    emitUploadEvent('info', 'upload_cancelled', {
      upload_id: id,
      part: this.last?.current_part,
      parts: this.last?.total_parts,
      duration_ms: this.elapsed(),
    });
    const running = this.state.status === 'uploading';
    if (running) this.cancelled.add(id);
    this.currentId = null;
    this.held = null;
    this.retryable = null;
    this.sending = null;
    this.set({
      progress: null,
      result: null,
      error: null,
      status: 'idle',
      pendingUploads: this.deps.pending.remove(id),
    });
    if (running)
      await this.deps.pause(id).catch((error) => {
        logger.warn('Failed to stop the cancelled upload:', error);
      });
  }

  clearPendingUpload(uploadId: string): void {
    this.set({ pendingUploads: this.deps.pending.remove(uploadId) });
  }

  // A state that cannot be resumed leaves the saved states for the refused list; nothing runs.
  private refuse(state: BackendUploadState, message: string): void {
    this.started = null;
    this.currentId = null;
    this.set({
      status: 'idle',
      error: null,
      progress: null,
      pendingUploads: this.deps.pending.remove(state.upload_id),
      refused: [...this.state.refused.filter((r) => r.upload_id !== state.upload_id), refusedUpload(state, message)],
    });
  }

  dismissRefused(uploadId: string): void {
    this.set({ refused: this.state.refused.filter((r) => r.upload_id !== uploadId) });
  }
}

// Bucket and key from the answer's `s3_uri` when it has one, else "unknown".
function bucketAndKey(answer: Json): { bucket: string; key: string } {
  const uri = typeof answer.s3_uri === 'string' ? answer.s3_uri : '';
  if (uri.startsWith('s3://')) {
    const parts = uri.split('/');
    return { bucket: parts[2] ?? 'unknown', key: parts.slice(3).join('/') || 'unknown' };
  }
  const m = /\.amazonaws\.com\/([^/]+)\/(.*)$/.exec(uri);
  if (m) return { bucket: m[1], key: m[2] };
  return { bucket: 'unknown', key: typeof answer.s3_key === 'string' && answer.s3_key ? answer.s3_key : 'unknown' };
}
