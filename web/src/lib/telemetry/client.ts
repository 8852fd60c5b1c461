// The smallest part of the web telemetry client that the command bridge needs: sending one
// telemetry event to the native sink, the mirrored enhanced-logging flag and error scrubbing.

import { invoke, shellInternals } from '../desktop/core';

export type TelemetryLevel = 'debug' | 'info' | 'warn' | 'error';

let enhancedLogging = false;

export function isEnhancedLoggingActive(): boolean {
  return enhancedLogging;
}

export function setEnhancedLoggingFlag(on: boolean): void {
  enhancedLogging = on;
}

// Fire and forget; nothing is sent outside the desktop shell, failures are ignored.
export function emitTelemetry(level: TelemetryLevel, code: string, fields?: Record<string, string>): void {
  if (!shellInternals()) return;
  invoke('telemetry_emit', { level, code, fields: fields ?? null }).catch(() => {});
}

const WINDOWS_USER_FOLDER = /[A-Za-z]:[\\/][Uu][Ss][Ee][Rr][Ss][\\/][^\\/\s]+/g;
const LINUX_USER_FOLDER = /\/home\/[^/\s]+/g;

// The text of an error with user folders replaced, cut to `limit` characters.
export function scrubError(error: unknown, limit = 500): string {
  let text: string;
  if (error instanceof Error) text = error.message;
  else if (typeof error === 'string') text = error;
  else if (error === undefined || error === null) text = '';
  else text = String(error);
  text = text.replace(WINDOWS_USER_FOLDER, '%USERPROFILE%').replace(LINUX_USER_FOLDER, '~');
  return text.slice(0, limit);
}
