// The decrypt page's presentational parts: its cards, the list of chosen files, the column
// choice, the progress of a batch and its result per file.

import CloseIcon from '@mui/icons-material/Close';
import { Box, Button, Checkbox, FormControlLabel, IconButton, LinearProgress, List, ListItem, ListItemText, Paper, Stack, Typography } from '@mui/material';
import type { ReactNode } from 'react';
import { fileNameOf } from '../../../lib/model/exportNaming';
import { formatCount } from '../../../lib/text/numbers';
import type { DecryptProgress } from '../api/decryptCommands';
import { decryptedPath, fileFailureText, progressOutcome, unchangedText, type DecryptBatchResult } from '../utils/decrypt';

export const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);

export function DecryptCard({ title, children, testId }: { title: string; children: ReactNode; testId?: string }) {
  return (
    <Paper variant="outlined" sx={{ p: { xs: 2, md: 2.5 } }} data-testid={testId}>
      <Typography variant="h6" component="h2" sx={{ mb: 1.5 }}>{title}</Typography>
      {children}
    </Paper>
  );
}

export function ChosenFiles({ files, disabled, onRemove }: { files: string[]; disabled: boolean; onRemove: (path: string) => void }) {
  return (
    <List dense disablePadding>
      {files.map((f) => (
        <ListItem key={f} divider secondaryAction={
          <IconButton size="small" aria-label={`Remove ${f}`} disabled={disabled} onClick={() => onRemove(f)}>
            <CloseIcon fontSize="small" />
          </IconButton>
        }>
          <ListItemText primary={fileNameOf(f)} secondary={f} slotProps={{ secondary: { sx: { overflowWrap: 'anywhere' } } }} />
        </ListItem>
      ))}
    </List>
  );
}

export interface ColumnChoice {
  name: string;
  selected: boolean;
}

export function ColumnPicker({ columns, fileCount, disabled, onChange }: { columns: ColumnChoice[]; fileCount: number; disabled: boolean; onChange: (columns: ColumnChoice[]) => void }) {
  const selectedCount = columns.filter((c) => c.selected).length;
  const allSelected = columns.length > 0 && selectedCount === columns.length;
  return (
    <DecryptCard title={`Select Columns to Decrypt (${selectedCount} of ${columns.length} selected)`} testId="decrypt-column-card">
      <Stack spacing={1}>
        <Stack direction="row" sx={{ justifyContent: 'space-between', alignItems: 'center', gap: 1, flexWrap: 'wrap' }}>
          <Typography variant="body2" color="text.secondary" sx={{ flex: '1 1 300px' }}>
            Unique columns across all {fileCount} selected {plural(fileCount, 'file', 'files')}. A selected column is decrypted in every file that contains it.
          </Typography>
          <Button size="small" disabled={disabled} onClick={() => onChange(columns.map((c) => ({ ...c, selected: !allSelected })))}>
            {allSelected ? 'Deselect All' : 'Select All'}
          </Button>
        </Stack>
        <Box sx={{ display: 'grid', gridTemplateColumns: { xs: '1fr', sm: '1fr 1fr', md: '1fr 1fr 1fr' } }} data-testid="decrypt-columns">
          {columns.map((c) => (
            <FormControlLabel key={c.name} sx={{ minWidth: 0 }}
              control={<Checkbox size="small" checked={c.selected} disabled={disabled} onChange={() => onChange(columns.map((x) => (x.name === c.name ? { ...x, selected: !x.selected } : x)))} />}
              label={<Typography variant="body2" sx={{ overflowWrap: 'anywhere' }}>{c.name}</Typography>}
            />
          ))}
        </Box>
      </Stack>
    </DecryptCard>
  );
}

export function DecryptProgressCard({ progress, result }: { progress: DecryptProgress; result: DecryptBatchResult | null }) {
  const outcome = progressOutcome(result);
  return (
    <DecryptCard title="Decryption Progress">
      <Stack spacing={0.75} data-testid="decrypt-progress">
        {(progress.total_files ?? 0) > 1 && <Typography variant="body2">File {progress.current_file} of {progress.total_files}</Typography>}
        {outcome.failed ? (
          <Typography variant="body2" color="error" sx={{ fontWeight: 600 }}>{outcome.text}</Typography>
        ) : (
          <Stack direction="row" sx={{ justifyContent: 'space-between' }}>
            <Typography variant="body2">{progress.status}</Typography>
            <Typography variant="body2">{(progress.percentage || 0).toFixed(1)}%</Typography>
          </Stack>
        )}
        <LinearProgress variant="determinate" color={outcome.failed ? 'error' : 'primary'} value={Math.min(100, Math.max(0, progress.percentage || 0))} sx={{ height: 8, borderRadius: 4 }} />
        <Typography variant="caption" color="text.secondary">Row {formatCount(progress.current_row)} of {formatCount(progress.total_rows)}</Typography>
      </Stack>
    </DecryptCard>
  );
}

export function DecryptResultCard({ result, folder }: { result: DecryptBatchResult; folder: string }) {
  return (
    <DecryptCard title="Result">
      <Stack spacing={1} data-testid="decrypt-result">
        <Typography sx={{ fontWeight: 600 }}>
          {result.success ? '✓' : '⚠'} Decrypted {formatCount(result.total_rows_processed)} rows across {result.succeeded_files} of {result.total_files} {plural(result.total_files, 'file', 'files')}
        </Typography>
        {result.files.map((f) => (
          <Box key={f.input_file_path} sx={{ pl: 1, borderLeft: 3, borderColor: f.success ? 'success.main' : 'error.main' }}>
            <Typography variant="body2" sx={{ fontWeight: 600 }}>
              {fileNameOf(f.input_file_path)} — {f.success ? `${formatCount(f.total_rows_processed)} rows` : 'Failed'}
            </Typography>
            <Typography variant="caption" component="p" color={f.success ? 'text.secondary' : 'error'} sx={{ overflowWrap: 'anywhere' }}>
              {f.success ? `Decrypted file: ${f.output_file_path || decryptedPath(f.input_file_path, folder)}` : fileFailureText(f)}
            </Typography>
            {(f.unchanged_columns ?? []).length > 0 && (
              <Typography variant="caption" component="p" color="text.secondary" sx={{ overflowWrap: 'anywhere' }} data-testid="decrypt-unchanged">
                {unchangedText(f.unchanged_columns)}
              </Typography>
            )}
          </Box>
        ))}
      </Stack>
    </DecryptCard>
  );
}
