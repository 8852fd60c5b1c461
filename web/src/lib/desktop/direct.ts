// Native commands that pages call straight through the shell's invoke function rather than
// through `safeInvoke` (so they emit no command telemetry of their own): the telemetry commands
// and the self-update commands. Each command is named here once; `bridge.ts` re-exports these.
// Outside the desktop shell every call fails with the shell's "not available" error.

import { invoke } from './core';

export interface TelemetryStatus {
  enhanced: boolean;
  expiresAt: string | null;
  lastShipOk: string | null;
  consecutiveFailures: number;
  lastFailure: string | null;
  droppedEvents: number;
  queuedEvents: number;
}

export interface DiagnosticBundleResult {
  path: string;
  bytes: number;
  files: string[];
}

export const telemetryCommands = {
  configure: (endpoint: string, hmacKey: string | null, enabled: boolean) =>
    invoke<void>('telemetry_configure', { endpoint, hmacKey, enabled }),
  setToken: (idToken: string | null, clientId: string | null) =>
    invoke<void>('telemetry_set_token', { idToken, clientId }),
  emit: (level: string, code: string, fields: Record<string, string> | null) =>
    invoke<void>('telemetry_emit', { level, code, fields }),
  logPath: () => invoke<string | null>('telemetry_log_path'),
  diagnostics: () => invoke<TelemetryStatus>('telemetry_get_diagnostics'),
  setEnhancedLogging: (hours: number | null) => invoke<TelemetryStatus>('telemetry_set_enhanced_logging', { hours }),
  exportBundle: (destPath: string) => invoke<DiagnosticBundleResult>('telemetry_export_bundle', { destPath }),
};

export interface InstallKind {
  managed: boolean;
  install_dir: string;
  reason: string;
}

export interface LastUpdateResult {
  status: 'none' | 'failed' | 'success';
  attempted_version: string | null;
  current_version: string | null;
}

export interface PreflightCheck {
  id: string;
  name: string;
  passed: boolean;
  detail: string;
  it_action: string | null;
}

export interface PreflightReport {
  ok: boolean;
  checks: PreflightCheck[];
}

export const updateCommands = {
  getInstallKind: () => invoke<InstallKind>('get_install_kind'),
  getLastUpdateResult: () => invoke<LastUpdateResult>('get_last_update_result'),
  checkForUpdate: () => invoke<string | null>('check_for_update'),
  checkUpdatePreflight: () => invoke<PreflightReport>('check_update_preflight'),
  downloadAndInstallUpdate: () => invoke<void>('download_and_install_update'),
};
