// Paused uploads that cannot be resumed, each with why, the offer to upload its archive anew and
// a way to put the notice away.

import { Alert, Button, Stack, Typography } from '@mui/material';
import { fileNameOf } from '../../../lib/model/exportNaming';
import type { RefusedUpload } from '../utils/pendingUploads';

export function RefusedUploadList({
  refused,
  onUploadAgain,
  onDismiss,
}: {
  refused: RefusedUpload[];
  onUploadAgain: (r: RefusedUpload) => void;
  onDismiss: (uploadId: string) => void;
}) {
  return (
    <Stack spacing={1} data-testid="refused-uploads">
      {refused.map((r) => (
        <Alert
          key={r.upload_id}
          severity="warning"
          action={
            <Stack direction="row" spacing={1}>
              {r.archive_path && (
                <Button color="inherit" size="small" sx={{ whiteSpace: 'nowrap' }} onClick={() => onUploadAgain(r)}>
                  Upload again
                </Button>
              )}
              <Button color="inherit" size="small" onClick={() => onDismiss(r.upload_id)}>
                Dismiss
              </Button>
            </Stack>
          }
        >
          <Typography sx={{ fontWeight: 600, overflowWrap: 'anywhere' }}>
            {fileNameOf(r.archive_path) || 'A paused upload'}
          </Typography>
          <Typography variant="body2" sx={{ overflowWrap: 'anywhere' }}>
            {r.message}
          </Typography>
        </Alert>
      ))}
    </Stack>
  );
}
