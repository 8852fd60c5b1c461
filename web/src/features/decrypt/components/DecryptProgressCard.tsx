// The progress of a decryption batch: the file, the status and the rows done.

import { LinearProgress, Stack, Typography } from '@mui/material';
import { formatCount } from '../../../lib/text/numbers';
import type { DecryptProgress } from '../api/decryptCommands';
import { progressOutcome, type DecryptBatchResult } from '../utils/decrypt';
import { DecryptCard } from './DecryptCard';

export function DecryptProgressCard({
  progress,
  result,
}: {
  progress: DecryptProgress;
  result: DecryptBatchResult | null;
}) {
  const outcome = progressOutcome(result);
  return (
    <DecryptCard title="Decryption Progress">
      <Stack spacing={0.75} data-testid="decrypt-progress">
        {(progress.total_files ?? 0) > 1 && (
          <Typography variant="body2">
            File {progress.current_file} of {progress.total_files}
          </Typography>
        )}
        {outcome.failed ? (
          <Typography variant="body2" color="error" sx={{ fontWeight: 600 }}>
            {outcome.text}
          </Typography>
        ) : (
          <Stack direction="row" sx={{ justifyContent: 'space-between' }}>
            <Typography variant="body2">{progress.status}</Typography>
            <Typography variant="body2">{(progress.percentage || 0).toFixed(1)}%</Typography>
          </Stack>
        )}
        <LinearProgress
          aria-label="Decryption progress"
          variant="determinate"
          color={outcome.failed ? 'error' : 'primary'}
          value={Math.min(100, Math.max(0, progress.percentage || 0))}
          sx={{ height: 8, borderRadius: 4 }}
        />
        <Typography variant="caption" color="text.secondary">
          Row {formatCount(progress.current_row)} of {formatCount(progress.total_rows)}
        </Typography>
      </Stack>
    </DecryptCard>
  );
}
