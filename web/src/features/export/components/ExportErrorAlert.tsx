// The export dialog's failure of a run.

import { Alert, Typography } from '@mui/material';
import type { Ref } from 'react';
import { focusRing } from '../utils/focusRing';

export function ExportErrorAlert({ error, boxRef }: { error: string; boxRef: Ref<HTMLDivElement> | undefined }) {
  return (
    <Alert severity="error" data-testid="export-error" ref={boxRef} tabIndex={-1} sx={focusRing}>
      <Typography sx={{ fontWeight: 600 }}>Export Error</Typography>
      <Typography
        variant="body2"
        component="pre"
        sx={{ whiteSpace: 'pre-wrap', fontFamily: 'inherit', m: 0, overflowWrap: 'anywhere' }}
      >
        {error}
      </Typography>
    </Alert>
  );
}
