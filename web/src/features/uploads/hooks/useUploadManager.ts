// A page's own upload manager: one controller for the component's life, its state, and the
// "upload-progress" listener while it is shown.

import { useEffect, useState, useSyncExternalStore } from 'react';
import { isDesktopShell, listen } from '../../../lib/desktop/bridge';
import { logger } from '../../../lib/logger';
import { UploadController, type UploadProgress, type UploadState } from '../api/uploadController';

export function useUploadManager(): { state: UploadState; manager: UploadController } {
  const [manager] = useState(() => new UploadController());
  const state = useSyncExternalStore(manager.subscribe, manager.getState);
  useEffect(() => {
    if (!isDesktopShell()) return;
    let stop: (() => void) | null = null;
    let gone = false;
    listen<UploadProgress>('upload-progress', (e) => manager.onProgress(e.payload))
      .then((un) => {
        if (gone) void un();
        else stop = () => void un();
        logger.info('Upload progress listener setup successfully');
      })
      .catch((e) => logger.warn('Failed to setup upload progress listener:', e));
    return () => {
      gone = true;
      stop?.();
    };
  }, [manager]);
  return { state, manager };
}
