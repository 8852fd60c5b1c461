// The program's notices for this page load, taken once however often the component mounts.
// Outside the desktop shell there are none.

import { isDesktopShell } from '../../../lib/desktopShell';
import { invokeCommand, type NativeNotice } from '../../../lib/native/invoke';
import { logger } from '../../../lib/telemetry/logger';

export type { NativeNotice } from '../../../lib/native/invoke';

let taken: Promise<NativeNotice[]> | null = null;

// What the page does with the uploads the program's last closing stopped: the saved states of those
// it paused, and the ids of those that cannot be resumed.
export type KeepPausedUploads = (states: string[], ended: string[]) => void;

// `keepPausedUploads` is handed, once, the uploads the program stopped when it was last closed (the
// first caller's is the one used).
export function takeNoticesOnce(keepPausedUploads?: KeepPausedUploads): Promise<NativeNotice[]> {
  if (!taken)
    taken = isDesktopShell()
      ? invokeCommand('take_pending_notices', {})
          .catch((error): NativeNotice[] => {
            logger.warn('Could not read the program notices', error);
            return [];
          })
          .then((list) => {
            const states = list.flatMap((n) => n.pausedUploads ?? []);
            const ended = list.flatMap((n) => n.endedUploads ?? []);
            if ((states.length || ended.length) && keepPausedUploads)
              try {
                keepPausedUploads(states, ended);
              } catch (error) {
                logger.error('Failed to save paused upload states:', error);
              }
            return list;
          })
      : Promise.resolve([]);
  return taken;
}
