// The running upload and how it ended, as the Cloud Uploads page and the export dialog's upload
// panel both show it: its progress with Pause, Resume and Cancel, "Preparing upload..." until the
// first progress arrives, and the box of its outcome. The two places word the outcome each in its
// own way (`OUTCOME_WORDS`); the panel also offers a failed upload's retry.

import { Alert, Button, CircularProgress, Stack, Typography } from '@mui/material';
import type { UploadController, UploadState } from '../api/uploadController';
import { formatBytes } from '../utils/uploadText';
import { UploadProgressCard } from './UploadProgressCard';

export type UploadPlace = 'page' | 'panel';

const OUTCOME_WORDS: Record<UploadPlace, { completed: string; size: string }> = {
  page: { completed: 'Upload completed', size: 'Size: ' },
  panel: { completed: 'Upload completed successfully', size: 'Total uploaded: ' },
};

interface UploadRunViewProps {
  state: UploadState;
  manager: Pick<UploadController, 'pauseUpload' | 'resumeUpload' | 'abortUpload'>;
  place: UploadPlace;
  // Starts the failed upload again ("Retry Upload"); none where it is not offered.
  onRetry?: () => void;
}

export function UploadRunView({ state, manager, place, onRetry }: UploadRunViewProps) {
  const busy = state.status === 'uploading' || state.status === 'paused';
  const words = OUTCOME_WORDS[place];
  return (
    <>
      {busy && state.progress && (
        <UploadProgressCard
          progress={state.progress}
          paused={state.status === 'paused'}
          pausing={state.pausing}
          onPause={() => void manager.pauseUpload()}
          onResume={() => void manager.resumeUpload()}
          onCancel={() => void manager.abortUpload()}
        />
      )}
      {state.status === 'uploading' && !state.progress && (
        <Stack direction="row" spacing={1.5} sx={{ alignItems: 'center' }}>
          <CircularProgress size={20} aria-hidden />
          <Typography variant="body2">Preparing upload...</Typography>
        </Stack>
      )}
      {state.status === 'completed' && state.result && (
        <Alert severity="success" data-testid="upload-completed">
          <Typography sx={{ fontWeight: 600 }}>{words.completed}</Typography>
          <Typography variant="body2" sx={{ overflowWrap: 'anywhere' }}>
            Location: {state.result.location ?? ''}
          </Typography>
          <Typography variant="body2">
            {words.size}
            {formatBytes(state.result.total_bytes_uploaded)}
          </Typography>
        </Alert>
      )}
      {state.status === 'failed' && (
        <Alert
          severity="error"
          data-testid="upload-failed"
          action={
            onRetry && (
              <Button color="inherit" size="small" onClick={onRetry}>
                Retry Upload
              </Button>
            )
          }
        >
          <Typography sx={{ fontWeight: 600 }}>Upload failed</Typography>
          {state.error && (
            <Typography variant="body2" sx={{ overflowWrap: 'anywhere' }}>
              {state.error}
            </Typography>
          )}
        </Alert>
      )}
    </>
  );
}
