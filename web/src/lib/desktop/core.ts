// The desktop shell's page interface as the pages use it: command invocation, event listeners,
// the file dialog and the version query. The shell installs `window.__TABULO_INTERNALS__` in the
// top frame before any page script runs.

export type InvokeArgs = Record<string, unknown>;

export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => Promise<void> | void;

export interface ShellInternals {
  invoke(cmd: string, args?: InvokeArgs): Promise<unknown>;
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

const NO_IPC = 'The IPC interface of the desktop shell is not available';

export function invoke<T>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  const shell = shellInternals();
  if (!shell) return Promise.reject(new Error(NO_IPC));
  return shell.invoke(cmd, args) as Promise<T>;
}

export function listen<T>(event: string, handler: (e: ShellEvent<T>) => void): Promise<UnlistenFn> {
  const shell = shellInternals();
  if (!shell) return Promise.reject(new Error(NO_IPC));
  return shell.listen(event, handler as (e: ShellEvent<unknown>) => void);
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
  defaultPath?: string;
  title?: string;
}

export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke('plugin:dialog|open', { options });
}

export function getVersion(): Promise<string> {
  return invoke('plugin:app|version');
}
