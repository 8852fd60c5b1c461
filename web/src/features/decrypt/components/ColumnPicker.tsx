// The choice of columns to decrypt: the unique columns of the chosen files, all at once or one by
// one. A file may have thousands of columns: they are laid out in rows of as many as fit across,
// and only the rows in view of their box are laid out (see `useListWindow`).

import { Box, Button, Checkbox, FormControlLabel, Stack, Typography, useMediaQuery, useTheme } from '@mui/material';
import { useCallback, useRef } from 'react';
import { useListWindow } from '../../../components/hooks/useListWindow';
import { plural } from '../../../lib/text/plural';
import type { ColumnChoice } from '../utils/decrypt';
import { DecryptCard } from './DecryptCard';

// The size in pixels of a row before it is measured.
const ROW_ESTIMATE = 38;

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
  const theme = useTheme();
  const wide = useMediaQuery(theme.breakpoints.up('md'));
  const medium = useMediaQuery(theme.breakpoints.up('sm'));
  const across = wide ? 3 : medium ? 2 : 1;
  const box = useRef<HTMLDivElement | null>(null);
  const keyOf = useCallback((i: number) => `${across}:${i}`, [across]);
  const { listRef, pieces, onFocus } = useListWindow<HTMLDivElement>({
    count: Math.ceil(columns.length / across),
    keyOf,
    estimate: ROW_ESTIMATE,
    clip: box,
  });
  const toggle = (name: string) =>
    onChange(columns.map((x) => (x.name === name ? { ...x, selected: !x.selected } : x)));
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
        <Box ref={box} sx={{ maxHeight: 420, overflow: 'auto' }} data-testid="decrypt-columns">
          <Box ref={listRef} onFocus={onFocus}>
            {pieces.map((p, k) =>
              'gap' in p ? (
                <Box key={`gap-${k}`} aria-hidden="true" sx={{ height: p.gap }} />
              ) : (
                <Box
                  key={`${across}:${p.item}`}
                  data-list-index={p.item}
                  sx={{ display: 'grid', gridTemplateColumns: `repeat(${across}, minmax(0, 1fr))` }}
                >
                  {columns.slice(p.item * across, (p.item + 1) * across).map((c) => (
                    <FormControlLabel
                      key={c.name}
                      sx={{ minWidth: 0 }}
                      control={
                        <Checkbox
                          size="small"
                          checked={c.selected}
                          disabled={disabled}
                          onChange={() => toggle(c.name)}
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
              ),
            )}
          </Box>
        </Box>
      </Stack>
    </DecryptCard>
  );
}
