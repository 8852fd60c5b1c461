// The result of a decryption batch, per file: the rows decrypted and where they went, or the error;
// and which columns were decrypted, under the names they were exported under.

import { Box, Stack, Typography } from '@mui/material';
import { fileNameOf } from '../../../lib/model/exportNaming';
import { formatCount } from '../../../lib/text/numbers';
import { plural } from '../../../lib/text/plural';
import {
  decryptedColumnsText,
  decryptedPath,
  fileFailureText,
  unchangedText,
  type DecryptBatchResult,
} from '../utils/decrypt';
import { DecryptCard } from './DecryptCard';

export function DecryptResultCard({
  result,
  folder,
  columns,
}: {
  result: DecryptBatchResult;
  folder: string;
  columns: string[];
}) {
  return (
    <DecryptCard title="Result">
      <Stack spacing={1} data-testid="decrypt-result">
        <Typography sx={{ fontWeight: 600 }}>
          {result.success ? '✓' : '⚠'} Decrypted {formatCount(result.total_rows_processed)} rows across{' '}
          {result.succeeded_files} of {result.total_files} {plural(result.total_files, 'file', 'files')}
        </Typography>
        {result.succeeded_files > 0 && columns.length > 0 && (
          <Typography variant="body2" color="text.secondary" data-testid="decrypted-columns">
            {decryptedColumnsText(columns)}
          </Typography>
        )}
        {result.files.map((f) => (
          <Box
            key={f.input_file_path}
            sx={{ pl: 1, borderLeft: 3, borderColor: f.success ? 'success.main' : 'error.main' }}
          >
            <Typography variant="body2" sx={{ fontWeight: 600 }}>
              {fileNameOf(f.input_file_path)} — {f.success ? `${formatCount(f.total_rows_processed)} rows` : 'Failed'}
            </Typography>
            <Typography
              variant="caption"
              component="p"
              color={f.success ? 'text.secondary' : 'error'}
              sx={{ overflowWrap: 'anywhere' }}
            >
              {f.success
                ? `Decrypted file: ${f.output_file_path || decryptedPath(f.input_file_path, folder)}`
                : fileFailureText(f)}
            </Typography>
            {(f.unchanged_columns ?? []).length > 0 && (
              <Typography
                variant="caption"
                component="p"
                color="text.secondary"
                sx={{ overflowWrap: 'anywhere' }}
                data-testid="decrypt-unchanged"
              >
                {unchangedText(f.unchanged_columns)}
              </Typography>
            )}
          </Box>
        ))}
      </Stack>
    </DecryptCard>
  );
}
