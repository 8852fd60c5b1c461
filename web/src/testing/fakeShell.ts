// For unit tests: installs a stand-in for the shell's page interface that records every command
// (as the JSON that would cross the boundary) and answers from `answers` (a function may throw);
// `fakeEmit` delivers an event to the page's listeners. A command without an answer of its own
// answers the least value of its declared shape.

import type { ShellEvent } from '../lib/native/core';
import { answerShapes, recordShapes, type CommandName, type Shape } from '../lib/native/generated';

// The least value of `shape`: empty texts and lists, zeros, false, null where null is allowed.
export function leastOf(shape: Shape): unknown {
  if (typeof shape === 'string')
    return ({ string: '', boolean: false, integer: 0, number: 0, json: null, null: null, texts: {} } as const)[shape];
  if ('nullable' in shape) return null;
  if ('oneOf' in shape) return shape.oneOf[0];
  if ('list' in shape) return [];
  const least = (name: string | undefined) =>
    Object.fromEntries(Object.entries(recordShapes[name ?? ''] ?? {}).map(([key, s]) => [key, leastOf(s)]));
  if ('record' in shape) return least(shape.record);
  const [kind, name] = Object.entries(shape.kinds)[0] ?? [];
  return { [shape.tagged]: kind, ...least(name) };
}

// The least answer of command `name` with `fields` put over it.
export const answerWith = (name: CommandName, fields: object): unknown => ({
  ...Object(leastOf(answerShapes[name])),
  ...fields,
});

// The least record `name` with `fields` put over it.
export const recordWith = (name: string, fields: object): unknown => ({
  ...Object(leastOf({ record: name })),
  ...fields,
});

const isCommand = (cmd: string): cmd is CommandName => Object.hasOwn(answerShapes, cmd);

export interface ShellCall {
  cmd: string;
  args: Record<string, unknown>;
}

type Listener = (e: ShellEvent<unknown>) => void;
let listeners: { event: string; handler: Listener }[] = [];
let delivered = 0;
// The commands asked of the shell installed last and not answered yet.
let unanswered = { count: 0 };

export function fakeEmit(event: string, payload: unknown): void {
  for (const l of listeners) if (l.event === event) l.handler({ event, id: ++delivered, payload });
}

// Whether the page listens to `event`.
export const fakeListening = (event: string): boolean => listeners.some((l) => l.event === event);

// How many commands asked of the fake shell have not been answered yet (an answer that is a
// promise counts until it settles).
export const fakeUnanswered = (): number => unanswered.count;

export function installFakeShell(
  answers: Record<string, (args: Record<string, unknown>) => unknown> = {},
): ShellCall[] {
  const calls: ShellCall[] = [];
  const asked = (unanswered = { count: 0 });
  window.__TABULO_INTERNALS__ = {
    invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
      const answer = answers[cmd];
      asked.count++;
      try {
        return await (answer ? answer(args) : isCommand(cmd) ? leastOf(answerShapes[cmd]) : null);
      } finally {
        asked.count--;
      }
    },
    listen: async (event: string, handler: Listener) => {
      const entry = { event, handler };
      listeners.push(entry);
      return () => {
        listeners = listeners.filter((l) => l !== entry);
      };
    },
  };
  listeners = [];
  return calls;
}
