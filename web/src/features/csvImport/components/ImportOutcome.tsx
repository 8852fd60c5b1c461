// The import page's progress while an import runs and its result afterwards.

import { Alert, AlertTitle, Box, Chip, LinearProgress, Stack, Typography } from '@mui/material';
import { importOutcome, progressPercent, type CsvImportProgress, type CsvImportResult } from '../utils/importForm';
import { Section } from './ImportSection';
import { formatCount } from '../../../lib/text/numbers';

const count = (n: number | null | undefined) => formatCount(n ?? 0);

export function ImportProgressCard({ progress }: { progress: CsvImportProgress }) {
  return (
    <Section title="Import Progress" testId="import-progress">
      <Stack direction="row" sx={{ justifyContent: 'space-between' }}>
        <Typography variant="body2">Current File: {progress.current_file}</Typography>
        <Typography variant="body2">{progressPercent(progress).toFixed(1)}%</Typography>
      </Stack>
      <LinearProgress
        aria-label="Import progress"
        variant="determinate"
        value={progressPercent(progress)}
        sx={{ my: 1, height: 8, borderRadius: 1 }}
      />
      <Typography variant="body2">
        Files: {count(progress.files_processed)} / {count(progress.total_files)} · Loaded: {count(progress.rows_loaded)}{' '}
        · Converted: {count(progress.rows_converted)} · Imported: {count(progress.rows_imported)}
      </Typography>
    </Section>
  );
}

export function ImportResultsCard({ result }: { result: CsvImportResult }) {
  const outcome = importOutcome(result);
  return (
    <Section title="Import Results" testId="import-results">
      <Alert severity={outcome.severity}>
        <AlertTitle>{outcome.title}</AlertTitle>
        {result.message}
      </Alert>
      {result.files_processed > 0 && (
        <Typography variant="body2" sx={{ mt: 1 }}>
          Files Processed: {result.files_processed} · Rows Imported: {result.total_rows_imported} · Tables Created:{' '}
          {result.tables_created.length}
        </Typography>
      )}
      {result.tables_created.length > 0 && (
        <Stack direction="row" spacing={0.5} sx={{ mt: 1, flexWrap: 'wrap', gap: 0.5, alignItems: 'center' }}>
          <Typography variant="body2">Tables Created:</Typography>
          {result.tables_created.map((t) => (
            <Chip key={t} size="small" label={t} />
          ))}
        </Stack>
      )}
      {result.errors.length > 0 && (
        <Box sx={{ mt: 1 }}>
          <Typography variant="body2">Errors:</Typography>
          {result.errors.map((e, i) => (
            <Typography key={i} variant="body2" color="error">
              {e}
            </Typography>
          ))}
        </Box>
      )}
    </Section>
  );
}
