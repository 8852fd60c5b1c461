// For unit tests: installs a stand-in for the shell's page interface that records every command
// (as the JSON that would cross the boundary) and answers from `answers` (a function may throw).

export interface ShellCall {
  cmd: string;
  args: Record<string, unknown>;
}

export function installFakeShell(answers: Record<string, (args: Record<string, unknown>) => unknown> = {}): ShellCall[] {
  const calls: ShellCall[] = [];
  window.__TABULO_INTERNALS__ = {
    invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
      const answer = answers[cmd];
      return answer ? answer(args) : null;
    },
    listen: async () => () => {},
  };
  return calls;
}
