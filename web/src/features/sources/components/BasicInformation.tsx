// A source's name and active fields.

import { Checkbox, FormControlLabel, Stack, TextField } from '@mui/material';
import { SourceSection } from './SourceSection';

export function BasicInformation({
  name,
  isActive,
  onName,
  onActive,
}: {
  name: string;
  isActive: boolean;
  onName: (v: string) => void;
  onActive: (v: boolean) => void;
}) {
  return (
    <SourceSection title="Basic Information">
      <Stack spacing={2}>
        <TextField
          label="Data Source Name *"
          value={name}
          onChange={(e) => onName(e.target.value)}
          fullWidth
          slotProps={{ htmlInput: { 'data-testid': 'source-name' } }}
        />
        <FormControlLabel
          control={<Checkbox checked={isActive} onChange={(e) => onActive(e.target.checked)} />}
          label="Active"
        />
      </Stack>
    </SourceSection>
  );
}
