import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { fakeUnanswered, installFakeShell } from '../../../testing/fakeShell';
import { renderStep, until } from '../../../testing/waits';
import { UpdateProvider } from '../hooks/UpdateProvider';
import { UpdateButton } from './UpdateButton';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLElement;
let root: Root;

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  localStorage.clear();
  delete window.__TABULO_INTERNALS__;
});

const selfInstalled = { managed: false, install_dir: '/opt/tabulo', reason: '' };
const noAttempt = { status: 'none', attempted_version: null, current_version: null };
const label = () => host.querySelector('button')?.textContent ?? '';

// The header's button while the start-up check learns what became of the offered package: until
// the program has said, the button claims nothing; then it says what the package is.
describe('update button', () => {
  it.each([
    [
      'a package this start could not download intact',
      { version: '2.27.0', reason: 'The package did not match its signature.', retry_later: true },
      'Update delayed',
    ],
    [
      'a package refused at an earlier start',
      { version: '2.27.0', reason: 'Refused.', retry_later: false },
      'Update refused',
    ],
    ['a package not refused', null, 'Update available'],
  ])('%s is labelled only once its refusal is looked up', async (_, refusal, shown) => {
    let answer: (value: unknown) => void = () => {};
    const calls = installFakeShell({
      get_install_kind: () => selfInstalled,
      get_last_update_result: () => noAttempt,
      check_for_update: () => '2.27.0',
      get_refused_update: () => new Promise((resolve) => (answer = resolve)),
    });
    host = document.createElement('div');
    document.body.appendChild(host);
    root = createRoot(host);
    await act(async () => {
      root.render(
        <UpdateProvider>
          <UpdateButton />
        </UpdateProvider>,
      );
    });
    // The check has answered and the refusal's lookup is held: nothing is called available yet.
    await until(() => calls.some((c) => c.cmd === 'get_refused_update'), 'the refusal looked up', {
      step: renderStep,
    });
    // What the page has been told so far has rendered.
    await act(async () => {});
    expect(label()).toBe('');
    await act(async () => answer(refusal));
    await until(() => fakeUnanswered() === 0 && label(), 'the button', { step: renderStep });
    expect(label()).toBe(shown);
  });
});
