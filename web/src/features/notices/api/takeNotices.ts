// The program's notices for this page load, taken once however often the component mounts.
// Outside the desktop shell there are none.

import { isDesktopShell } from '../../../lib/desktopShell';
import { invokeCommand, type NativeNotice } from '../../../lib/native/invoke';
import { logger } from '../../../lib/telemetry/logger';

export type { NativeNotice } from '../../../lib/native/invoke';

let taken: Promise<NativeNotice[]> | null = null;

export function takeNoticesOnce(): Promise<NativeNotice[]> {
  if (!taken)
    taken = isDesktopShell()
      ? invokeCommand('take_pending_notices', {}).catch((error) => {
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
