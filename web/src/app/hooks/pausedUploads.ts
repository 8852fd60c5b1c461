// The saved states of uploads the program's closing paused, handed to the paused uploads the
// uploads page resumes (written to local storage there).

import { pendingUploads } from '../../features/uploads/utils/pendingUploads';

export const keepPausedUploads = (states: string[]) => void pendingUploads.addKept(states);
