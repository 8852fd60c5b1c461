// The self-update commands. They go straight to the shell (no command telemetry of their own);
// outside the desktop shell each fails with the shell's "not available" error.

import {
  invokeCommand,
  listenEvent,
  type InstallKind,
  type LastUpdateResult,
  type PreflightReport,
  type RefusedUpdate,
  type UpdateProgress,
} from '../../../lib/native/invoke';

export type {
  InstallKind,
  LastUpdateResult,
  PreflightCheck,
  RefusedUpdate,
  UpdateProgress,
} from '../../../lib/native/invoke';

const direct = { unobserved: true } as const;

export const getInstallKind = (): Promise<InstallKind> => invokeCommand('get_install_kind', {}, direct);
export const getLastUpdateResult = (): Promise<LastUpdateResult> => invokeCommand('get_last_update_result', {}, direct);
// The package refused for its signature that stays refused until the feed offers another.
export const getRefusedUpdate = (): Promise<RefusedUpdate | null> => invokeCommand('get_refused_update', {}, direct);
export const checkForUpdate = (): Promise<string | null> => invokeCommand('check_for_update', {}, direct);
export const checkUpdatePreflight = (): Promise<PreflightReport> => invokeCommand('check_update_preflight', {}, direct);
export const downloadAndInstallUpdate = (): Promise<null> => invokeCommand('download_and_install_update', {}, direct);
// Where an installation started here stands: the download, the installation, a refused package,
// a restart that waits for the running work.
export const onUpdateProgress = (handler: (p: UpdateProgress) => void) => listenEvent('update-progress', handler);
