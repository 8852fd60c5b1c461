// The web app's side of the native log and telemetry sink: configuring shipping, handing over the
// identity, sending events, the user's log-sharing preference, the mirrored enhanced-logging flag,
// the diagnostics status and bundle, error scrubbing and the window's global error handlers.
// Nothing here throws to the page; outside the desktop shell the commands are skipped.

import { hasShellInterface } from '../desktopShell';
import { invokeCommand, type DiagnosticBundleResult, type TelemetryStatus } from '../native/invoke';
import { readItem, writeItem } from '../storage';
import { redactSecrets, scrubError } from './redaction';

export { SECRET_KEY, redactSecrets, scrubError } from './redaction';

export type TelemetryLevel = 'debug' | 'info' | 'warn' | 'error';
export type TelemetryFields = Record<string, string>;

interface TelemetryConfig {
  endpoint: string;
  hmacKey: string | null;
  enabled: boolean;
}

export const DEFAULT_STATUS: TelemetryStatus = {
  enhanced: false,
  expiresAt: null,
  lastShipOk: null,
  consecutiveFailures: 0,
  lastFailure: null,
  droppedEvents: 0,
  queuedEvents: 0,
};

const SHARE_LOGS_KEY = 'shareLogsWithKestrow';

let enhancedLogging = false;

export function isEnhancedLoggingActive(): boolean {
  return enhancedLogging;
}

// The narrow test: only the shell's page interface counts.
const inShell = hasShellInterface;

// The telemetry commands go straight to the shell: they are not themselves observed.
const direct = { unobserved: true } as const;

// ---- commands ----

// Fire and forget; every field value is cleaned of tokens on the way out.
// The field for free text that may quote data (a failure text, an error logged with a line): the
// native side writes it to app.log and never ships it.
export const LOCAL_DETAIL = 'local_detail';

export function emitTelemetry(level: TelemetryLevel, code: string, fields?: TelemetryFields | null): void {
  if (!inShell()) return;
  let clean: TelemetryFields | null = null;
  if (fields) {
    clean = {};
    for (const [k, v] of Object.entries(fields)) clean[k] = redactSecrets(String(v));
  }
  invokeCommand('telemetry_emit', { level, code, fields: clean }, direct).catch(() => {});
}

export async function configureTelemetry(config: TelemetryConfig): Promise<void> {
  if (!inShell()) return;
  await invokeCommand(
    'telemetry_configure',
    { endpoint: config.endpoint, hmacKey: config.hmacKey ?? null, enabled: config.enabled },
    direct,
  ).catch(() => {});
}

export async function setTelemetryToken(idToken: string | null, clientId: string | null): Promise<void> {
  if (!inShell()) return;
  await invokeCommand('telemetry_set_token', { idToken, clientId }, direct).catch(() => {});
}

export async function getLogPath(): Promise<string | null> {
  if (!inShell()) return null;
  return invokeCommand('telemetry_log_path', {}, direct).catch(() => null);
}

export async function refreshDiagnostics(): Promise<TelemetryStatus> {
  if (!inShell()) return { ...DEFAULT_STATUS };
  try {
    const status = await invokeCommand('telemetry_get_diagnostics', {}, direct);
    enhancedLogging = !!status.enhanced;
    return status;
  } catch {
    return { ...DEFAULT_STATUS };
  }
}

export async function setEnhancedLogging(hours: number | null): Promise<TelemetryStatus> {
  if (!inShell()) return { ...DEFAULT_STATUS };
  const status = await invokeCommand('telemetry_set_enhanced_logging', { hours }, direct);
  enhancedLogging = !!status.enhanced;
  return status;
}

export function exportDiagnosticBundle(destPath: string): Promise<DiagnosticBundleResult> {
  return invokeCommand('telemetry_export_bundle', { destPath }, direct);
}

// ---- log-sharing preference ----

// true or false when the user chose, null when no choice was made.
export function getShareLogsPreference(): boolean | null {
  const v = readItem('local', SHARE_LOGS_KEY);
  return v === null ? null : v === 'true';
}

export function setShareLogsPreference(on: boolean): void {
  writeItem('local', SHARE_LOGS_KEY, on ? 'true' : 'false');
}

// ---- configuration ----

// The parts of the embedded configuration that telemetry reads.
export interface TelemetrySource {
  aws?: { region?: string };
  api?: { kmsEndpoint?: string; uploadEndpoint?: string };
  telemetry?: { enabled?: boolean; endpoint?: string; hmacKey?: string };
}

export function getTelemetryConfig(config: TelemetrySource): TelemetryConfig {
  const endpoint = config.telemetry?.endpoint || config.api?.kmsEndpoint || config.api?.uploadEndpoint || '';
  return {
    endpoint,
    hmacKey: config.telemetry?.hmacKey ?? null,
    enabled: config.telemetry?.enabled === true && endpoint !== '',
  };
}

// Whether diagnostic batches are shipped: the user's choice, or without one the configuration's
// default.
export function sharingInForce(config: TelemetrySource): boolean {
  return getShareLogsPreference() ?? getTelemetryConfig(config).enabled;
}

// Host (and port) of an endpoint address for the start-up event.
export function endpointHost(endpoint: string): string {
  if (!endpoint) return '';
  try {
    const host = new URL(endpoint).host;
    return host || 'invalid';
  } catch {
    return 'invalid';
  }
}

// ---- global error handlers ----

let handlersInstalled = false;

export function installGlobalErrorHandlers(): void {
  if (handlersInstalled || typeof window === 'undefined') return;
  handlersInstalled = true;
  window.addEventListener('error', (e: ErrorEvent) => {
    emitTelemetry('error', 'uncaught_error', {
      message: scrubError(e.message ?? ''),
      source: e.filename ?? '',
      line: e.lineno ? String(e.lineno) : '',
    });
  });
  window.addEventListener('unhandledrejection', (e: PromiseRejectionEvent) => {
    // A rejection is usually a command's failure, whose text stays in the local log.
    emitTelemetry('error', 'unhandled_rejection', { [LOCAL_DETAIL]: scrubError(e.reason) });
  });
}
