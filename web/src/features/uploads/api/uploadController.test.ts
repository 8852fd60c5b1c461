import { describe, expect, it, vi } from 'vitest';
import { until } from '../../../testing/waits';
import { StorageService } from '../../../lib/stores/storageService';
import { MemoryStorage } from '../../../testing/memoryStorage';
import { PENDING_UPLOADS_KEY, PendingUploads } from '../utils/pendingUploads';
import { UploadHistory } from '../utils/uploadHistory';
import type { UploadResult } from './uploadCommands';
import { UploadController, type UploadDeps, type UploadProgress } from './uploadController';

const b64 = (o: object) => btoa(JSON.stringify(o)).replace(/=+$/, '');
const token = (groups: string[]) => `h.${b64({ sub: 'user-1', 'cognito:groups': groups })}.s`;
// A saved state as the native side writes it, with the archive's identity.
const SHA = '5f'.repeat(32);
const state = (id: string, extra = {}) => ({
  upload_id: id,
  api_url: 'https://127.0.0.1:1',
  archive_path: `/out/${id}.tgz`,
  total_bytes: 30,
  total_parts: 3,
  client_id: 'Acme-Users',
  dataset_name: 'ICU',
  archive_mtime_ns: 1,
  archive_sha256: SHA,
  ...extra,
});
// The native answer: every key present, as the program writes it.
const result = (over: Partial<UploadResult>): UploadResult => ({
  success: false,
  upload_id: '',
  location: '',
  total_bytes: 0,
  error: null,
  paused_state: null,
  ...over,
});
const progress = (id: string, part: number): UploadProgress => ({
  upload_id: id,
  total_bytes: 30,
  uploaded_bytes: part * 10,
  current_part: part,
  total_parts: 3,
  status: 'uploading',
  percentage: part * 33.3,
  speed_bytes_per_sec: 1,
  eta_seconds: 2,
});

// Waits until the controller has handed the upload to the native side.
const uploading = (deps: UploadDeps) =>
  until(() => vi.mocked(deps.upload).mock.calls.length > 0, 'the upload to be handed over');

function setup(over: Partial<UploadDeps> = {}, groups = ['Acme-Users']) {
  const storage = new StorageService(() => memory);
  const memory = new MemoryStorage();
  const deps: UploadDeps = {
    upload: vi.fn(async () =>
      result({ success: true, upload_id: 'u1', location: 'https://store/obj', total_bytes: 25 * 1024 * 1024 }),
    ),
    resume: vi.fn(async () => result({ success: true, upload_id: 'u1', location: 'x', total_bytes: 30 })),
    pause: vi.fn(async () => {}),
    tokens: async () => ({ idToken: token(groups), accessToken: null }),
    selectedClient: () => 'Acme',
    uploadEndpoint: async () => 'https://127.0.0.1:1',
    history: new UploadHistory(storage),
    pending: new PendingUploads(storage),
    ...over,
  };
  return { deps, memory, c: new UploadController(deps) };
}

