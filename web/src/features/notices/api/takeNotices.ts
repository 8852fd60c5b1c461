// The program's notices for this page load, taken once however often the component mounts.
// Outside the desktop shell there are none.

import { isDesktopShell, noticeCommands, type NativeNotice } from '../../../lib/desktop/bridge';
import { logger } from '../../../lib/logger';

let taken: Promise<NativeNotice[]> | null = null;

export function takeNoticesOnce(): Promise<NativeNotice[]> {
  if (!taken)
    taken = isDesktopShell()
      ? noticeCommands.takePending().catch((error) => {
          logger.warn('Could not read the program notices', error);
          return [];
        })
      : Promise.resolve([]);
  return taken;
}

// Tests start each case afresh.
export function forgetTakenNotices(): void {
  taken = null;
}
