// The decrypt page's CSV options: the files' delimiter and whether they have headers.

import { Checkbox, FormControlLabel, MenuItem, Stack, TextField } from '@mui/material';
import { DecryptCard } from './DecryptCard';

const DELIMITERS = [
  { label: 'Comma (,)', value: ',' },
  { label: 'Semicolon (;)', value: ';' },
  { label: 'Tab (\\t)', value: '\t' },
  { label: 'Pipe (|)', value: '|' },
];

export function CsvOptionsCard({
  delimiter,
  onDelimiter,
  hasHeaders,
  onHasHeaders,
  busy,
}: {
  delimiter: string;
  onDelimiter: (d: string) => void;
  hasHeaders: boolean;
  onHasHeaders: (has: boolean) => void;
  busy: boolean;
}) {
  return (
    <DecryptCard title="CSV Options">
      <Stack direction={{ xs: 'column', sm: 'row' }} spacing={2} sx={{ alignItems: { sm: 'center' } }}>
        <TextField
          select
          size="small"
          label="Delimiter"
          value={delimiter}
          disabled={busy}
          onChange={(e) => onDelimiter(e.target.value)}
          sx={{ minWidth: 200 }}
        >
          {DELIMITERS.map((d) => (
            <MenuItem key={d.label} value={d.value}>
              {d.label}
            </MenuItem>
          ))}
        </TextField>
        <FormControlLabel
          control={<Checkbox checked={hasHeaders} disabled={busy} onChange={(e) => onHasHeaders(e.target.checked)} />}
          label="Files have headers"
        />
      </Stack>
    </DecryptCard>
  );
}