describe('the upload controller', () => {
  it('uploads for the matching group and records a completed history entry', async () => {
    const { deps, c } = setup();
    await c.startUpload('/out/ICU_2025-01-01_00-00-00.tgz', 'ICU', { name: 'ICU', financial_year: 2024 });
    expect(deps.upload).toHaveBeenCalledWith(
      'https://127.0.0.1:1',
      expect.any(String),
      '/out/ICU_2025-01-01_00-00-00.tgz',
      'Acme-Users',
      'ICU',
      { name: 'ICU', financial_year: 2024 },
    );
    expect(c.getState()).toMatchObject({
      status: 'completed',
      result: { location: 'https://store/obj', total_bytes_uploaded: 25 * 1024 * 1024 },
    });
    const [entry] = deps.history.query().logs;
    expect(entry).toMatchObject({
      upload_id: 'u1',
      status: 'completed',
      total_parts: 3,
      completed_parts: 3,
      part_size: 10485760,
      bucket_name: 'unknown',
      user_id: 'user-1',
      client_id: 'Acme-Users',
    });
  });

  it('blocks an upload for a client the token is not linked to before any command', async () => {
    const { deps, c } = setup({}, ['Other-Users']);
    await c.startUpload('/a.tgz', 'A', null);
    expect(deps.upload).not.toHaveBeenCalled();
    expect(c.getState()).toMatchObject({
      status: 'failed',
      error: expect.stringContaining('no longer linked to client "Acme"'),
    });
  });

  it('saves a paused state per upload without overwriting another upload’s state, and resumes it', async () => {
    const paused = JSON.stringify(state('u1', { archive_mtime_ns: 0 })).replace(
      '"archive_mtime_ns":0',
      '"archive_mtime_ns":1765663462123456789',
    );
    const { deps, memory, c } = setup({
      upload: vi.fn(async () =>
        result({ success: false, upload_id: 'u1', error: 'Upload paused by user', paused_state: paused }),
      ),
    });
    // Another page saved its own paused upload meanwhile.
    const other = new UploadController(deps);
    new PendingUploads(new StorageService(() => memory)).save(state('u0'));
    const run = c.startUpload('/out/u1.tgz', 'ICU', null);
    c.onProgress(progress('u1', 1));
    await c.pauseUpload();
    expect(deps.pause).toHaveBeenCalledWith('u1');
    await run;
    expect(c.getState().status).toBe('paused');
    expect(JSON.parse(memory.getItem(PENDING_UPLOADS_KEY)!).map((s: { upload_id: string }) => s.upload_id)).toEqual([
      'u0',
      'u1',
    ]);
    other.clearPendingUpload('u0');
    expect(JSON.parse(memory.getItem(PENDING_UPLOADS_KEY)!).map((s: { upload_id: string }) => s.upload_id)).toEqual([
      'u1',
    ]);
    await c.resumeUpload();
    // The archive's nanosecond time goes back to the native side digit for digit.
    expect((deps.resume as ReturnType<typeof vi.fn>).mock.calls[0][0]).toContain('"upload_id":"u1"');
    expect((deps.resume as ReturnType<typeof vi.fn>).mock.calls[0][0]).toContain(
      '"archive_mtime_ns":1765663462123456789,',
    );
    expect(c.getState().status).toBe('completed');
    expect(JSON.parse(memory.getItem(PENDING_UPLOADS_KEY)!)).toEqual([]);
    expect(deps.history.query().logs).toHaveLength(1);
  });

  it('shows that it is pausing from Pause until the upload has stopped', async () => {
    let answer: (v: UploadResult) => void = () => {};
    const { deps, c } = setup({ upload: vi.fn(() => new Promise<UploadResult>((r) => (answer = r))) });
    const run = c.startUpload('/out/u1.tgz', 'ICU', null);
    await uploading(deps);
    expect(c.getState().pausing).toBe(false);
    c.onProgress(progress('u1', 1));
    await c.pauseUpload();
    expect(c.getState()).toMatchObject({ status: 'uploading', pausing: true });
    c.onProgress(progress('u1', 2));
    expect(c.getState().pausing).toBe(true);
    c.onProgress({ ...progress('u1', 3), status: 'paused' });
    expect(c.getState()).toMatchObject({ status: 'paused', pausing: false });
    answer(
      result({
        success: false,
        upload_id: 'u1',
        error: 'Upload paused by user',
        paused_state: JSON.stringify(state('u1')),
      }),
    );
    await run;
    expect(c.getState().pausing).toBe(false);
  });

  it('is not left pausing when the pause request fails', async () => {
    const { deps, c } = setup({
      upload: vi.fn(() => new Promise<UploadResult>(() => {})),
      pause: vi.fn(async () => {
        throw new Error('Backend upload not found with id: u1');
      }),
    });
    void c.startUpload('/out/u1.tgz', 'ICU', null);
    await uploading(deps);
    c.onProgress(progress('u1', 1));
    await c.pauseUpload();
    expect(c.getState()).toMatchObject({ status: 'uploading', pausing: false });
  });

  it('a Resume pressed before the paused answer arrives runs once the state is saved', async () => {
    let answer: (v: UploadResult) => void = () => {};
    const { deps, c } = setup({ upload: vi.fn(() => new Promise<UploadResult>((r) => (answer = r))) });
    const run = c.startUpload('/out/u1.tgz', 'ICU', null);
    await uploading(deps);
    c.onProgress({ ...progress('u1', 1), status: 'paused' });
    await c.resumeUpload();
    expect(deps.resume).not.toHaveBeenCalled();
    answer(
      result({
        success: false,
        upload_id: 'u1',
        error: 'Upload paused by user',
        paused_state: JSON.stringify(state('u1')),
      }),
    );
    await run;
    await until(() => c.getState().status === 'completed', 'the resumed upload to complete');
    expect(deps.resume).toHaveBeenCalledTimes(1);
    expect(c.getState().status).toBe('completed');
  });

  it('Cancel pauses the native upload and keeps nothing of it', async () => {
    let answer: (v: UploadResult) => void = () => {};
    const { deps, memory, c } = setup({ upload: vi.fn(() => new Promise<UploadResult>((r) => (answer = r))) });
    const run = c.startUpload('/out/u1.tgz', 'ICU', null);
    await uploading(deps);
    c.onProgress(progress('u1', 1));
    await c.abortUpload();
    expect(deps.pause).toHaveBeenCalledWith('u1');
    answer(
      result({
        success: false,
        upload_id: 'u1',
        error: 'Upload paused by user',
        paused_state: JSON.stringify(state('u1')),
      }),
    );
    await run;
    c.onProgress(progress('u1', 2));
    expect(c.getState()).toMatchObject({ status: 'idle', progress: null, pendingUploads: [] });
    expect(JSON.parse(memory.getItem(PENDING_UPLOADS_KEY) ?? '[]')).toEqual([]);
  });

  it.each([
    [
      'a failure with a saved state stays resumable',
      result({
        success: false,
        upload_id: 'u1',
        error: 'Failed to upload part 2 after 3 attempts',
        paused_state: JSON.stringify(state('u1')),
      }),
      'Failed to upload part 2 after 3 attempts',
      1,
    ],
    [
      'an unreadable saved state',
      result({ success: false, upload_id: 'u1', error: 'x', paused_state: '{oops' }),
      'Failed to save resume state',
      0,
    ],
    [
      'a saved state that is no state record',
      result({ success: false, upload_id: 'u1', error: 'x', paused_state: '[1]' }),
      'Failed to save resume state',
      0,
    ],
    [
      'a saved state whose id is no text',
      result({ success: false, upload_id: 'u1', error: 'x', paused_state: '{"upload_id":7}' }),
      'Failed to save resume state',
      0,
    ],
  ])('%s', async (_n, answer, error, saved) => {
    const { c } = setup({ upload: vi.fn(async () => answer) });
    await c.startUpload('/out/u1.tgz', 'ICU', null);
    expect(c.getState()).toMatchObject({ status: 'failed', error });
    expect(c.getState().pendingUploads).toHaveLength(saved);
  });

  it('drops invalid saved states on load and a gone upload on resume', async () => {
    const memory = new MemoryStorage();
    memory.setItem(
      PENDING_UPLOADS_KEY,
      JSON.stringify([
        state('u1'),
        state('u2', { client_id: '' }),
        { upload_id: 'u3', client_id: 'A', dataset_name: 'B' },
      ]),
    );
    const storage = new StorageService(() => memory);
    const { c } = setup({
      pending: new PendingUploads(storage),
      resume: vi.fn(async () => {
        throw new Error('Failed to resume backend API upload: UPLOAD_GONE');
      }),
    });
    expect(c.getState().pendingUploads.map((s) => s.upload_id)).toEqual(['u1']);
    await c.resumePendingUpload(state('u1'));
    expect(c.getState()).toMatchObject({
      status: 'failed',
      pendingUploads: [],
      error: expect.stringContaining('can no longer be resumed'),
    });
  });

  // A saved state is read back as it must be: with an upload id of the service's form and the
  // archive's identity. One that is not is refused on load and on resume, with the page's message
  // and the offer to upload its archive anew; the native side's refusal of a changed archive ends
  // the same way. Nothing is sent for a state the page refuses.
  it('refuses tampered saved states on load and on resume, with why', async () => {
    const memory = new MemoryStorage();
    const tampered = [
      state('a/b'),
      state('..'),
      state('u?x=1'),
      state('u%2F'),
      state('no-identity', { archive_sha256: undefined }),
      state('short-hash', { archive_sha256: 'ab' }),
    ];
    memory.setItem(PENDING_UPLOADS_KEY, JSON.stringify([state('ok'), ...tampered]));
    const resume = vi.fn(async () => {
      throw new Error(
        'Failed to resume backend API upload: Archive file is not the one this upload began with (its SHA-256 differs). Cannot resume.',
      );
    });
    const { deps, c } = setup({ pending: new PendingUploads(new StorageService(() => memory)), resume });
    expect(c.getState().pendingUploads.map((s) => s.upload_id)).toEqual(['ok']);
    const refused = c.getState().refused;
    expect(refused.map((r) => r.upload_id)).toEqual(tampered.map((s) => s.upload_id));
    expect(refused[0]).toEqual({
      upload_id: 'a/b',
      archive_path: '/out/a/b.tgz',
      dataset_name: 'ICU',
      message:
        'This paused upload cannot be resumed: the upload id holds a character other than letters, digits, "-", "_", "." and "~", so it is not one the upload service gives. Upload the archive again as a new upload.',
    });
    expect(refused[1].message).toContain('the upload id is "." or ".."');
    expect(refused[4].message).toContain("it does not record the archive's modification time and SHA-256");
    expect(refused[5].message).toBe(refused[4].message);
    expect(JSON.parse(memory.getItem(PENDING_UPLOADS_KEY)!).map((s: { upload_id: string }) => s.upload_id)).toEqual([
      'ok',
    ]);

    // A state handed over directly is checked the same way before anything is sent.
    await c.resumePendingUpload(state('../../admin/secrets?q='));
    expect(deps.resume).not.toHaveBeenCalled();
    expect(c.getState()).toMatchObject({ status: 'idle', error: null });
    expect(c.getState().refused.at(-1)?.upload_id).toBe('../../admin/secrets?q=');

    // The native side's refusal: the state goes, the archive is offered anew.
    await c.resumePendingUpload(c.getState().pendingUploads[0]);
    expect(resume).toHaveBeenCalledTimes(1);
    expect(c.getState()).toMatchObject({ status: 'idle', error: null, pendingUploads: [] });
    expect(c.getState().refused.at(-1)).toEqual({
      upload_id: 'ok',
      archive_path: '/out/ok.tgz',
      dataset_name: 'ICU',
      message: 'Archive file is not the one this upload began with (its SHA-256 differs). Cannot resume.',
    });
    expect(JSON.parse(memory.getItem(PENDING_UPLOADS_KEY)!)).toEqual([]);
    c.dismissRefused('ok');
    expect(c.getState().refused.map((r) => r.upload_id)).not.toContain('ok');
  });

  // "Retry Upload" after a failure takes up the same upload from its saved state; once the
  // archive is there in full no saved state of it is left for Resume to send a second time, and a
  // state another view completed meanwhile is read where it is used and not sent.
  it('a retried upload is one upload: it resumes the failed one and leaves nothing to resume', async () => {
    const failed = state('u1', { archive_path: '/out/a.tgz' });
    const { deps, memory, c } = setup({
      upload: vi.fn(async () =>
        result({
          upload_id: 'u1',
          error: 'Failed to upload part 2 after 3 attempts: PUT failed with status 400 Bad Request',
          paused_state: JSON.stringify(failed),
        }),
      ),
      resume: vi.fn(async () =>
        result({ success: true, upload_id: 'u1', location: 'https://store/a', total_bytes: 30 }),
      ),
    });
    await c.startUpload('/out/a.tgz', 'ICU', null);
    expect(c.getState()).toMatchObject({ status: 'failed', pendingUploads: [failed] });
    await c.retryUpload('/out/a.tgz', 'ICU', null);
    expect(deps.upload).toHaveBeenCalledTimes(1);
    expect(deps.resume).toHaveBeenCalledTimes(1);
    expect(JSON.parse(vi.mocked(deps.resume).mock.calls[0][0])).toEqual(failed);
    expect(c.getState()).toMatchObject({ status: 'completed', pendingUploads: [] });
    expect(JSON.parse(memory.getItem(PENDING_UPLOADS_KEY)!)).toEqual([]);
    // The page's own upload is recorded once, under its one id.
    expect(deps.history.query().logs.map((l) => l.upload_id)).toEqual(['u1']);
  });

  it('a failure that left nothing to resume is retried as a new upload', async () => {
    const { deps, c } = setup({
      upload: vi
        .fn()
        .mockResolvedValueOnce(result({ upload_id: '', error: 'Failed to initiate upload: connection refused' }))
        .mockResolvedValueOnce(result({ success: true, upload_id: 'u2', location: 'x', total_bytes: 30 })),
    });
    await c.startUpload('/out/a.tgz', 'ICU', null);
    expect(c.getState().status).toBe('failed');
    await c.retryUpload('/out/a.tgz', 'ICU', null);
    expect(deps.upload).toHaveBeenCalledTimes(2);
    expect(deps.resume).not.toHaveBeenCalled();
    expect(c.getState().status).toBe('completed');
  });

  it('a completed upload takes every saved state of its archive for its client off the list', async () => {
    const memory = new MemoryStorage();
    const sameArchive = state('u0', { archive_path: '/out/a.tgz' });
    const otherClient = state('u8', { archive_path: '/out/a.tgz', client_id: 'Other-Users' });
    const otherArchive = state('u9', { archive_path: '/out/b.tgz' });
    memory.setItem(PENDING_UPLOADS_KEY, JSON.stringify([sameArchive, otherClient, otherArchive]));
    const storage = new StorageService(() => memory);
    const { c } = setup({ pending: new PendingUploads(storage) });
    // A second view of the same stored list (the Cloud Uploads page beside the export dialog).
    const otherDeps: UploadDeps = { ...setup().deps, pending: new PendingUploads(storage) };
    const other = new UploadController(otherDeps);
    await c.startUpload('/out/a.tgz', 'ICU', null);
    expect(c.getState().pendingUploads.map((s) => s.upload_id)).toEqual(['u8', 'u9']);
    expect(JSON.parse(memory.getItem(PENDING_UPLOADS_KEY)!).map((s: { upload_id: string }) => s.upload_id)).toEqual([
      'u8',
      'u9',
    ]);

    // The other view still lists the earlier attempt; its Resume sends nothing.
    expect(other.getState().pendingUploads.map((s) => s.upload_id)).toEqual(['u0', 'u8', 'u9']);
    await other.resumePendingUpload(other.getState().pendingUploads[0]);
    expect(otherDeps.resume).not.toHaveBeenCalled();
    expect(other.getState()).toMatchObject({ status: 'idle', error: null });
    expect(other.getState().pendingUploads.map((s) => s.upload_id)).toEqual(['u8', 'u9']);
    expect(other.getState().refused.at(-1)).toMatchObject({
      upload_id: 'u0',
      message: expect.stringContaining('is no longer kept'),
    });
  });

  it('Cancel before the first progress stops the upload it names and keeps nothing of it', async () => {
    let answer: (r: UploadResult) => void = () => {};
    const { deps, c } = setup({ upload: vi.fn(() => new Promise<UploadResult>((r) => (answer = r))) });
    void c.startUpload('/out/a.tgz', 'ICU', null);
    await uploading(deps);
    await c.abortUpload();
    expect(c.getState()).toMatchObject({ status: 'idle', progress: null });
    c.onProgress({ ...progress('u1', 0), status: 'initiating' });
    expect(deps.pause).toHaveBeenCalledWith('u1');
    expect(c.getState()).toMatchObject({ status: 'idle', progress: null });
    answer(result({ upload_id: 'u1', error: 'Upload paused by user', paused_state: JSON.stringify(state('u1')) }));
    await until(() => vi.mocked(deps.pause).mock.calls.length === 1, 'the pause');
    await Promise.resolve();
    expect(c.getState()).toMatchObject({ status: 'idle', pendingUploads: [] });
  });
});
