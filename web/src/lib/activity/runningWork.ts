// Holds the long work of a road on the native side while it runs (an export run from its first
// file to its archive, a decryption with its retries), so that closing the window between two of
// its commands still asks first, and says what closing stops and what it keeps. Outside the
// desktop shell there is nothing to hold. No React.

import { isDesktopShell } from '../desktopShell';
import { invokeCommand } from '../native/invoke';
import { logger } from '../telemetry/logger';

export interface RoadOfWork {
  kind: 'export' | 'decryption';
  // What it works on, as the user knows it: the data set, or the files.
  subject: string;
  // The folder its files go to ("" when they go to several).
  folder: string;
}

export type ReleaseWork = () => Promise<void>;

const newId = () => `work-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`;

// Holds `road` until the answered function is called. A hold the program refuses is logged and
// the work goes on: only the question on closing would miss it.
export async function holdRunningWork(road: RoadOfWork): Promise<ReleaseWork> {
  if (!isDesktopShell()) return async () => {};
  const workId = newId();
  try {
    await invokeCommand('hold_running_work', {
      hold: { work_id: workId, kind: road.kind, subject: road.subject, folder: road.folder },
    });
  } catch (error) {
    logger.warn('Could not mark the work as running for the closing question', error);
    return async () => {};
  }
  return async () => {
    await invokeCommand('release_running_work', { workId }).catch((error) =>
      logger.warn('Could not release the running work', error),
    );
  };
}
