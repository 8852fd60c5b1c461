// The desktop shell's page interface: the `invoke` and `listen` functions the shell installs as
// `window.__TABULO_INTERNALS__` in the top frame before any page script runs, and its built-in
// services. Pages reach the program's commands through `invokeCommand` and `listenEvent`.

type InvokeArgs = Record<string, unknown>;

export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => Promise<void> | void;

interface ShellInternals {
  // `args`: an object of JSON values.
  invoke(cmd: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (e: ShellEvent<unknown>) => void): Promise<UnlistenFn>;
}

declare global {
  interface Window {
    __TABULO_INTERNALS__?: ShellInternals;
    __TABULO__?: unknown;
  }
}

export function shellInternals(): ShellInternals | undefined {
  return typeof window === 'undefined' ? undefined : window.__TABULO_INTERNALS__;
}

export const NO_IPC = 'The IPC interface of the desktop shell is not available';

// A built-in service of the shell ("plugin:<service>|<command>"): not one of the program's
// commands; lib/platform wraps the few the pages use. Its answer is taken when `is` accepts it;
// one of another shape fails the call.
export async function builtin<T>(cmd: string, args: InvokeArgs, is: (v: unknown) => v is T): Promise<T> {
  const shell = shellInternals();
  if (!shell) throw new Error(NO_IPC);
  const answer = await shell.invoke(cmd, args);
  if (!is(answer)) throw new Error(`The answer of ${cmd} is not of its declared shape`);
  return answer;
}
