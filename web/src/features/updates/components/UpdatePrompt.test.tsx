import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell } from '../../../lib/native/fakeShell';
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
  await act(async () => new Promise((r) => setTimeout(r, 0)));
  return calls;
}

const text = () => host.textContent ?? '';
const buttons = () => Array.from(host.querySelectorAll('button')).map((b) => b.textContent || b.getAttribute('aria-label'));
async function press(label: string) {
  const b = Array.from(host.querySelectorAll('button')).find((x) => (x.textContent || x.getAttribute('aria-label')) === label);
  if (!b) throw new Error(`no button ${label} in ${buttons().join(', ')}`);
  await act(async () => b.click());
  await act(async () => new Promise((r) => setTimeout(r, 0)));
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
    await show({ get_install_kind: () => selfInstalled, get_last_update_result: () => failed, check_for_update: () => '2.27.0' });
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
    const calls = await show({ get_install_kind: () => managed, get_last_update_result: () => ({ status: 'none' }), check_for_update: () => '2.27.0' });
    expect(text()).toContain('New version available');
    expect(buttons()).toEqual(['Dismiss', 'Got it']);
    expect(calls.some((c) => c.cmd === 'check_update_preflight')).toBe(false);
  });

  it('a dismissed version is not offered again at start', async () => {
    localStorage.setItem('dismissedUpdateVersion', '2.27.0');
    await show({ get_install_kind: () => selfInstalled, get_last_update_result: () => ({ status: 'none' }), check_for_update: () => '2.27.0' });
    expect(text()).toBe('');
  });

  it('lists the failing readiness checks in order and installs nothing', async () => {
    const calls = await show({
      get_install_kind: () => selfInstalled,
      get_last_update_result: () => ({ status: 'none' }),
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
});
