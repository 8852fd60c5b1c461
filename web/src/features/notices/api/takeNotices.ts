// The program's notices for this page load, taken once however often the component mounts.
// Outside the desktop shell there are none.

import { isDesktopShell } from '../../../lib/desktopShell';
import { invokeCommand, type NativeNotice } from '../../../lib/native/invoke';
import { logger } from '../../../lib/telemetry/logger';

export type { NativeNotice } from '../../../lib/native/invoke';

let taken: Promise<NativeNotice[]> | null = null;

// `keepPausedUploads` is handed, once, the saved states of the uploads the program paused when it
// was last closed (the first caller's is the one used).
export function takeNoticesOnce(keepPausedUploads?: (states: string[]) => void): Promise<NativeNotice[]> {
  if (!taken)
    taken = isDesktopShell()
      ? invokeCommand('take_pending_notices', {})
          .catch((error): NativeNotice[] => {
            logger.warn('Could not read the program notices', error);
            return [];
          })
          .then((list) => {
            const states = list.flatMap((n) => n.pausedUploads ?? []);
            if (states.length && keepPausedUploads)
              try {
                keepPausedUploads(states);
              } catch (error) {
                logger.error('Failed to save paused upload states:', error);
              }
            return list;
          })
      : Promise.resolve([]);
  return taken;
}
