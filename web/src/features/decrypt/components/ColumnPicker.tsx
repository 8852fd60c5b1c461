// The choice of columns to decrypt: the unique columns of the chosen files, all at once or one by
// one.

import { Box, Button, Checkbox, FormControlLabel, Stack, Typography } from '@mui/material';
import { plural } from '../../../lib/text/plural';
import type { ColumnChoice } from '../utils/decrypt';
import { DecryptCard } from './DecryptCard';

export function ColumnPicker({
  columns,
  fileCount,
  disabled,
  onChange,
}: {
  columns: ColumnChoice[];
  fileCount: number;
  disabled: boolean;
  onChange: (columns: ColumnChoice[]) => void;
}) {
  const selectedCount = columns.filter((c) => c.selected).length;
  const allSelected = columns.length > 0 && selectedCount === columns.length;
  return (
    <DecryptCard
      title={`Select Columns to Decrypt (${selectedCount} of ${columns.length} selected)`}
      testId="decrypt-column-card"
    >
      <Stack spacing={1}>
        <Stack direction="row" sx={{ justifyContent: 'space-between', alignItems: 'center', gap: 1, flexWrap: 'wrap' }}>
          <Typography variant="body2" color="text.secondary" sx={{ flex: '1 1 300px' }}>
            Unique columns across all {fileCount} selected {plural(fileCount, 'file', 'files')}. A selected column is
            decrypted in every file that contains it.
          </Typography>
          <Button
            size="small"
            disabled={disabled}
            onClick={() => onChange(columns.map((c) => ({ ...c, selected: !allSelected })))}
          >
            {allSelected ? 'Deselect All' : 'Select All'}
          </Button>
        </Stack>
        <Box
          sx={{ display: 'grid', gridTemplateColumns: { xs: '1fr', sm: '1fr 1fr', md: '1fr 1fr 1fr' } }}
          data-testid="decrypt-columns"
        >
          {columns.map((c) => (
            <FormControlLabel
              key={c.name}
              sx={{ minWidth: 0 }}
              control={
                <Checkbox
                  size="small"
                  checked={c.selected}
                  disabled={disabled}
                  onChange={() =>
                    onChange(columns.map((x) => (x.name === c.name ? { ...x, selected: !x.selected } : x)))
                  }
                />
              }
              label={
                <Typography variant="body2" sx={{ overflowWrap: 'anywhere' }}>
                  {c.name}
                </Typography>
              }
            />
          ))}
        </Box>
      </Stack>
    </DecryptCard>
  );
}
