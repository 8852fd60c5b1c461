// The export dialog's summary of what will run.

import { Paper, Stack, Typography } from '@mui/material';
import type { ReactNode } from 'react';

// What the summary says of the ticked sources' pseudonymisation (never "Enabled" when no column is).
const PSEUDONYMISATION = {
  configured: 'Enabled',
  detected: 'Enabled for the identifiers detected on export',
  none: 'None (no column is pseudonymised)',
};

const row = (label: string, value: ReactNode) => (
  <Stack direction="row" spacing={1} sx={{ justifyContent: 'space-between' }}>
    <Typography variant="body2" color="text.secondary">
      {label}
    </Typography>
    <Typography variant="body2" component="div" sx={{ textAlign: 'right' }}>
      {value}
    </Typography>
  </Stack>
);

export function ExportConfigurationSummary({
  chosen,
  total,
  pseudonymises,
}: {
  chosen: number;
  total: number;
  pseudonymises: keyof typeof PSEUDONYMISATION;
}) {
  return (
    <Paper variant="outlined" sx={{ p: 2 }}>
      <Typography variant="subtitle2" sx={{ mb: 1 }}>
        Export Configuration
      </Typography>
      <Stack spacing={0.5}>
        {row('Sources to export:', `${chosen} of ${total}`)}
        {row('Method:', 'Streaming (Memory Efficient)')}
        {row('Include headers:', 'Yes')}
        {row('Pseudonymization:', PSEUDONYMISATION[pseudonymises])}
        {row(
          'Encryption:',
          pseudonymises !== 'none' ? '🔐 Auto-enabled (AWS KMS)' : 'Not Required (no pseudonymization)',
        )}
      </Stack>
    </Paper>
  );
}
