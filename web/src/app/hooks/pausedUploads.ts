// The saved states of uploads the program's closing paused, handed to the paused uploads the
// uploads page resumes (written to local storage there), and the uploads it stopped that cannot be
// resumed, whose states the page drops.

import { pendingUploads } from '../../features/uploads/utils/pendingUploads';

export const keepPausedUploads = (states: string[], ended: string[]) => void pendingUploads.addKept(states, ended);
