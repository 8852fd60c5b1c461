import { act, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { installFakeShell } from '../../../testing/fakeShell';
import { renderStep, until } from '../../../testing/waits';
import { BUILT_IN_PLACEHOLDERS } from '../../placeholders/utils/placeholderLists';
import { useNetworkSettings } from '../../network/hooks/useNetworkSettings';
import { NetworkPanel } from './NetworkPanel';
import { PlaceholdersPanel } from './PlaceholdersPanel';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLElement;
let root: Root;

async function render(node: ReactNode) {
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () => root.render(node));
}

const text = () => host.textContent ?? '';
const byTestId = <T extends HTMLElement>(id: string) => host.querySelector(`[data-testid="${id}"]`) as T;

// Waits, as a user would, until the panel shows what an action led to.
const shows = (what: string) => until(() => text().includes(what), `"${what}"`, { step: renderStep });
const showsElement = <T extends HTMLElement>(id: string) =>
  until(() => byTestId<T>(id), `[data-testid="${id}"]`, { step: renderStep });

// Clicks, then waits until the click's work is over: no button of the panel still says it is busy.
async function click(id: string) {
  await act(async () => byTestId(id).click());
  await until(() => !host.querySelector('[aria-busy="true"]'), `the work of ${id} to end`, { step: renderStep });
}

// Types as React sees it: the native value setter, then an input event.
async function typeInto(id: string, value: string) {
  const el = byTestId<HTMLInputElement | HTMLTextAreaElement>(id);
  const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  await act(async () => {
    Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  delete window.__TABULO_INTERNALS__;
});

describe('identifier placeholders tab', () => {
  const loaded = (error: string | null) => ({
    settings: structuredClone(BUILT_IN_PLACEHOLDERS),
    defaults: structuredClone(BUILT_IN_PLACEHOLDERS),
    settingsPath: '/c/identifier-placeholders.json',
    error,
  });

  it('shows an unusable settings file, keeps typed text when saving fails, and clears the warning once saved', async () => {
    let fail = true;
    const calls = installFakeShell({
      get_identifier_placeholder_settings: () =>
        loaded(
          '/c/identifier-placeholders.json could not be read: trailing characters at line 3 column 1. Fix or delete it in Settings.',
        ),
      set_identifier_placeholder_settings: (args) => {
        if (fail) throw 'Could not save /c/identifier-placeholders.json.tmp: No space left on device';
        return args.settings;
      },
    });
    await render(<PlaceholdersPanel />);
    await shows('Fix or delete it in Settings. Exports will not run until this is saved again.');

    await typeInto('placeholders-patient_id', 'UNKNOWN, n/k\n\n');
    await click('placeholders-save');
    await shows('No space left on device');
    expect(byTestId<HTMLTextAreaElement>('placeholders-patient_id').value).toBe('UNKNOWN, n/k\n\n');

    fail = false;
    await click('placeholders-save');
    await shows('Saved. Applies to the next export.');
    expect(calls.at(-1)!.args.settings).toEqual({
      ...BUILT_IN_PLACEHOLDERS,
      patient_id: { values: ['UNKNOWN', 'n/k'], repeatedCharacterRule: true },
    });
    expect(text()).not.toContain('Exports will not run');
    expect(byTestId<HTMLTextAreaElement>('placeholders-patient_id').value).toBe('UNKNOWN\nn/k');

    // Editing hides the saved note; an emptied list is saved as an empty list.
    await typeInto('placeholders-nhs_number', '');
    expect(text()).not.toContain('Saved. Applies');
    await click('placeholders-save');
    expect((calls.at(-1)!.args.settings as typeof BUILT_IN_PLACEHOLDERS).nhs_number.values).toEqual([]);
  });

  it('shows the load failure instead of the form, and the built-in lists outside the desktop app', async () => {
    installFakeShell({
      get_identifier_placeholder_settings: () => {
        throw 'Command get_identifier_placeholder_settings not found';
      },
    });
    await render(<PlaceholdersPanel />);
    await shows('Command get_identifier_placeholder_settings not found');
    expect(text()).toBe('Command get_identifier_placeholder_settings not found');
    act(() => root.unmount());
    host.remove();

    delete window.__TABULO_INTERNALS__;
    await render(<PlaceholdersPanel />);
    expect((await showsElement<HTMLTextAreaElement>('placeholders-nhs_number')).value).toBe('0000000000\n9999999999');
    await click('placeholders-save');
    await shows('Identifier placeholders are only available in the desktop app.');
  });
});

function Network() {
  const n = useNetworkSettings();
  return (
    <>
      <button data-testid="reload" onClick={n.reload} />
      <NetworkPanel n={n} />
    </>
  );
}

describe('network tab', () => {
  const view = {
    proxyUrl: null,
    noProxy: null,
    settingsPath: '/c/network.json',
    detectedProxy: null,
    detectedSource: 'none',
    envProxy: 'http://env:3128',
  };

  it('checks the address before sending, sends two nulls for empty fields, and shows a test that cannot run in amber', async () => {
    const calls = installFakeShell({
      get_proxy_settings: () => view,
      set_proxy_settings: () => null,
      test_connection: () => {
        throw 'No config file found. Please ensure config.json exists in the application resources.';
      },
    });
    await render(<Network />);
    await click('reload');
    await shows("Using the proxy from this computer's system settings (http://env:3128).");

    await click('proxy-manual');
    await typeInto('proxy-address', 'proxy.corp:8080');
    await click('proxy-save');
    expect(text()).toContain('Start the address with http:// — for example http://proxy.example.org:8080');
    expect(calls.some((c) => c.cmd === 'set_proxy_settings')).toBe(false);

    // Typing clears the message; Clear empties both fields without saving.
    await typeInto('proxy-address', 'http://p:1');
    expect(text()).not.toContain('Start the address');
    await click('proxy-clear');
    expect(byTestId<HTMLInputElement>('proxy-address').value).toBe('');
    expect(calls.some((c) => c.cmd === 'set_proxy_settings')).toBe(false);
    await click('proxy-save');
    await shows('Saved — run the connection test to check it works.');
    expect(calls.find((c) => c.cmd === 'set_proxy_settings')!.args).toEqual({ proxyUrl: null, noProxy: null });

    await click('test-connection');
    expect((await showsElement('connection-error')).textContent).toBe(
      'No config file found. Please ensure config.json exists in the application resources.',
    );
    expect(byTestId('copy-report')).toBeNull();
  });

  it('says so when the view cannot be loaded', async () => {
    installFakeShell({
      get_proxy_settings: () => {
        throw 'boom';
      },
    });
    await render(<Network />);
    await click('reload');
    await shows('Network settings unavailable.');
    expect(byTestId('proxy-status').textContent).toBe('Network settings unavailable.');
    expect(byTestId('proxy-manual')).toBeNull();
  });
});
