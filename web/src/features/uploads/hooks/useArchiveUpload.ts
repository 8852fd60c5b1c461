// The export dialog's upload of the archive it made: the page's upload manager, the uploads paused
// in this session and in earlier ones, the data set whose folder the archive is filed under (the
// exported one at first), and starting the upload or trying it again, the retry reported as such;
// a paused upload that cannot be resumed offers its own archive as a new upload.
// A failed upload is logged once shown.

import { useState } from 'react';
import { useDataSetStore } from '../../../lib/stores/useDataSetStore';
import { emitUploadEvent } from '../api/uploadEvents';
import { bySession, type RefusedUpload } from '../utils/pendingUploads';
import { datasetFolderRef } from '../utils/uploadText';
import { useFailureLog, useUploadManager } from './useUploadManager';

export function useArchiveUpload(archivePath: string, dataSetName: string, dataSetId: string) {
  const { state, manager } = useUploadManager();
  const { dataSets } = useDataSetStore();
  const [folderId, setFolderId] = useState(dataSetId);
  const { thisSession, earlier } = bySession(state.pendingUploads);
  useFailureLog(state);
  const folder = () => datasetFolderRef(dataSets.find((d) => d.id === folderId) ?? null);

  const start = () => void manager.startUpload(archivePath, dataSetName, folder());
  // The failed upload goes on from its saved state (one upload, never a second copy); without
  // one it starts anew.
  const retry = () => {
    emitUploadEvent('info', 'upload_retry_requested', { source: 'after_failure' });
    void manager.retryUpload(archivePath, dataSetName, folder());
  };

  const uploadAgain = (r: RefusedUpload) => {
    manager.dismissRefused(r.upload_id);
    void manager.startUpload(r.archive_path, r.dataset_name || dataSetName, folder());
  };

  return { dataSets, earlier, folderId, manager, retry, setFolderId, start, state, thisSession, uploadAgain };
}
