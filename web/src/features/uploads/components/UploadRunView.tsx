// The running upload and how it ended, as the Cloud Uploads page and the export dialog's upload
// panel both show it: its progress with Pause, Resume and Cancel, "Preparing upload..." with Cancel
// until the first progress arrives, and the box of its outcome (a failure in words, with
// what to do and the program's own text under "Details"). The two places word the outcome each in
// its own way (`OUTCOME_WORDS`) and set its headings under their own; the panel also offers a
// failed upload's retry.

import { Alert, Box, Button, CircularProgress, Stack, Typography } from '@mui/material';
import type { UploadController, UploadState } from '../api/uploadController';
import { formatBytes, uploadFailureWords } from '../utils/uploadText';
import { UploadProgressCard } from './UploadProgressCard';

export type UploadPlace = 'page' | 'panel';

const OUTCOME_WORDS: Record<UploadPlace, { completed: string; size: string; heading: 'h2' | 'h4' }> = {
  page: { completed: 'Upload completed', size: 'Size: ', heading: 'h2' },
  panel: { completed: 'Upload completed successfully', size: 'Total uploaded: ', heading: 'h4' },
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
  const failure = state.status === 'failed' && state.error ? uploadFailureWords(state.error) : null;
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
          headingLevel={words.heading}
        />
      )}
      {state.status === 'uploading' && !state.progress && (
        <Stack
          direction="row"
          spacing={1.5}
          sx={{ alignItems: 'center', flexWrap: 'wrap' }}
          data-testid="upload-preparing"
        >
          <CircularProgress size={20} aria-hidden />
          <Typography variant="body2" sx={{ flexGrow: 1 }}>
            Preparing upload...
          </Typography>
          <Button
            variant="outlined"
            size="small"
            color="error"
            onClick={() => void manager.abortUpload()}
            data-testid="upload-preparing-cancel"
          >
            Cancel
          </Button>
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
              <Button color="inherit" size="small" sx={{ whiteSpace: 'nowrap' }} onClick={onRetry}>
                Retry Upload
              </Button>
            )
          }
        >
          <Typography sx={{ fontWeight: 600 }}>Upload failed</Typography>
          {failure && (
            <Typography variant="body2" sx={{ overflowWrap: 'anywhere' }} data-testid="upload-failed-reason">
              {failure.words}
            </Typography>
          )}
          {failure?.advice && (
            <Typography variant="body2" sx={{ overflowWrap: 'anywhere', mt: 0.5 }} data-testid="upload-failed-advice">
              {failure.advice}
            </Typography>
          )}
          {failure?.detail && (
            <Box component="details" sx={{ mt: 0.5 }}>
              <Typography component="summary" variant="body2" sx={{ cursor: 'pointer' }}>
                Details
              </Typography>
              <Typography variant="body2" sx={{ overflowWrap: 'anywhere', fontFamily: 'monospace' }}>
                {failure.detail}
              </Typography>
            </Box>
          )}
        </Alert>
      )}
    </>
  );
}
