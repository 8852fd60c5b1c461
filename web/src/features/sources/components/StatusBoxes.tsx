// A source editor's error and success boxes.

import { Alert, AlertTitle, IconButton } from '@mui/material';
import { useEffect, useRef } from 'react';
import type { PageMessages } from '../../../components/hooks/usePageMessages';

// The boxes sit above the editor's first card: a new error is brought into view, so that a failure
// of a button further down (Preview Data) is seen where it is said, below the page's sticky header.
// An error whose reason is shown further down (a refused query) brings that reason into view instead.
export function StatusBoxes({ status }: { status: PageMessages }) {
  const errorBox = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!status.error) return;
    const reason = status.error.reveal ? document.getElementById(status.error.reveal) : null;
    (reason ?? errorBox.current)?.scrollIntoView?.({ block: 'nearest' });
  }, [status.error]);
  const close = (onClick: () => void) => (
    <IconButton size="small" aria-label="Dismiss" onClick={onClick}>
      ×
    </IconButton>
  );
  return (
    <>
      {status.error && (
        <Alert
          severity="error"
          action={close(status.dismissError)}
          data-testid="editor-error"
          ref={errorBox}
          sx={{ scrollMarginTop: 96 }}
        >
          <AlertTitle sx={{ mb: status.error.detail ? 0.5 : 0 }}>{status.error.title}</AlertTitle>
          {status.error.detail}
        </Alert>
      )}
      {status.success && (
        <Alert severity="success" action={close(status.dismissSuccess)} data-testid="editor-success">
          {status.success}
        </Alert>
      )}
    </>
  );
}
