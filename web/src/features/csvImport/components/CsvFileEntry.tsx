// One scanned CSV file of the import page: its rows, columns and table, its delimiter (changeable),
// and its columns with their detected types (laid out in part: a file may have thousands).

import { Box, Chip, Link, MenuItem, Stack, TextField, Typography } from '@mui/material';
import { useCallback, useRef } from 'react';
import { useListWindow } from '../../../components/hooks/useListWindow';
import {
  DELIMITER_CHOICES,
  detectionNote,
  estimatedRowsText,
  typeColour,
  typeCounts,
  type BadgeColour,
  type CsvFileInfo,
} from '../utils/importForm';

const BADGE: Record<BadgeColour, { bg: string; fg: string }> = {
  blue: { bg: '#dbeafe', fg: '#1e40af' },
  green: { bg: '#dcfce7', fg: '#166534' },
  yellow: { bg: '#fef9c3', fg: '#854d0e' },
  purple: { bg: '#f3e8ff', fg: '#6b21a8' },
  red: { bg: '#fee2e2', fg: '#991b1b' },
  grey: { bg: '#f3f4f6', fg: '#374151' },
};

function TypeBadge({ label, type }: { label: string; type: string }) {
  const c = BADGE[typeColour(type)];
  return <Chip size="small" label={label} sx={{ bgcolor: c.bg, color: c.fg, fontWeight: 600 }} />;
}

// Sizes in pixels of a column's line before it is measured, and of the box the list scrolls in.
const LINE_ESTIMATE = 28;

// The file's columns with their detected types, in a box of their own: a file may have thousands
// of columns, so only the lines in view are laid out (see `useListWindow`).
function ColumnList({ columns, fileName }: { columns: CsvFileInfo['columns']; fileName: string }) {
  const box = useRef<HTMLDivElement | null>(null);
  const keyOf = useCallback((i: number) => String(i), []);
  const { listRef, pieces, onFocus } = useListWindow<HTMLUListElement>({
    count: columns.length,
    keyOf,
    estimate: LINE_ESTIMATE,
    clip: box,
  });
  return (
    <Box
      ref={box}
      tabIndex={0}
      role="region"
      aria-label={`Columns of ${fileName}`}
      sx={{
        my: 1,
        maxHeight: 320,
        overflow: 'auto',
        '&:focus-visible': { outline: '2px solid', outlineColor: 'primary.main' },
      }}
      data-testid="csv-file-columns"
    >
      <Box component="ul" ref={listRef} onFocus={onFocus} sx={{ listStyle: 'none', m: 0, p: 0 }}>
        {pieces.map((piece, k) => {
          if ('gap' in piece)
            return <Box component="li" key={`gap-${k}`} aria-hidden="true" sx={{ height: piece.gap }} />;
          const c = columns[piece.item];
          return (
            <Stack
              component="li"
              key={piece.item}
              data-list-index={piece.item}
              direction="row"
              spacing={1}
              sx={{ alignItems: 'center', py: 0.25 }}
            >
              <Typography variant="body2">{c.name}</Typography>
              <TypeBadge label={c.type} type={c.type} />
              {c.nullable && <Chip size="small" label="nullable" variant="outlined" />}
            </Stack>
          );
        })}
      </Box>
    </Box>
  );
}

export function FileEntry(p: {
  file: CsvFileInfo;
  delimiter: string;
  onDelimiter: (d: string) => void;
  details: boolean;
  onToggle: () => void;
}) {
  const f = p.file;
  const note = detectionNote(f);
  return (
    <Box
      sx={{ border: 1, borderColor: f.error ? 'error.main' : 'divider', borderRadius: 1, p: 1.5 }}
      data-testid="csv-file"
      data-problem={f.error ? 'true' : undefined}
    >
      <Typography sx={{ fontWeight: 600 }}>{f.file_name}</Typography>
      <Typography variant="body2" color="text.secondary">
        Rows: {estimatedRowsText(f)} | Columns: {f.columns.length} | Table: {f.table_name}
      </Typography>
      {f.error && (
        <Typography variant="body2" color="error" data-testid="csv-file-error">
          Cannot be imported: {f.error}
        </Typography>
      )}
      <Stack direction="row" spacing={1} sx={{ alignItems: 'center', my: 1 }}>
        <Typography variant="body2">Delimiter:</Typography>
        <TextField
          select
          size="small"
          value={p.delimiter}
          onChange={(e) => p.onDelimiter(e.target.value)}
          slotProps={{ htmlInput: { 'aria-label': `Delimiter of ${f.file_name}` } }}
        >
          {DELIMITER_CHOICES.map(([value, label]) => (
            <MenuItem key={label} value={value}>
              {label}
            </MenuItem>
          ))}
        </TextField>
        {note && (
          <Typography variant="body2" color="text.secondary">
            {note}
          </Typography>
        )}
      </Stack>
      <Typography variant="body2" component="div">
        Columns and Data Types:{' '}
        <Link component="button" onClick={p.onToggle}>
          {p.details ? 'Hide Details' : 'Show Details'}
        </Link>
      </Typography>
      {p.details && <ColumnList columns={f.columns} fileName={f.file_name} />}
      <Stack direction="row" spacing={0.5} sx={{ mt: 1, flexWrap: 'wrap', gap: 0.5 }}>
        {typeCounts(f.columns).map(([type, n]) => (
          <TypeBadge key={type} label={`${n} ${type}`} type={type} />
        ))}
      </Stack>
    </Box>
  );
}
