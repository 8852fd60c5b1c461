// The progress of a running or paused upload: percentage, bar, sizes, part, speed and remaining
// time, with Pause or Resume and Cancel; after Pause, until the upload has stopped, that it is
// pausing and which part it waits for. Shared by the export dialog's upload panel and the Cloud
// Uploads page.

import { Box, Button, LinearProgress, Stack, Typography } from '@mui/material';
import type { UploadProgress } from '../api/uploadController';
import { formatBytes, formatEta, partsSent } from '../utils/uploadText';

interface UploadProgressCardProps {
  progress: UploadProgress;
  paused: boolean;
  pausing?: boolean;
  onPause: () => void;
  onResume: () => void;
  onCancel: () => void;
  // The heading's level where the card stands: under the page's h1, or under the panel's heading.
  headingLevel: 'h2' | 'h4';
}

export function UploadProgressCard({
  progress: p,
  paused,
  pausing = false,
  onPause,
  onResume,
  onCancel,
  headingLevel,
}: UploadProgressCardProps) {
  const pct = Math.min(100, Math.max(0, p.percentage || 0));
  // Progress arrives after each part, so the part on its way is the one after the last reported.
  const inFlight = Math.min(Math.max(1, p.current_part + 1), Math.max(1, p.total_parts));
  return (
    <Box
      data-testid="upload-progress"
      sx={{
        p: 2,
        borderRadius: 1,
        border: 1,
        borderColor: paused ? 'warning.light' : 'primary.light',
        bgcolor: paused ? 'warning.50' : 'background.paper',
      }}
    >
      <Stack direction="row" sx={{ justifyContent: 'space-between', alignItems: 'baseline', mb: 1 }}>
        <Typography variant="subtitle1" component={headingLevel} sx={{ fontWeight: 600 }}>
          {paused ? 'Upload Paused' : pausing ? 'Pausing...' : 'Uploading...'}
        </Typography>
        <Typography variant="h6" component="span" data-testid="upload-percentage">
          {(p.percentage || 0).toFixed(1)}%
        </Typography>
      </Stack>
      <LinearProgress
        aria-label="Upload progress"
        variant="determinate"
        value={pct}
        color={paused ? 'warning' : 'primary'}
        sx={{ height: 8, borderRadius: 4, mb: 1 }}
      />
      <Stack direction="row" sx={{ justifyContent: 'space-between', flexWrap: 'wrap', gap: 1 }}>
        <Typography variant="body2" color="text.secondary">
          {formatBytes(p.uploaded_bytes)} / {formatBytes(p.total_bytes)}
        </Typography>
        <Typography variant="body2" color="text.secondary">
          Part {partsSent(p)} / {p.total_parts}
        </Typography>
        {!paused && (
          <Typography variant="body2" color="text.secondary">
            {formatBytes(p.speed_bytes_per_sec)}/s · ETA: {formatEta(p.eta_seconds)}
          </Typography>
        )}
      </Stack>
      {pausing && !paused && (
        <Typography variant="body2" sx={{ mt: 1 }} role="status" data-testid="upload-pausing">
          Pausing: part {inFlight} of {p.total_parts} is already on its way and finishes first; no further part is sent.
        </Typography>
      )}
      <Stack direction="row" spacing={1} sx={{ mt: 1.5 }}>
        {paused ? (
          <Button variant="contained" onClick={onResume} data-testid="upload-resume">
            Resume
          </Button>
        ) : (
          <Button variant="outlined" onClick={onPause} disabled={pausing} data-testid="upload-pause">
            {pausing ? 'Pausing...' : 'Pause'}
          </Button>
        )}
        <Button variant="outlined" color="error" onClick={onCancel} data-testid="upload-cancel">
          Cancel
        </Button>
      </Stack>
    </Box>
  );
}
