// For tests only: how a test waits. A test waits until what it expects is there, never for a
// fixed time or a fixed number of turns of the event loop; it gives up at a ceiling scaled by the
// factor `make test` chose for the machine (vite.config.ts provides it as `waitScale`).

import { act } from 'react';
import { inject } from 'vitest';

declare module 'vitest' {
  export interface ProvidedContext {
    waitScale: number;
  }
}

// `ms` scaled by the machine's factor (at least 1): for a ceiling, never for a pause.
export const patience = (ms: number): number => Math.round(ms * Math.max(1, Number(inject('waitScale')) || 1));

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// One step of a React test's wait: timers and promises run, and what they change renders.
export const renderStep = (ms: number) =>
  act(async () => {
    await pause(ms);
  });

interface UntilOptions {
  // The ceiling before scaling, in milliseconds.
  timeout?: number;
  // What runs between two looks (a plain pause; `renderStep` in tests of components).
  step?: (ms: number) => Promise<void>;
}

// Looks at `probe` until it answers a value other than false, null, undefined, 0 or '' and answers
// that value; fails naming `what` and the last answer once the scaled ceiling has passed.
export async function until<T>(
  probe: () => T | Promise<T>,
  what: string,
  { timeout = 10_000, step = pause }: UntilOptions = {},
): Promise<T> {
  const end = Date.now() + patience(timeout);
  for (;;) {
    const answer = await probe();
    if (answer) return answer;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(answer)})`);
    await step(10);
  }
}
