import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell } from '../../../testing/fakeShell';
import { renderStep, until } from '../../../testing/waits';

// The modules of one page load: each case loads the page afresh, as the notices are taken once
// per page load.
let page: typeof import('./NativeNotices') & typeof import('../api/takeNotices');
async function loadPage() {
  vi.resetModules();
  page = { ...(await import('./NativeNotices')), ...(await import('../api/takeNotices')) };
}

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const roots: Root[] = [];

async function mount(keepPausedUploads?: (states: string[], ended: string[]) => void) {
  const host = document.createElement('div');
  document.body.appendChild(host);
  const root = createRoot(host);
  roots.push(root);
  const { NativeNotices, takeNoticesOnce } = page;
  await act(async () => root.render(<NativeNotices keepPausedUploads={keepPausedUploads} />));
  // The notices are taken once per page load: once taken, the page shows what it took.
  await act(async () => {
    await takeNoticesOnce();
  });
}

const dialogText = () => document.querySelector('[data-testid="native-notices"]')?.textContent ?? '';

beforeEach(loadPage);
afterEach(() => {
  for (const r of roots.splice(0)) act(() => r.unmount());
  document.body.innerHTML = '';
  delete window.__TABULO_INTERNALS__;
});

describe('program notices', () => {
  it('asks the program once per page load, however often the page mounts it, and shows it until OK', async () => {
    const message =
      'Kestrow Vantel Tabulo was closed on 3 May 2026 at 10:32 while an export was running:\n• the export was stopped';
    const calls = installFakeShell({
      take_pending_notices: () => [{ kind: 'interrupted_work', message, pausedUploads: [], endedUploads: [] }],
    });
    await mount();
    act(() => roots.pop()?.unmount());
    await mount();
    expect(calls.filter((c) => c.cmd === 'take_pending_notices')).toHaveLength(1);
    expect(dialogText()).toContain('Work was interrupted');
    expect(dialogText()).toContain('while an export was running');
    const ok = document.querySelector<HTMLButtonElement>('[data-testid="native-notices-ok"]');
    await act(async () => ok?.click());
    // The dialog fades out before it goes.
    await until(() => !document.querySelector('[data-testid="native-notices"]'), 'the notice closed', {
      step: renderStep,
    });
  });

  it('tells what the start cut back of an append that did not finish, under its own title', async () => {
    const message =
      'An export appending to "/data/group.csv" did not finish (the program ended first): the file was cut back to its length before the export, 16 bytes, removing the 100012 bytes it had added.';
    installFakeShell({
      take_pending_notices: () => [{ kind: 'appends_cut_back', message, pausedUploads: [], endedUploads: [] }],
    });
    await mount();
    expect(dialogText()).toContain('An unfinished export was undone');
    expect(dialogText()).toContain('the file was cut back to its length before the export, 16 bytes');
  });

  it('hands the paused uploads kept by the closing on once per page load, however often the page mounts it', async () => {
    const state = '{"upload_id":"u-1","api_url":"https://api","client_id":"Acme-Users","dataset_name":"W"}';
    installFakeShell({
      take_pending_notices: () => [
        {
          kind: 'interrupted_work',
          message: 'closed while an upload was running',
          pausedUploads: [state],
          endedUploads: ['u-2'],
        },
        { kind: 'page_restarted', message: 'loaded again', pausedUploads: [], endedUploads: [] },
      ],
    });
    const kept: string[][][] = [];
    await mount((s, ended) => kept.push([s, ended]));
    act(() => roots.pop()?.unmount());
    await mount((s, ended) => kept.push([s, ended]));
    expect(kept).toEqual([[[state], ['u-2']]]);
    expect(dialogText()).toContain('closed while an upload was running');
  });

  it('shows nothing when there is nothing to tell or the program cannot be asked', async () => {
    installFakeShell({ take_pending_notices: () => [] });
    await mount();
    expect(document.querySelector('[data-testid="native-notices"]')).toBeNull();
    for (const r of roots.splice(0)) act(() => r.unmount());
    await loadPage();
    installFakeShell({
      take_pending_notices: () => {
        throw new Error('Command take_pending_notices not found');
      },
    });
    await mount();
    expect(document.querySelector('[data-testid="native-notices"]')).toBeNull();
  });
});
