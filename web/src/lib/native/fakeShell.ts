// For unit tests: installs a stand-in for the shell's page interface that records every command
// (as the JSON that would cross the boundary) and answers from `answers` (a function may throw);
// `fakeEmit` delivers an event to the page's listeners.

import type { ShellEvent } from './core';

export interface ShellCall {
  cmd: string;
  args: Record<string, unknown>;
}

type Listener = (e: ShellEvent<unknown>) => void;
let listeners: { event: string; handler: Listener }[] = [];
let delivered = 0;

export function fakeEmit(event: string, payload: unknown): void {
  for (const l of listeners) if (l.event === event) l.handler({ event, id: ++delivered, payload });
}

export function installFakeShell(answers: Record<string, (args: Record<string, unknown>) => unknown> = {}): ShellCall[] {
  const calls: ShellCall[] = [];
  window.__TABULO_INTERNALS__ = {
    invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
      const answer = answers[cmd];
      return answer ? answer(args) : null;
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
