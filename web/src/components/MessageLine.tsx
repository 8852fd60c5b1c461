// The message line of a page: how pages report an outcome or a failure (text only, never an error
// object). Renders nothing without a message.

import { Alert, type AlertColor } from '@mui/material';

export function MessageLine({
  message,
  severity = 'error',
  id,
}: {
  message: string | null;
  severity?: AlertColor;
  id?: string;
}) {
  if (!message) return null;
  return (
    <Alert id={id} severity={severity} role={severity === 'error' ? 'alert' : 'status'} data-testid="message-line">
      {message}
    </Alert>
  );
}
