import { beforeEach, describe, expect, it } from 'vitest';
import { MemoryStorage } from '../../../testing/memoryStorage';
import { StorageService } from '../../../lib/stores/storageService';
import { PENDING_UPLOADS_KEY, PendingUploads, bySession, type BackendUploadState } from './pendingUploads';

const SHA = '0a'.repeat(32);
const state = (id: string): BackendUploadState => ({
  upload_id: id,
  api_url: 'https://api',
  client_id: 'Acme-Users',
  dataset_name: 'Ward returns',
  archive_path: `/out/${id}.tgz`,
  archive_mtime_ns: 5,
  archive_sha256: SHA,
});

describe('paused uploads', () => {
  beforeEach(() => sessionStorage.clear());

  it('tells the uploads paused in this session from those an earlier session left', () => {
    const memory = new MemoryStorage();
    memory.setItem(PENDING_UPLOADS_KEY, JSON.stringify([state('left-yesterday')]));
    const pending = new PendingUploads(new StorageService(() => memory));
    const list = pending.save(state('paused-now'));
    expect(bySession(list)).toEqual({ thisSession: [state('paused-now')], earlier: [state('left-yesterday')] });
    // A new session (the program started again) has paused nothing yet.
    sessionStorage.clear();
    expect(bySession(pending.load()).thisSession).toEqual([]);
  });

  it('adds the states the program kept when it closed, unless the page had saved the upload already', () => {
    const memory = new MemoryStorage();
    const pending = new PendingUploads(new StorageService(() => memory));
    const saved = { ...state('saved-by-page'), total_parts: 3 };
    pending.save(saved);
    sessionStorage.clear();
    // The native side's texts: one the page saved too (its own copy stays), one it never got, one
    // with an archive time past the page's exact numbers, and what is not a valid state.
    const kept = [
      JSON.stringify({ ...state('saved-by-page'), total_parts: 99 }),
      `{"upload_id":"missed","api_url":"https://api","client_id":"Acme-Users","dataset_name":"Ward returns","archive_path":"/out/missed.tgz","total_parts":7,"archive_mtime_ns":1780000000123456789,"archive_sha256":"${SHA}"}`,
      JSON.stringify({ upload_id: 'old', api_url: 'https://api', client_id: '', dataset_name: 'W' }),
      'not json',
    ];
    const list = pending.addKept(kept);
    expect(list.map((s) => s.upload_id)).toEqual(['saved-by-page', 'missed']);
    expect(list[0].total_parts).toBe(3);
    // The big integer goes back to the native side as the same digits.
    const stored = memory.getItem(PENDING_UPLOADS_KEY) ?? '';
    expect(stored).toContain('"archive_mtime_ns":1780000000123456789');
    expect(pending.load().map((s) => s.upload_id)).toEqual(['saved-by-page', 'missed']);
    expect(bySession(pending.load()).earlier.map((s) => s.upload_id)).toEqual(['saved-by-page', 'missed']);
    // Taken again (nothing new): nothing changes.
    expect(pending.addKept(kept).map((s) => s.upload_id)).toEqual(['saved-by-page', 'missed']);
    expect(memory.getItem(PENDING_UPLOADS_KEY)).toBe(stored);
  });

  it('drops the state of an upload the closing says cannot be resumed, whether the page saved it or not', () => {
    const memory = new MemoryStorage();
    const pending = new PendingUploads(new StorageService(() => memory));
    // The page saved the answer of an upload that then completed (or whose archive's fingerprint
    // the closing could not wait for), and another it still may resume.
    pending.save(state('completed-while-closing'));
    pending.save(state('paused'));
    const kept = [JSON.stringify(state('completed-while-closing')), JSON.stringify(state('also-kept'))];
    expect(pending.addKept(kept, ['completed-while-closing']).map((s) => s.upload_id)).toEqual(['paused', 'also-kept']);
    expect(pending.load().map((s) => s.upload_id)).toEqual(['paused', 'also-kept']);
  });
});
