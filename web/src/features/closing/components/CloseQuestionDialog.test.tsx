import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { fakeEmit, fakeListening, installFakeShell, type ShellCall } from '../../../testing/fakeShell';
import { renderStep, until } from '../../../testing/waits';
import { CloseQuestionDialog } from './CloseQuestionDialog';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLElement;
let root: Root;

async function show(): Promise<ShellCall[]> {
  const calls = installFakeShell();
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () => root.render(<CloseQuestionDialog />));
  await until(() => fakeListening('close-question'), 'the page to listen for the question', { step: renderStep });
  return calls;
}

const RESTART = {
  number: 3,
  kind: 'restart',
  title: 'Kestrow Vantel Tabulo',
  intro:
    'An update has been installed, and Kestrow Vantel Tabulo restarts to use it, but it is still working. If it restarts now:',
  lines: [
    'The export of "Ward returns" stops while it writes a.csv, which is not kept. Nothing of this export is kept.',
  ],
  ask: 'Wait for the export, and the program restarts by itself once it has finished; or stop it and restart now.',
  keep: 'Wait for the export',
  stop: 'Stop it and restart now',
  open: true,
};

const dialog = () => document.querySelector('[data-testid="close-question"]');
const button = (id: string) => document.querySelector<HTMLButtonElement>(`[data-testid="close-question-${id}"]`)!;
const answers = (calls: ShellCall[]) => calls.filter((c) => c.cmd === 'answer_close_question').map((c) => c.args);

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  delete window.__TABULO_INTERNALS__;
});

describe("the window's close question", () => {
  it('shows the question as the program asks it, and sends the answer of the button pressed with its number', async () => {
    const calls = await show();
    await act(async () => fakeEmit('close-question', RESTART));
    expect(document.querySelector('#close-question-title')?.textContent).toBe('Kestrow Vantel Tabulo');
    expect(dialog()?.textContent).toContain(RESTART.lines[0]);
    expect(dialog()?.textContent).toContain(RESTART.ask);
    expect([button('keep').textContent, button('stop').textContent]).toEqual([
      'Wait for the export',
      'Stop it and restart now',
    ]);
    expect(document.activeElement).toBe(button('keep'));
    await act(async () => button('stop').click());
    expect(answers(calls)).toEqual([{ number: 3, close: true }]);
    expect(dialog()).toBeNull();

    // Escape keeps the work, as the button in focus does.
    await act(async () =>
      fakeEmit('close-question', { ...RESTART, number: 4, kind: 'close', keep: 'Keep working', stop: 'Close anyway' }),
    );
    await act(async () => dialog()!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    expect(answers(calls)).toEqual([
      { number: 3, close: true },
      { number: 4, close: false },
    ]);
    expect(dialog()).toBeNull();
  });

  it("goes when the program withdraws it, but not for an earlier question's withdrawal", async () => {
    const calls = await show();
    await act(async () => fakeEmit('close-question', RESTART));
    await act(async () => fakeEmit('close-question', { ...RESTART, number: 2, open: false }));
    expect(dialog()).not.toBeNull();
    await act(async () => fakeEmit('close-question', { ...RESTART, open: false }));
    expect(dialog()).toBeNull();
    expect(answers(calls)).toEqual([]);
  });
});
