// One error box (title, optional details line) and one success box per page: showing one clears
// the other; an error is logged at level error and a success at level info. A new message is
// brought into sight, also when the boxes sit at the foot of a long page.

import { Alert, AlertTitle, Stack } from '@mui/material';
import { useCallback, useEffect, useRef, useState } from 'react';
import { logger } from '../lib/telemetry/logger';

export interface StatusError {
  message: string;
  details?: string;
}

export function useStatusMessages() {
  const [error, setError] = useState<StatusError | null>(null);
  const [success, setSuccess] = useState<string | null>(null);
  const showError = useCallback((message: string, details?: string) => {
    logger.error(message, details ?? '');
    setSuccess(null);
    setError({ message, details });
  }, []);
  const showSuccess = useCallback((message: string) => {
    logger.info(message);
    setError(null);
    setSuccess(message);
  }, []);
  const clear = useCallback(() => {
    setError(null);
    setSuccess(null);
  }, []);
  return { error, success, showError, showSuccess, clear, dismissError: () => setError(null), dismissSuccess: () => setSuccess(null) };
}

export function StatusMessageBoxes({ messages }: { messages: ReturnType<typeof useStatusMessages> }) {
  const { error, success } = messages;
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (error || success) box.current?.scrollIntoView?.({ block: 'nearest' });
  }, [error, success]);
  if (!error && !success) return null;
  const close = { closeButton: { 'aria-label': 'Dismiss' } };
  return (
    <Stack spacing={1} ref={box}>
      {error && (
        <Alert severity="error" onClose={messages.dismissError} slotProps={close} data-testid="status-error">
          <AlertTitle>{error.message}</AlertTitle>
          {error.details}
        </Alert>
      )}
      {success && (
        <Alert severity="success" onClose={messages.dismissSuccess} slotProps={close} data-testid="status-success">
          {success}
        </Alert>
      )}
    </Stack>
  );
}
