// The one way the page reaches native code: `invokeCommand` calls a named command with its
// argument object and answers its record, and `listenEvent` delivers an event's payload. Both are
// typed by `generated.ts`, which the build writes from the native record declarations, so a key
// named differently on the two sides fails the web build; and each answer and payload is checked
// against the shape written there with it, so one of another shape fails the call (or is dropped,
// for an event) instead of reaching a page. Each feature's `api/` module (and the
// shared services in lib/) names its commands here with their failure texts.

import { isDesktopShell } from '../desktopShell';
import { checkedAnswer, isPayload, payloadProblem } from './answerCheck';
import { NO_IPC, shellInternals, type UnlistenFn } from './core';
import type { CommandAnswer, CommandArgs, CommandName, EventName, EventPayload } from './generated';

export type * from './generated';

// How a call fails and what it reports.
interface CommandOptions {
  // Text put before the failure's text (as `prefix + String(error)`); absent: the failure passes
  // through unchanged.
  prefix?: string;
  // Text of the failure outside the desktop shell, checked before anything is sent.
  guard?: string;
  // Log a failure to the page console instead of the debug log.
  consoleLog?: boolean;
  // Write no failure line of the call's own (the observer's lines still are).
  noFailureLine?: boolean;
  // Send the command straight to the shell: no shell check, no timing, no command telemetry, no
  // log lines. For the telemetry commands themselves and the update commands.
  unobserved?: boolean;
}

// What lib/telemetry does with every observed call: its debug lines and command telemetry.
interface CommandObserver {
  invoking(command: string): void;
  succeeded(command: string, durationMs: number): void;
  failed(command: string, durationMs: number, error: unknown): void;
  // The call's own failure line (the debug log), unless `consoleLog` was asked for.
  gaveUp(command: string, error: unknown): void;
  // An event whose payload is not of its declared shape, dropped.
  dropped(event: string, problem: string): void;
}

const silent: CommandObserver = { invoking() {}, succeeded() {}, failed() {}, gaveUp() {}, dropped() {} };
let observer: CommandObserver = silent;

// Set once by lib/telemetry when it is loaded.
export function observeCommands(o: CommandObserver): void {
  observer = o;
}

type CallArgs<N extends CommandName> =
  Record<string, never> extends CommandArgs[N]
    ? [args?: CommandArgs[N], options?: CommandOptions]
    : [args: CommandArgs[N], options?: CommandOptions];

async function observed<N extends CommandName>(command: N, args: object): Promise<CommandAnswer[N]> {
  if (!isDesktopShell()) throw new Error(`Command ${command} is not available outside the desktop shell`);
  const started = Date.now();
  const invoke = shellInternals()?.invoke;
  if (typeof invoke !== 'function') throw new Error('The invoke function of the desktop shell is not available');
  observer.invoking(command);
  try {
    const value = checkedAnswer(command, await invoke(command, args));
    observer.succeeded(command, Date.now() - started);
    return value;
  } catch (error) {
    observer.failed(command, Date.now() - started, error);
    throw error;
  }
}

export async function invokeCommand<N extends CommandName>(
  name: N,
  ...[args, options]: CallArgs<N>
): Promise<CommandAnswer[N]> {
  const o = options ?? {};
  const sent: object = args ?? {};
  if (o.unobserved) {
    const shell = shellInternals();
    if (!shell) throw new Error(NO_IPC);
    return checkedAnswer(name, await shell.invoke(name, sent));
  }
  if (o.guard !== undefined && !isDesktopShell()) throw new Error(o.guard);
  try {
    return await observed(name, sent);
  } catch (error) {
    if (o.consoleLog) console.error(`${name} failed:`, error);
    else if (!o.noFailureLine) observer.gaveUp(name, error);
    if (o.prefix === undefined) throw error;
    throw new Error(o.prefix + String(error));
  }
}

export function listenEvent<E extends EventName>(
  event: E,
  handler: (payload: EventPayload[E]) => void,
): Promise<UnlistenFn> {
  const shell = shellInternals();
  if (!shell) return Promise.reject(new Error(NO_IPC));
  return shell.listen(event, (e) => {
    if (isPayload(event, e.payload)) handler(e.payload);
    else observer.dropped(event, payloadProblem(event, e.payload) ?? '');
  });
}
