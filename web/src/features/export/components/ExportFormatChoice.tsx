// The export dialog's choice of output format.

import { Box, FormControlLabel, Radio, RadioGroup, Typography } from '@mui/material';
import type { ExportFormat } from '../../../lib/model/exportNaming';

const isFormat = (v: string): v is ExportFormat => v === 'ndjson' || v === 'csv';

export function ExportFormatChoice({
  format,
  onFormat,
  disabled,
}: {
  format: ExportFormat;
  onFormat: (f: ExportFormat) => void;
  disabled: boolean;
}) {
  return (
    <Box>
      <Typography variant="subtitle2">Export Format</Typography>
      <RadioGroup row value={format} onChange={(e) => isFormat(e.target.value) && onFormat(e.target.value)}>
        <FormControlLabel
          value="ndjson"
          disabled={disabled}
          control={<Radio size="small" />}
          label="NDJSON (Newline Delimited JSON)"
          data-testid="format-ndjson"
        />
        <FormControlLabel
          value="csv"
          disabled={disabled}
          control={<Radio size="small" />}
          label="CSV (Comma Separated Values)"
          data-testid="format-csv"
        />
      </RadioGroup>
      <Typography variant="caption" color="text.secondary">
        {format === 'ndjson'
          ? 'NDJSON format with nested objects for pseudonymized columns. Best for data pipelines and MongoDB imports.'
          : 'CSV format with separate columns for pseudonymized data (_hash, _encrypted, _anonymized). Best for spreadsheet applications.'}
      </Typography>
      <Typography
        variant="caption"
        component="p"
        color={format === 'csv' ? 'text.secondary' : 'warning.dark'}
        data-testid="format-decryptable"
      >
        {format === 'csv'
          ? 'CSV exports can be decrypted later with Decrypt Data on the home page.'
          : 'Decrypt Data (on the home page) reads CSV exports only: choose CSV if this export will need decrypting here.'}
      </Typography>
    </Box>
  );
}
