// A page's own upload manager: one controller for the component's life, its state, and the
// "upload-progress" listener while it is shown.

import { useState, useSyncExternalStore } from 'react';
import { useShellEvent } from '../../../lib/platform/useShellEvent';
import { onUploadProgress } from '../api/uploadCommands';
import { UploadController, type UploadState } from '../api/uploadController';

const UPLOAD_LOGS = { ok: 'Upload progress listener setup successfully', failed: 'Failed to setup upload progress listener:' };

export function useUploadManager(): { state: UploadState; manager: UploadController } {
  const [manager] = useState(() => new UploadController());
  const state = useSyncExternalStore(manager.subscribe, manager.getState);
  useShellEvent(onUploadProgress, (p) => manager.onProgress(p), UPLOAD_LOGS);
  return { state, manager };
}
