// The decrypt page's one error (with its details) or success message, each dismissible.

import { Alert, AlertTitle } from '@mui/material';
import type { DecryptMessage } from '../hooks/useDecryptMessages';

export function DecryptMessages({
  error,
  success,
  onDismissError,
  onDismissSuccess,
}: {
  error: DecryptMessage | null;
  success: string | null;
  onDismissError: () => void;
  onDismissSuccess: () => void;
}) {
  return (
    <>
      {error && (
        <Alert
          severity="error"
          onClose={onDismissError}
          slotProps={{ closeButton: { 'aria-label': 'Dismiss error' } }}
          data-testid="decrypt-error"
        >
          <AlertTitle>{error.message}</AlertTitle>
          {error.details}
        </Alert>
      )}
      {success && (
        <Alert
          severity="success"
          onClose={onDismissSuccess}
          slotProps={{ closeButton: { 'aria-label': 'Dismiss success message' } }}
          data-testid="decrypt-success"
        >
          {success}
        </Alert>
      )}
    </>
  );
}
