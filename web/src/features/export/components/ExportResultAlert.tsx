// The export dialog's outcome of a run, with its output folder.

import { Alert, Link, Tooltip, Typography } from '@mui/material';
import type { Ref } from 'react';
import { focusRing } from '../utils/focusRing';

export function ExportResultAlert({
  result,
  outputFolder,
  onOpenFolder,
  boxRef,
}: {
  result: { text: string; severity: 'success' | 'warning' };
  outputFolder: string;
  onOpenFolder: () => void;
  boxRef: Ref<HTMLDivElement>;
}) {
  return (
    <Alert severity={result.severity} data-testid="export-result" ref={boxRef} tabIndex={-1} sx={focusRing}>
      <Typography sx={{ fontWeight: 600 }}>Export Result</Typography>
      <Typography
        variant="body2"
        component="pre"
        sx={{ whiteSpace: 'pre-wrap', fontFamily: 'inherit', m: 0, overflowWrap: 'anywhere' }}
      >
        {result.text}
      </Typography>
      {outputFolder && (
        <Typography variant="body2" sx={{ mt: 1, overflowWrap: 'anywhere' }}>
          Output folder:{' '}
          <Tooltip title="Click to open folder in file manager">
            <Link component="button" onClick={onOpenFolder} sx={{ verticalAlign: 'baseline' }}>
              {outputFolder}
            </Link>
          </Tooltip>
        </Typography>
      )}
    </Alert>
  );
}
