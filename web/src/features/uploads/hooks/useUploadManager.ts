// A page's own upload manager: one controller for the component's life, its state, and the
// "upload-progress" listener while it is shown.

import { useEffect, useState, useSyncExternalStore } from 'react';
import { useShellEvent } from '../../../lib/platform/useShellEvent';
import { onUploadProgress } from '../api/uploadCommands';
import { UploadController, type UploadState } from '../api/uploadController';
import { logger } from '../../../lib/telemetry/logger';

const UPLOAD_LOGS = {
  ok: 'Upload progress listener setup successfully',
  failed: 'Failed to setup upload progress listener:',
};

export function useUploadManager(): { state: UploadState; manager: UploadController } {
  const [manager] = useState(() => new UploadController());
  const state = useSyncExternalStore(manager.subscribe, manager.getState);
  useShellEvent(onUploadProgress, (p) => manager.onProgress(p), UPLOAD_LOGS);
  return { state, manager };
}

// Logs the failure of an upload once it is shown.
export function useFailureLog(state: UploadState): void {
  useEffect(() => {
    if (state.status === 'failed' && state.error) logger.error('S3 upload failed:', state.error);
  }, [state.status, state.error]);
}
