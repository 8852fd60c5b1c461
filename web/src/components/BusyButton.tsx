// A button that shows a spinner and another label while its work runs.

import { Button, CircularProgress, type ButtonProps } from '@mui/material';

interface BusyButtonProps extends ButtonProps {
  busy: boolean;
  busyLabel: string;
}

export function BusyButton({ busy, busyLabel, children, disabled, ...rest }: BusyButtonProps) {
  return (
    <Button
      {...rest}
      disabled={disabled || busy}
      startIcon={busy ? <CircularProgress size={16} thickness={5} color="inherit" aria-hidden /> : rest.startIcon}
      aria-busy={busy || undefined}
    >
      {busy ? busyLabel : children}
    </Button>
  );
}
