// The web app's log lines: printed to the page console from `logLevel` up and forwarded to the
// native log and telemetry sink (debug lines only while enhanced logging is on). Field values that
// look like secrets are never copied, and tokens are cut out of every text that leaves the page.
// The text of an error or other value logged with a line (a server's failure text can quote the
// values it failed on) travels in the `LOCAL_DETAIL` field, which the native side keeps in app.log
// and never ships; `message` holds the line's own text.
// Loading this module also makes it the observer of every native command call: a debug line per
// call and failure, `command_failed` telemetry (the failure's text as local detail) and, while
// enhanced logging is on, `command_ok`.

import { observeCommands } from '../native/invoke';
import {
  LOCAL_DETAIL,
  SECRET_KEY,
  emitTelemetry,
  isEnhancedLoggingActive,
  redactSecrets,
  scrubError,
  type TelemetryFields,
  type TelemetryLevel,
} from './client';

export enum LogLevel {
  DEBUG = 0,
  INFO = 1,
  WARN = 2,
  ERROR = 3,
}

const PREFIX = ['[DEBUG] ', '[INFO] ', '[WARN] ', '[ERROR] '] as const;
const TELEMETRY_LEVEL: TelemetryLevel[] = ['debug', 'info', 'warn', 'error'];
const MAX_RECORD_FIELDS = 12;

const isPlainRecord = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v) && Object.getPrototypeOf(v) === Object.prototype;

// The stack field: the first five "at" lines, without "at ", joined with " | ".
function stackField(stack: string | undefined): string | null {
  const lines = (stack ?? '')
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l.startsWith('at '))
    .slice(0, 5)
    .map((l) => l.slice(3));
  return lines.length ? lines.join(' | ').slice(0, 1000) : null;
}

// The telemetry fields of one log line, built from the message and the first extra value.
export function buildLogFields(level: LogLevel, message: string, extra: unknown[], enhanced: boolean): TelemetryFields {
  const fields: TelemetryFields = {};
  let detail = '';
  const first = extra[0];
  if (first instanceof Error) {
    detail = first.message;
    if (first.name && first.name !== 'Error') fields.error_name = first.name;
    if (level === LogLevel.ERROR && enhanced) {
      const stack = stackField(first.stack);
      if (stack) fields.stack = stack;
    }
  } else if (typeof first === 'string' || typeof first === 'number') {
    detail = String(first);
  } else if (isPlainRecord(first)) {
    let taken = 0;
    for (const [key, value] of Object.entries(first)) {
      if (taken >= MAX_RECORD_FIELDS) break;
      if (key === 'message' || key === LOCAL_DETAIL || SECRET_KEY.test(key)) continue;
      if (typeof value !== 'string' && typeof value !== 'number' && typeof value !== 'boolean') continue;
      fields[key] = String(value);
      taken++;
    }
  }
  if (detail) fields[LOCAL_DETAIL] = redactSecrets(detail).slice(0, 500);
  fields.message = redactSecrets(message).slice(0, 500);
  return fields;
}

export class Logger {
  private static instance: Logger | null = null;
  logLevel: LogLevel = import.meta.env?.MODE === 'development' ? LogLevel.DEBUG : LogLevel.WARN;

  static getInstance(): Logger {
    if (!Logger.instance) Logger.instance = new Logger();
    return Logger.instance;
  }

  debug(message: string, ...extra: unknown[]): void {
    this.line(LogLevel.DEBUG, message, extra);
  }
  info(message: string, ...extra: unknown[]): void {
    this.line(LogLevel.INFO, message, extra);
  }
  warn(message: string, ...extra: unknown[]): void {
    this.line(LogLevel.WARN, message, extra);
  }
  error(message: string, ...extra: unknown[]): void {
    this.line(LogLevel.ERROR, message, extra);
  }

  forward(level: LogLevel, message: string, extra: unknown[]): void {
    const enhanced = isEnhancedLoggingActive();
    if (level === LogLevel.DEBUG && !enhanced) return;
    const name = TELEMETRY_LEVEL[level];
    emitTelemetry(name, `app_${name}`, buildLogFields(level, message, extra, enhanced));
  }

  private line(level: LogLevel, message: string, extra: unknown[]): void {
    if (level >= this.logLevel) {
      const out = level >= LogLevel.ERROR ? console.error : level === LogLevel.WARN ? console.warn : console.log;
      out(PREFIX[level] + message, ...extra);
    }
    this.forward(level, message, extra);
  }
}

export const logger = Logger.getInstance();

observeCommands({
  invoking: (command) => logger.debug(`Invoking ${command}`),
  succeeded: (command, ms) => {
    if (isEnhancedLoggingActive()) emitTelemetry('debug', 'command_ok', { command, duration_ms: String(ms) });
  },
  failed: (command, ms, error) => {
    // The failure's text stays in the local log: it can quote the values it failed on.
    emitTelemetry('error', 'command_failed', { command, duration_ms: String(ms), [LOCAL_DETAIL]: scrubError(error) });
    logger.debug(`Command ${command} failed`, error);
  },
  gaveUp: (command, error) => logger.debug(`${command} failed`, error),
  dropped: (event, problem) =>
    logger.error(`Event ${event} dropped: its payload is not of its declared shape: ${problem}`),
});
