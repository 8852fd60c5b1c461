// Telemetry set-up when the shell starts: shipping configured from the embedded configuration and
// the user's log-sharing choice, the global error handlers, the enhanced-logging flag read from
// the native side, then the `app_config_loaded` event.

import { logger } from './logger';
import {
  configureTelemetry,
  emitTelemetry,
  endpointHost,
  getShareLogsPreference,
  getTelemetryConfig,
  installGlobalErrorHandlers,
  refreshDiagnostics,
  setShareLogsPreference,
  sharingInForce,
  type TelemetrySource,
} from './client';

export async function startTelemetry(config: TelemetrySource): Promise<void> {
  const telemetry = getTelemetryConfig(config);
  const share = getShareLogsPreference();
  const enabled = sharingInForce(config);
  await configureTelemetry({ ...telemetry, enabled });
  installGlobalErrorHandlers();
  await refreshDiagnostics();
  emitTelemetry('info', 'app_config_loaded', {
    endpoint: endpointHost(telemetry.endpoint),
    region: config.aws?.region ?? '',
    telemetry_enabled: String(enabled),
    share_logs: share === null ? 'default' : String(share),
  });
}

// The diagnostics settings' log-sharing switch.
export async function applyShareLogsPreference(config: TelemetrySource, on: boolean): Promise<void> {
  try {
    setShareLogsPreference(on);
    await configureTelemetry({ ...getTelemetryConfig(config), enabled: on });
    logger.info(`Diagnostic log sharing ${on ? 'enabled' : 'disabled'} by user`);
  } catch (error) {
    logger.warn('Failed to apply log-sharing preference:', error);
  }
}
