import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeEmit, fakeUnanswered, installFakeShell } from '../../../testing/fakeShell';
import { renderStep, until } from '../../../testing/waits';
import { UpdateProvider } from '../hooks/UpdateProvider';
import { UpdatePrompt } from './UpdatePrompt';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLElement;
let root: Root;

async function show(answers: Record<string, () => unknown>) {
  const calls = installFakeShell(answers);
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () => {
    root.render(
      <UpdateProvider>
        <UpdatePrompt />
      </UpdateProvider>,
    );
  });
  // The start-up ends with the check for a newer version: once it was asked and every question
  // to the program has its answer, the card shows what start-up found.
  await answered(() => calls.some((c) => c.cmd === 'check_for_update'), 'the start-up check');
  return calls;
}

// Waits until `asked` holds and the program has answered everything the page asked it.
const answered = (asked: () => boolean, what: string) =>
  until(() => asked() && fakeUnanswered() === 0, what, { step: renderStep });

const text = () => host.textContent ?? '';
const buttons = () =>
  Array.from(host.querySelectorAll('button')).map((b) => b.textContent || b.getAttribute('aria-label'));
// Presses the button, then waits until `done`: by default, until the program has answered what
// the press asked of it.
async function press(label: string, done = () => fakeUnanswered() === 0) {
  const b = Array.from(host.querySelectorAll('button')).find(
    (x) => (x.textContent || x.getAttribute('aria-label')) === label,
  );
  if (!b) throw new Error(`no button ${label} in ${buttons().join(', ')}`);
  await act(async () => b.click());
  await until(done, `the work of ${label}`, { step: renderStep });
}

const failed = { status: 'failed', attempted_version: '2.26.0', current_version: '2.25.0' };
const selfInstalled = { managed: false, install_dir: '/opt/tabulo', reason: '' };
const managed = { managed: true, install_dir: '/usr/lib/tabulo', reason: 'package' };

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  localStorage.clear();
  delete window.__TABULO_INTERNALS__;
  vi.restoreAllMocks();
});

