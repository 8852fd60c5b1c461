import { beforeEach, describe, expect, it } from 'vitest';
import { MemoryStorage } from '../../../lib/stores/memoryStorage';
import { StorageService } from '../../../lib/stores/storageService';
import { PENDING_UPLOADS_KEY, PendingUploads, bySession, type BackendUploadState } from './pendingUploads';

const state = (id: string): BackendUploadState => ({ upload_id: id, api_url: 'https://api', client_id: 'Acme-Users', dataset_name: 'Ward returns', archive_path: `/out/${id}.tgz` });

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
});
