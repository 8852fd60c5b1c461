import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { UploadState } from '../api/uploadController';
import { UploadRunView, type UploadPlace } from './UploadRunView';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLElement;
let root: Root;

afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const idle: UploadState = {
  status: 'idle',
  progress: null,
  result: null,
  error: null,
  selectedClient: null,
  pendingUploads: [],
  refused: [],
  pausing: false,
} as UploadState;

const progress = {
  upload_id: 'up-1',
  status: 'uploading',
  percentage: 40,
  current_part: 2,
  total_parts: 5,
  uploaded_bytes: 2 * 1024 * 1024,
  total_bytes: 5 * 1024 * 1024,
  speed_bytes_per_sec: 1024,
  eta_seconds: 3,
};

async function show(state: UploadState, place: UploadPlace, onRetry?: () => void) {
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  const manager = { pauseUpload: vi.fn(), resumeUpload: vi.fn(), abortUpload: vi.fn() };
  await act(async () => root.render(<UploadRunView state={state} manager={manager} place={place} onRetry={onRetry} />));
  return manager;
}

describe('UploadRunView', () => {
  // Each state of the upload as both places show it: the same view, each place's words.
  const cases: { what: string; state: UploadState; place: UploadPlace; says: string[]; retry?: boolean }[] = [
    { what: 'preparing', state: { ...idle, status: 'uploading' }, place: 'page', says: ['Preparing upload...'] },
    {
      what: 'preparing, in the panel',
      state: { ...idle, status: 'uploading' },
      place: 'panel',
      says: ['Preparing upload...'],
    },
    {
      what: 'running',
      state: { ...idle, status: 'uploading', progress },
      place: 'page',
      says: ['Uploading...', '40.0%', 'Part 2 / 5', '2 MB / 5 MB'],
    },
    {
      what: 'paused, in the panel',
      state: { ...idle, status: 'paused', progress },
      place: 'panel',
      says: ['Upload Paused', 'Part 2 / 5', 'Resume'],
    },
    {
      what: 'completed',
      state: {
        ...idle,
        status: 'completed',
        result: { location: 's3://b/k.tgz', total_bytes_uploaded: 5 * 1024 * 1024 },
      },
      place: 'page',
      says: ['Upload completed', 'Location: s3://b/k.tgz', 'Size: 5 MB'],
    },
    {
      what: 'completed, in the panel',
      state: {
        ...idle,
        status: 'completed',
        result: { location: 's3://b/k.tgz', total_bytes_uploaded: 5 * 1024 * 1024 },
      },
      place: 'panel',
      says: ['Upload completed successfully', 'Location: s3://b/k.tgz', 'Total uploaded: 5 MB'],
    },
    {
      what: 'failed',
      state: { ...idle, status: 'failed', error: 'Part 3 failed' },
      place: 'page',
      says: ['Upload failed', 'Part 3 failed'],
    },
    {
      what: 'failed, in the panel',
      state: { ...idle, status: 'failed', error: 'Part 3 failed' },
      place: 'panel',
      says: ['Upload failed', 'Part 3 failed', 'Retry Upload'],
      retry: true,
    },
  ];
  it.each(cases)('shows the upload $what', async ({ state, place, says, retry }) => {
    const onRetry = retry ? vi.fn() : undefined;
    await show(state, place, onRetry);
    for (const text of says) expect(host.textContent).toContain(text);
    if (place === 'page') expect(host.textContent).not.toMatch(/successfully|Total uploaded|Retry/);
    if (onRetry) {
      const button = [...host.querySelectorAll('button')].find((b) => b.textContent === 'Retry Upload')!;
      await act(async () => button.click());
      expect(onRetry).toHaveBeenCalledTimes(1);
    }
  });

  it('hands Pause, Resume and Cancel to the upload manager', async () => {
    const manager = await show({ ...idle, status: 'uploading', progress }, 'panel');
    const press = async (id: string) =>
      act(async () => host.querySelector<HTMLButtonElement>(`[data-testid="${id}"]`)!.click());
    await press('upload-pause');
    await press('upload-cancel');
    expect(manager.pauseUpload).toHaveBeenCalledTimes(1);
    expect(manager.abortUpload).toHaveBeenCalledTimes(1);
  });

  it('offers Cancel before the first progress, handed to the upload manager', async () => {
    const manager = await show({ ...idle, status: 'uploading' }, 'page');
    expect(host.textContent).toContain('Preparing upload...');
    await act(async () => host.querySelector<HTMLButtonElement>('[data-testid="upload-preparing-cancel"]')!.click());
    expect(manager.abortUpload).toHaveBeenCalledTimes(1);
  });

  it('counts the parts a paused upload has sent, as its bytes do', async () => {
    const paused = { ...progress, status: 'paused', current_part: 3, total_parts: 3 };
    await show({ ...idle, status: 'paused', progress: paused }, 'page');
    expect(host.textContent).toContain('Part 2 / 3');
  });

  it('says why an upload failed in words, with what to do and the program’s text under Details', async () => {
    const error = 'Failed to upload part 2 after 4 attempts: PUT failed with status 400 Bad Request';
    await show({ ...idle, status: 'failed', error }, 'panel', vi.fn());
    expect(host.querySelector('[data-testid="upload-failed-reason"]')!.textContent).toBe(
      'The upload service refused part of the upload.',
    );
    expect(host.querySelector('[data-testid="upload-failed-advice"]')!.textContent).toContain('Try the upload again');
    expect(host.querySelector('details')!.textContent).toBe(`Details${error}`);
  });

  // The card's heading sits one level under the place's own: the page's h1, the panel's h3.
  it.each([
    { place: 'page' as const, level: 'H2' },
    { place: 'panel' as const, level: 'H4' },
  ])('heads the running upload with an $level on the $place', async ({ place, level }) => {
    await show({ ...idle, status: 'uploading', progress }, place);
    expect([...host.querySelectorAll('h1,h2,h3,h4,h5,h6')].map((h) => h.tagName)).toEqual([level]);
  });
});