describe('update prompt', () => {
  it('shows a failed attempt first, then the newer version', async () => {
    await show({
      get_install_kind: () => selfInstalled,
      get_last_update_result: () => failed,
      check_for_update: () => '2.27.0',
    });
    expect(text()).toContain("Update didn't finish");
    expect(text()).toContain("The last update to 2.26.0 didn't apply — you're still on 2.25.0.");
    expect(buttons()).toEqual(['Dismiss', 'Dismiss', 'Try again']);
    await press('Dismiss');
    expect(text()).toContain('Version 2.27.0 is ready to install.');
    await press('Later');
    expect(text()).toBe('');
    expect(localStorage.getItem('dismissedUpdateVersion')).toBe('2.27.0');
  });

  it('a failed attempt without a newer version closes on Dismiss', async () => {
    await show({
      get_install_kind: () => selfInstalled,
      get_last_update_result: () => ({ status: 'failed', attempted_version: null, current_version: null }),
      check_for_update: () => null,
    });
    expect(text()).toContain("The last update didn't apply — you're still on the previous version.");
    await press('Dismiss');
    expect(text()).toBe('');
  });

  it('a managed installation is told to ask IT and offers no install', async () => {
    const calls = await show({
      get_install_kind: () => managed,
      get_last_update_result: () => ({ status: 'none', attempted_version: null, current_version: null }),
      check_for_update: () => '2.27.0',
    });
    expect(text()).toContain('New version available');
    expect(buttons()).toEqual(['Dismiss', 'Got it']);
    expect(calls.some((c) => c.cmd === 'check_update_preflight')).toBe(false);
  });

  it('a dismissed version is not offered again at start', async () => {
    localStorage.setItem('dismissedUpdateVersion', '2.27.0');
    await show({
      get_install_kind: () => selfInstalled,
      get_last_update_result: () => ({ status: 'none', attempted_version: null, current_version: null }),
      check_for_update: () => '2.27.0',
    });
    expect(text()).toBe('');
  });

  it('lists the failing readiness checks in order and installs nothing', async () => {
    const calls = await show({
      get_install_kind: () => selfInstalled,
      get_last_update_result: () => ({ status: 'none', attempted_version: null, current_version: null }),
      check_for_update: () => '2.27.0',
      check_update_preflight: () => ({
        ok: false,
        checks: [
          { id: 'a', name: 'Folder writable', passed: false, detail: 'read-only', it_action: 'Grant write access' },
          { id: 'b', name: 'Disk space', passed: true, detail: 'ok', it_action: null },
          { id: 'c', name: 'Executable', passed: false, detail: 'noexec mount', it_action: null },
        ],
      }),
    });
    await press('Update now');
    expect(text()).toContain("This machine isn't ready to update");
    const items = Array.from(host.querySelectorAll('li')).map((li) => li.textContent);
    expect(items).toEqual(['Folder writable: Grant write access', 'Executable: noexec mount']);
    expect(calls.some((c) => c.cmd === 'download_and_install_update')).toBe(false);
  });

  it('start-up queries that fail leave nothing on screen', async () => {
    vi.spyOn(console, 'debug').mockImplementation(() => {});
    await show({
      get_install_kind: () => {
        throw new Error('Command get_install_kind is not available in this build yet');
      },
      get_last_update_result: () => {
        throw new Error('x');
      },
      check_for_update: () => {
        throw new Error('x');
      },
    });
    expect(text()).toBe('');
  });

  it('shows the download as it goes, then the wait for the running work', async () => {
    let finish: (v: null) => void = () => {};
    const calls = await show({
      get_install_kind: () => selfInstalled,
      get_last_update_result: () => ({ status: 'none', attempted_version: null, current_version: null }),
      check_for_update: () => '2.27.0',
      check_update_preflight: () => ({ ok: true, checks: [] }),
      download_and_install_update: () => new Promise((r) => (finish = r)),
    });
    // The download runs until it is finished below.
    await press('Update now', () => calls.some((c) => c.cmd === 'download_and_install_update'));
    const progress = () => host.querySelector('[data-testid="update-progress"]')?.textContent ?? '';
    const bar = () => host.querySelector('[role="progressbar"]')?.getAttribute('aria-valuenow');
    await act(async () =>
      fakeEmit('update-progress', {
        status: 'downloading',
        version: '2.27.0',
        received_bytes: 3 * 1048576,
        total_bytes: 12 * 1048576,
      }),
    );
    expect(progress()).toBe('Downloading version 2.27.0: 25% (3 MB of 12 MB)');
    expect(bar()).toBe('25');
    expect(buttons()).toEqual(['Dismiss', 'Later', 'Installing…']);
    await act(async () =>
      fakeEmit('update-progress', { status: 'installing', version: '2.27.0', received_bytes: 0, total_bytes: 0 }),
    );
    expect(progress()).toBe('Installing version 2.27.0…');
    await act(async () => finish(null));
    await act(async () =>
      fakeEmit('update-progress', { status: 'waiting', version: '', received_bytes: 0, total_bytes: 0 }),
    );
    // One state in one sentence: nothing left to install or put off.
    expect(text()).toBe(
      'Restart pendingVersion 2.27.0 is installed. The app restarts by itself as soon as the running work has finished.',
    );
    expect(buttons()).toEqual(['Dismiss']);
  });

  it('a package refused at an earlier start stays refused while the feed offers it', async () => {
    const reason =
      "The update package was signed with another key (key id A, expected B). This package is not signed with the publisher's key";
    const calls = await show({
      get_install_kind: () => selfInstalled,
      get_last_update_result: () => ({ status: 'none', attempted_version: null, current_version: null }),
      check_for_update: () => '2.27.0',
      get_refused_update: () => ({ version: '2.27.0', reason, retry_later: false }),
    });
    expect(text()).toContain('Update refused');
    expect(host.querySelector('[data-testid="update-refused"]')?.textContent).toBe(reason);
    expect(text()).not.toContain('ready to install');
    expect(buttons()).toEqual(['Dismiss', 'Close']);
    expect(calls.some((c) => c.cmd === 'check_update_preflight' || c.cmd === 'download_and_install_update')).toBe(
      false,
    );
  });

  it('a package this start could not download intact is not called ready, and the card says it is tried later', async () => {
    const reason =
      'Version 2.27.0 could not be downloaded intact: in 3 downloads the package received did not match its signature.';
    const calls = await show({
      get_install_kind: () => selfInstalled,
      get_last_update_result: () => ({ status: 'none', attempted_version: null, current_version: null }),
      check_for_update: () => '2.27.0',
      get_refused_update: () => ({ version: '2.27.0', reason, retry_later: true }),
    });
    expect(text()).toContain('Update not downloaded');
    expect(text()).toContain(
      'Version 2.27.0 could not be downloaded intact, so it is not offered for installing; nothing was installed and the app is unchanged. The app tries again at its next start.',
    );
    expect(host.querySelector('[data-testid="update-refused"]')?.textContent).toBe(reason);
    expect(text()).not.toMatch(/ready to install|Update refused/);
    expect(buttons()).toEqual(['Dismiss', 'Close']);
    expect(calls.some((c) => c.cmd === 'download_and_install_update')).toBe(false);
  });

  it('a refusal of another version than the one offered now does not hold', async () => {
    await show({
      get_install_kind: () => selfInstalled,
      get_last_update_result: () => ({ status: 'none', attempted_version: null, current_version: null }),
      check_for_update: () => '2.28.0',
      get_refused_update: () => ({ version: '2.27.0', reason: 'Refused.', retry_later: false }),
    });
    expect(text()).toContain('Version 2.28.0 is ready to install.');
    expect(buttons()).toEqual(['Dismiss', 'Later', 'Update now']);
  });

  it('a refused package is not offered again, and the card says what to do', async () => {
    const refusal =
      "The update package was signed with another key (key id A, expected B). This package is not signed with the publisher's key";
    const calls = await show({
      get_install_kind: () => selfInstalled,
      get_last_update_result: () => ({ status: 'none', attempted_version: null, current_version: null }),
      check_for_update: () => '2.27.0',
      check_update_preflight: () => ({ ok: true, checks: [] }),
      download_and_install_update: () => {
        fakeEmit('update-progress', { status: 'refused', version: '2.27.0', received_bytes: 0, total_bytes: 0 });
        throw new Error(refusal);
      },
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await press('Update now');
    expect(text()).toContain('Update refused');
    expect(text()).toContain(
      'The update package for version 2.27.0 was refused, so nothing was installed and the app is unchanged.',
    );
    expect(host.querySelector('[data-testid="update-refused"]')?.textContent).toBe(refusal);
    expect(text()).not.toContain('ready to install');
    expect(buttons()).toEqual(['Dismiss', 'Close']);
    expect(calls.filter((c) => c.cmd === 'download_and_install_update')).toHaveLength(1);
  });

  it('confirms a successful update once at the next start, then offers a newer version', async () => {
    await show({
      get_install_kind: () => selfInstalled,
      get_last_update_result: () => ({ status: 'success', attempted_version: '2.26.0', current_version: '2.26.0' }),
      check_for_update: () => '2.27.0',
    });
    expect(text()).toContain('Update installed');
    expect(text()).toContain('Kestrow Vantel Tabulo has been updated to version 2.26.0.');
    expect(buttons()).toEqual(['Dismiss', 'OK']);
    await press('OK');
    expect(text()).toContain('Version 2.27.0 is ready to install.');
  });
});
