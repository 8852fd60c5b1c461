import { describe, expect, it } from 'vitest';
import { StorageService } from '../../../lib/stores/storageService';
import { MemoryStorage } from '../../../testing/memoryStorage';
import { resumeInfoOf, UploadHistory, UPLOAD_LOGS_KEY } from './uploadHistory';
import { classifyUploadError, folderText, formatBytes, formatEta, redactUploadError } from './uploadText';
import { dataSetNameOfArchive } from '../../../lib/model/exportNaming';

function history(n = 25) {
  const memory = new MemoryStorage();
  let t = Date.UTC(2025, 0, 1);
  const h = new UploadHistory(new StorageService(() => memory), () => new Date((t += 60_000)));
  for (let i = 0; i < n; i++) {
    const e = h.createEntry({
      uploadId: `u${i}`,
      filename: i % 2 ? `ICU_${i}.tgz` : `ward_${i}.tgz`,
      fileSize: 10,
      userId: 'me',
      clientId: i % 3 ? 'acme-users' : 'AcmeUsers',
      bucket: 'b',
      key: 'k',
      partSize: 5,
      totalParts: 2,
      datasetName: 'd',
    });
    h.add(e);
  }
  return { h, memory };
}

describe('the upload history', () => {
  it('pages, filters and sorts newest first', () => {
    const { h } = history();
    expect(h.query(null, 10, 10)).toMatchObject({ total: 25, has_more: true });
    const last = h.query(null, 10, 20);
    expect([last.logs.length, last.has_more, last.logs[0].upload_id]).toEqual([5, false, 'u4']);
    expect(h.query({ client_id: 'Acme' }).total).toBe(25);
    expect(h.query({ filename_contains: 'icu' }).total).toBe(12);
    expect(h.query({ status: ['completed'] }).total).toBe(0);
    expect(h.query(null, 3, 0, 'created_at', 'asc').logs.map((e) => e.upload_id)).toEqual(['u0', 'u1', 'u2']);
  });

  it('aborts and deletes entries; unknown ids change nothing', () => {
    const { h } = history(2);
    h.markAborted('u0', 'User aborted');
    h.markAborted('nope');
    expect(h.get('u0')).toMatchObject({ status: 'aborted', last_error: 'User aborted' });
    h.delete('u1');
    expect(h.query().logs.map((e) => e.upload_id)).toEqual(['u0']);
  });

  it('replaces a corrupt stored value by an empty history on the next write', () => {
    const memory = new MemoryStorage();
    memory.setItem(UPLOAD_LOGS_KEY, '{not json');
    const h = new UploadHistory(new StorageService(() => memory));
    expect(h.query().total).toBe(0);
    h.add(
      h.createEntry({
        uploadId: 'x',
        filename: 'f',
        fileSize: 1,
        userId: 'u',
        clientId: 'c',
        bucket: 'b',
        key: 'k',
        partSize: 1,
        totalParts: 1,
        datasetName: 'd',
      }),
    );
    expect(JSON.parse(memory.getItem(UPLOAD_LOGS_KEY)!).logs).toHaveLength(1);
  });

  it.each<[string, unknown, unknown[]]>([
    ['a list instead of the history', [], []],
    ['entries that are no records', { logs: [7, 'x', null] }, []],
    [
      'fields of another kind read as their kinds or left out',
      {
        logs: [
          {
            upload_id: 5,
            filename: null,
            file_size: '12',
            status: 'lost',
            checksum_verified: 1,
            parts: 'none',
            user_email: 3,
            extra: 'kept',
          },
        ],
      },
      [{ upload_id: '5', filename: '', file_size: 12, checksum_verified: true, parts: [], extra: 'kept' }],
    ],
    [
      'parts read one by one',
      {
        logs: [
          {
            upload_id: 'u',
            status: 'paused',
            parts: [{ part_number: '2', size: 5, status: 'odd', retry_count: 0, etag: 9 }, 'x'],
          },
        ],
      },
      [{ upload_id: 'u', status: 'paused', parts: [{ part_number: 2, size: 5, retry_count: 0 }] }],
    ],
  ])('reads a stored history field by field: %s', (_name, stored, logs) => {
    const memory = new MemoryStorage();
    memory.setItem(UPLOAD_LOGS_KEY, JSON.stringify(stored));
    expect(new UploadHistory(new StorageService(() => memory)).read().logs).toEqual(logs);
  });

  it('says what a resume would still send', () => {
    const { h } = history(1);
    const e = h.get('u0')!;
    e.parts[0].status = 'completed';
    expect(resumeInfoOf(e)).toMatchObject({ completed_parts: 1, missing_parts: [2], can_resume: true });
    expect(resumeInfoOf(e, { uploaded_parts: [{ part_number: 2 }] }).missing_parts).toEqual([1]);
    e.parts.forEach((p) => (p.status = 'permanently_failed'));
    expect(resumeInfoOf(e).can_resume).toBe(false);
  });
});

describe('upload texts', () => {
  it('formats sizes, times, folders and archive names', () => {
    expect([formatBytes(0), formatBytes(1536), formatBytes(10 * 1024 * 1024), formatBytes(1536, true)]).toEqual([
      '0 B',
      '1.5 KB',
      '10 MB',
      '1.50 KB',
    ]);
    expect([formatEta(0), formatEta(59), formatEta(61), formatEta(3725)]).toEqual(['--', '59s', '1m 1s', '1h 2m']);
    const ds = { name: 'Zoë’s Ward', financialYear: 2024 } as never;
    expect(folderText(ds)).toMatch(/FY2024-25 \/ zoe-s-ward$/);
    expect([
      dataSetNameOfArchive('/out/ICU_HDU_2025-01-02_03-04-05.tgz'),
      dataSetNameOfArchive('C:\\x\\other.tgz'),
    ]).toEqual(['ICU_HDU', 'other']);
  });

  it('redacts addresses and paths and classifies failures', () => {
    expect(redactUploadError(new Error('PUT https://h/x?sig=1 failed for C:\\Users\\me\\a.tgz'))).toBe(
      'PUT [url] failed for [path]',
    );
    expect(
      [
        'NoSuchUpload',
        'Upload paused by user',
        'status 403',
        'timed out',
        'server said (503)',
        'cannot parse',
        'file missing',
        'odd',
        '',
      ].map(classifyUploadError),
    ).toEqual(['upload_gone', 'paused', 'auth', 'timeout', 'server_error', 'parse', 'file', 'other', 'unknown']);
  });
});
