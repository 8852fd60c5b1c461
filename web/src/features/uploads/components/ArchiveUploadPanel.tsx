// The export dialog's offer to upload the archive it made: the folder choice and the upload, its
// progress with pause, resume and cancel, and the outcome.

import { Box, Button, Paper, Stack, Typography } from '@mui/material';
import { useEffect } from 'react';
import { useBusyReason } from '../../../lib/activity/ActivityProvider';
import type { DataSet } from '../../../lib/model/records';
import { useAuth } from '../../../lib/session/AuthProvider';
import { useArchiveUpload } from '../hooks/useArchiveUpload';
import { fileNameOf } from '../../../lib/model/exportNaming';
import { PendingUploadList } from './PendingUploadList';
import { RefusedUploadList } from './RefusedUploadList';
import { UploadFolderPicker } from './UploadFolderPicker';
import { UploadRunView } from './UploadRunView';

interface ArchiveUploadPanelProps {
  archivePath: string;
  dataSetName: string;
  dataSet: DataSet;
  // Told whether an upload is on its way (a paused one is not), so that the dialog holding the
  // panel is not closed under it.
  onUploadingChange?: (uploading: boolean) => void;
  // Told the file name of the archive whose upload is paused here, or null.
  onPausedChange?: (paused: string | null) => void;
}

export function ArchiveUploadPanel({
  archivePath,
  dataSetName,
  dataSet,
  onUploadingChange,
  onPausedChange,
}: ArchiveUploadPanelProps) {
  const { dataSets, earlier, folderId, manager, retry, setFolderId, start, state, thisSession, uploadAgain } =
    useArchiveUpload(archivePath, dataSetName, dataSet.id);
  const { selectedClient } = useAuth();
  const busy = state.status === 'uploading' || state.status === 'paused';
  useBusyReason('an upload', busy);
  const uploading = state.status === 'uploading';
  useEffect(() => onUploadingChange?.(uploading), [uploading, onUploadingChange]);
  const paused = state.status === 'paused' ? fileNameOf(archivePath) || archivePath : null;
  useEffect(() => onPausedChange?.(paused), [paused, onPausedChange]);

  return (
    <Paper variant="outlined" sx={{ p: 2 }} data-testid="archive-upload-panel">
      <Typography variant="h6" component="h3" sx={{ mb: 1.5 }}>
        Upload to Cloud Storage
      </Typography>
      <Stack spacing={2}>
        {state.status === 'idle' && state.refused.length > 0 && (
          <RefusedUploadList
            refused={state.refused}
            onUploadAgain={uploadAgain}
            onDismiss={(id) => manager.dismissRefused(id)}
          />
        )}
        {state.status === 'idle' && thisSession.length > 0 && (
          <Box>
            <Typography variant="body2" sx={{ mb: 0.5 }}>
              Uploads paused in this session:
            </Typography>
            <PendingUploadList
              states={thisSession}
              onResume={(s) => void manager.resumePendingUpload(s)}
              onDiscard={(id) => manager.clearPendingUpload(id)}
            />
          </Box>
        )}
        {state.status === 'idle' && earlier.length > 0 && (
          <Box>
            <Typography variant="body2" sx={{ mb: 0.5 }}>
              Pending uploads from previous sessions:
            </Typography>
            <PendingUploadList
              states={earlier}
              onResume={(s) => void manager.resumePendingUpload(s)}
              onDiscard={(id) => manager.clearPendingUpload(id)}
            />
          </Box>
        )}
        {state.status === 'idle' && (
          <>
            <Typography variant="body2">
              {selectedClient
                ? `Upload the archive to ${selectedClient}'s cloud storage.`
                : 'Upload the archive to your organisation’s cloud storage.'}
            </Typography>
            <UploadFolderPicker dataSets={dataSets} value={folderId} onChange={setFolderId} />
            <Box>
              <Button variant="contained" onClick={start} data-testid="upload-archive">
                Upload Archive to S3
              </Button>
            </Box>
          </>
        )}
        <UploadRunView state={state} manager={manager} place="panel" onRetry={retry} />
      </Stack>
    </Paper>
  );
}
