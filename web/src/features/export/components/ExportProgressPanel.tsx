// The export dialog's progress of the run.

import { LinearProgress, Paper, Stack, Typography } from '@mui/material';
import type { Ref } from 'react';
import { formatCount } from '../../../lib/text/numbers';
import type { ShownProgress } from '../hooks/useExportRun';
import { focusRing } from '../utils/focusRing';

export function ExportProgressPanel({
  progress,
  sourceCount,
  boxRef,
}: {
  progress: ShownProgress;
  sourceCount: number;
  boxRef: Ref<HTMLDivElement>;
}) {
  const pct = progress.total ? Math.min(100, Math.round((progress.current / progress.total) * 100)) : 0;
  return (
    <Paper
      variant="outlined"
      sx={{ p: 2, ...focusRing }}
      data-testid="export-progress"
      ref={boxRef}
      tabIndex={-1}
      role="status"
    >
      <Stack direction="row" sx={{ justifyContent: 'space-between' }}>
        <Typography variant="subtitle2">Export Progress</Typography>
        <Typography variant="subtitle2">{pct}%</Typography>
      </Stack>
      <LinearProgress
        aria-label="Export progress"
        variant="determinate"
        value={pct}
        sx={{ my: 1, height: 8, borderRadius: 4 }}
      />
      <Typography variant="body2">
        {progress.status} ({formatCount(progress.current)}/{formatCount(progress.total)})
      </Typography>
      {progress.source && (
        <Typography variant="caption" color="text.secondary">
          Exporting: {progress.source.name} ({progress.source.type.toUpperCase()}) - Source {progress.source.index} of{' '}
          {sourceCount}
        </Typography>
      )}
    </Paper>
  );
}
