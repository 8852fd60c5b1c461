// One error box (title, optional details line) and one success box per page (their state:
// usePageMessages). A new message is brought into sight, also when the boxes sit at the foot of
// a long page.

import { Alert, AlertTitle, Stack } from '@mui/material';
import { useEffect, useRef } from 'react';
import type { PageMessages } from './hooks/usePageMessages';

export function StatusMessageBoxes({ messages }: { messages: PageMessages }) {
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
          <AlertTitle>{error.title}</AlertTitle>
          {error.detail}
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
