// State of the "Diagnostics & logs" tab, held by the settings dialog: the program version, the
// log-sharing choice, the telemetry status with the enhanced-logging switch, the log file and the
// diagnostic bundle. `reload` runs each time the dialog opens or closes.

import { useCallback, useRef, useState } from 'react';
import { hasShellInterface } from '../../../lib/desktopShell';
import type { DiagnosticBundleResult, TelemetryStatus } from '../../../lib/native/generated';
import { saveFileDialog } from '../../../lib/platform/dialogs';
import { openInFileManager } from '../../../lib/platform/files';
import { getVersion } from '../../../lib/platform/version';
import { loadEmbeddedConfig } from '../../../lib/config/embeddedConfig';
import { messageOf } from '../../../lib/errors';
import { logger } from '../../../lib/telemetry/logger';
import {
  DEFAULT_STATUS,
  exportDiagnosticBundle,
  getLogPath,
  getShareLogsPreference,
  refreshDiagnostics,
  setEnhancedLogging,
  sharingInForce,
} from '../../../lib/telemetry/client';
import { applyShareLogsPreference } from '../../../lib/telemetry/startup';
import { bundleFileName, bundleSavedText, ENHANCED_HOURS } from '../utils/diagnosticsText';

export interface DiagnosticsSettings {
  version: string | null;
  logPath: string | null;
  share: boolean;
  shareBusy: boolean;
  status: TelemetryStatus;
  enhancedBusy: boolean;
  enhancedError: string | null;
  bundleBusy: boolean;
  bundleSaved: string | null;
  bundleError: string | null;
  reload: () => void;
  changeShare: (on: boolean) => void;
  changeEnhanced: (on: boolean) => void;
  openLogFolder: () => void;
  saveBundle: () => void;
}

export function useDiagnosticsSettings(): DiagnosticsSettings {
  const [version, setVersion] = useState<string | null>(null);
  const [logPath, setLogPath] = useState<string | null>(null);
  const [share, setShare] = useState(false);
  const [shareBusy, setShareBusy] = useState(false);
  const [status, setStatus] = useState<TelemetryStatus>({ ...DEFAULT_STATUS });
  const [enhancedBusy, setEnhancedBusy] = useState(false);
  const [enhancedError, setEnhancedError] = useState<string | null>(null);
  const [bundleBusy, setBundleBusy] = useState(false);
  const [bundleSaved, setBundleSaved] = useState<string | null>(null);
  const [bundleError, setBundleError] = useState<string | null>(null);
  const loads = useRef(0);

  const reload = useCallback(() => {
    const load = ++loads.current;
    const current = () => load === loads.current;
    // The box shows the sharing in force: the user's choice, or the configuration's default.
    setShare(getShareLogsPreference() === true);
    loadEmbeddedConfig()
      .then((config) => current() && setShare(sharingInForce(config)))
      .catch((e) => logger.debug('Embedded configuration unavailable', e));
    getVersion()
      .then((v) => current() && setVersion(v))
      .catch((e) => {
        logger.debug('App version unavailable', e);
        if (current()) setVersion(null);
      });
    getLogPath().then((p) => current() && setLogPath(p));
    refreshDiagnostics().then((s) => current() && setStatus(s));
  }, []);

  const changeShare = useCallback(async (on: boolean) => {
    setShareBusy(true);
    setShare(on);
    try {
      await applyShareLogsPreference(await loadEmbeddedConfig(), on);
    } finally {
      setShareBusy(false);
    }
  }, []);

  const changeEnhanced = useCallback(async (on: boolean) => {
    setEnhancedBusy(true);
    setEnhancedError(null);
    try {
      setStatus(await setEnhancedLogging(on ? ENHANCED_HOURS : null));
    } catch (e) {
      setEnhancedError(messageOf(e));
      logger.warn('Failed to change enhanced logging:', e);
    } finally {
      setEnhancedBusy(false);
    }
  }, []);

  const openLogFolder = useCallback(async () => {
    if (!logPath || !hasShellInterface()) return;
    try {
      await openInFileManager(logPath);
    } catch (e) {
      logger.warn('Failed to open log folder:', e);
    }
  }, [logPath]);

  const saveBundle = useCallback(async () => {
    setBundleSaved(null);
    setBundleError(null);
    setBundleBusy(true);
    try {
      const path = await saveFileDialog(bundleFileName(new Date()), [{ name: 'Zip archive', extensions: ['zip'] }]);
      if (!path) return;
      const result: DiagnosticBundleResult = await exportDiagnosticBundle(path);
      setBundleSaved(bundleSavedText(result));
    } catch (e) {
      setBundleError(messageOf(e));
      logger.warn('Failed to save diagnostic bundle:', e);
    } finally {
      setBundleBusy(false);
    }
  }, []);

  return {
    version,
    logPath,
    share,
    shareBusy,
    status,
    enhancedBusy,
    enhancedError,
    bundleBusy,
    bundleSaved,
    bundleError,
    reload,
    changeShare: (on) => void changeShare(on),
    changeEnhanced: (on) => void changeEnhanced(on),
    openLogFolder: () => void openLogFolder(),
    saveBundle: () => void saveBundle(),
  };
}
