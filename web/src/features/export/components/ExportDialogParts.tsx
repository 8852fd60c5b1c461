// The export dialog's presentational parts: the summary of what will run, the format choice, the
// progress of the run, and the outcome with its output folder.

import { Alert, Box, FormControlLabel, LinearProgress, Link, Paper, Radio, RadioGroup, Stack, Tooltip, Typography } from '@mui/material';
import type { ReactNode, Ref } from 'react';
import type { ExportFormat } from '../../../lib/model/exportNaming';
import { formatCount } from '../../../lib/text/numbers';
import type { ShownProgress } from '../hooks/useExportRun';

// What the summary says of the ticked sources' pseudonymisation (never "Enabled" when no column is).
const PSEUDONYMISATION = { configured: 'Enabled', detected: 'Enabled for the identifiers detected on export', none: 'None (no column is pseudonymised)' };

export const focusRing = { '&:focus': { outline: '3px solid', outlineColor: 'primary.main', outlineOffset: 2 } };

const row = (label: string, value: ReactNode) => (
  <Stack direction="row" spacing={1} sx={{ justifyContent: 'space-between' }}>
    <Typography variant="body2" color="text.secondary">{label}</Typography>
    <Typography variant="body2" component="div" sx={{ textAlign: 'right' }}>{value}</Typography>
  </Stack>
);

export function ExportConfigurationSummary({ chosen, total, pseudonymises }: { chosen: number; total: number; pseudonymises: keyof typeof PSEUDONYMISATION }) {
  return (
    <Paper variant="outlined" sx={{ p: 2 }}>
      <Typography variant="subtitle2" sx={{ mb: 1 }}>Export Configuration</Typography>
      <Stack spacing={0.5}>
        {row('Sources to export:', `${chosen} of ${total}`)}
        {row('Method:', 'Streaming (Memory Efficient)')}
        {row('Include headers:', 'Yes')}
        {row('Pseudonymization:', PSEUDONYMISATION[pseudonymises])}
        {row('Encryption:', pseudonymises !== 'none' ? '🔐 Auto-enabled (AWS KMS)' : 'Not Required (no pseudonymization)')}
      </Stack>
    </Paper>
  );
}

const isFormat = (v: string): v is ExportFormat => v === 'ndjson' || v === 'csv';

export function ExportFormatChoice({ format, onFormat, disabled }: { format: ExportFormat; onFormat: (f: ExportFormat) => void; disabled: boolean }) {
  return (
    <Box>
      <Typography variant="subtitle2">Export Format</Typography>
      <RadioGroup row value={format} onChange={(e) => isFormat(e.target.value) && onFormat(e.target.value)}>
        <FormControlLabel value="ndjson" disabled={disabled} control={<Radio size="small" />} label="NDJSON (Newline Delimited JSON)" data-testid="format-ndjson" />
        <FormControlLabel value="csv" disabled={disabled} control={<Radio size="small" />} label="CSV (Comma Separated Values)" data-testid="format-csv" />
      </RadioGroup>
      <Typography variant="caption" color="text.secondary">
        {format === 'ndjson'
          ? 'NDJSON format with nested objects for pseudonymized columns. Best for data pipelines and MongoDB imports.'
          : 'CSV format with separate columns for pseudonymized data (_hash, _encrypted, _anonymized). Best for spreadsheet applications.'}
      </Typography>
      <Typography variant="caption" component="p" color={format === 'csv' ? 'text.secondary' : 'warning.dark'} data-testid="format-decryptable">
        {format === 'csv'
          ? 'CSV exports can be decrypted later with Decrypt Data on the home page.'
          : 'Decrypt Data (on the home page) reads CSV exports only: choose CSV if this export will need decrypting here.'}
      </Typography>
    </Box>
  );
}

export function ExportProgressPanel({ progress, sourceCount, boxRef }: { progress: ShownProgress; sourceCount: number; boxRef: Ref<HTMLDivElement> }) {
  const pct = progress.total ? Math.min(100, Math.round((progress.current / progress.total) * 100)) : 0;
  return (
    <Paper variant="outlined" sx={{ p: 2, ...focusRing }} data-testid="export-progress" ref={boxRef} tabIndex={-1} role="status">
      <Stack direction="row" sx={{ justifyContent: 'space-between' }}>
        <Typography variant="subtitle2">Export Progress</Typography>
        <Typography variant="subtitle2">{pct}%</Typography>
      </Stack>
      <LinearProgress variant="determinate" value={pct} sx={{ my: 1, height: 8, borderRadius: 4 }} />
      <Typography variant="body2">{progress.status} ({formatCount(progress.current)}/{formatCount(progress.total)})</Typography>
      {progress.source && (
        <Typography variant="caption" color="text.secondary">
          Exporting: {progress.source.name} ({progress.source.type.toUpperCase()}) - Source {progress.source.index} of {sourceCount}
        </Typography>
      )}
    </Paper>
  );
}

export function ExportResultAlert({ result, outputFolder, onOpenFolder, boxRef }: { result: { text: string; severity: 'success' | 'warning' }; outputFolder: string; onOpenFolder: () => void; boxRef: Ref<HTMLDivElement> }) {
  return (
    <Alert severity={result.severity} data-testid="export-result" ref={boxRef} tabIndex={-1} sx={focusRing}>
      <Typography sx={{ fontWeight: 600 }}>Export Result</Typography>
      <Typography variant="body2" component="pre" sx={{ whiteSpace: 'pre-wrap', fontFamily: 'inherit', m: 0, overflowWrap: 'anywhere' }}>{result.text}</Typography>
      {outputFolder && (
        <Typography variant="body2" sx={{ mt: 1, overflowWrap: 'anywhere' }}>
          Output folder:{' '}
          <Tooltip title="Click to open folder in file manager">
            <Link component="button" onClick={onOpenFolder} sx={{ verticalAlign: 'baseline' }}>{outputFolder}</Link>
          </Tooltip>
        </Typography>
      )}
    </Alert>
  );
}

export function ExportErrorAlert({ error, boxRef }: { error: string; boxRef: Ref<HTMLDivElement> | undefined }) {
  return (
    <Alert severity="error" data-testid="export-error" ref={boxRef} tabIndex={-1} sx={focusRing}>
      <Typography sx={{ fontWeight: 600 }}>Export Error</Typography>
      <Typography variant="body2" component="pre" sx={{ whiteSpace: 'pre-wrap', fontFamily: 'inherit', m: 0, overflowWrap: 'anywhere' }}>{error}</Typography>
    </Alert>
  );
}

export function StreamingBenefits() {
  return (
    <Box>
      <Typography variant="subtitle2">Streaming Export Benefits:</Typography>
      <Typography variant="caption" color="text.secondary" component="ul" sx={{ m: 0, pl: 2.5 }}>
        <li>Memory efficient - processes data in small chunks</li>
        <li>Better progress tracking</li>
        <li>No timeout issues on large files</li>
        <li>Supports files larger than available RAM</li>
      </Typography>
    </Box>
  );
}
