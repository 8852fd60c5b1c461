// The self-update commands. They go straight to the shell (no command telemetry of their own);
// outside the desktop shell each fails with the shell's "not available" error.

import { invokeCommand, type InstallKind, type LastUpdateResult, type PreflightReport } from '../../../lib/native/invoke';

export type { InstallKind, LastUpdateResult, PreflightCheck, PreflightReport } from '../../../lib/native/invoke';

const direct = { unobserved: true } as const;

export const getInstallKind = (): Promise<InstallKind> => invokeCommand('get_install_kind', {}, direct);
export const getLastUpdateResult = (): Promise<LastUpdateResult> => invokeCommand('get_last_update_result', {}, direct);
export const checkForUpdate = (): Promise<string | null> => invokeCommand('check_for_update', {}, direct);
export const checkUpdatePreflight = (): Promise<PreflightReport> => invokeCommand('check_update_preflight', {}, direct);
export const downloadAndInstallUpdate = (): Promise<null> => invokeCommand('download_and_install_update', {}, direct);
