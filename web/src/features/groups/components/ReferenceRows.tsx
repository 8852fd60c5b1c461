// The reference source's first rows below the group's mapping: each column's name and type, then
// its values. A source may have thousands of columns: only those in view of the table's box are
// laid out, and the room of the others is kept, so its scroll bar is as if all were there.

import { Box, Typography } from '@mui/material';
import { useState } from 'react';
import { listWindow } from '../../../lib/layout/windowing';

const COLUMN_WIDTH = 200;
const COLUMN_OVERSCAN = 2;
const columnSize = () => COLUMN_WIDTH;
const cellText = (v: unknown) =>
  v === null || v === undefined ? '' : typeof v === 'object' ? JSON.stringify(v) : String(v);

const cellSx = {
  px: 1.5,
  py: 1,
  whiteSpace: 'nowrap',
  overflow: 'hidden',
  textOverflow: 'ellipsis',
  borderBottom: 1,
  borderColor: 'divider',
} as const;

export function ReferenceRows({
  name,
  columns,
  rows,
}: {
  name: string;
  columns: { name: string; type: string }[];
  rows: Record<string, unknown>[];
}) {
  const [left, setLeft] = useState(0);
  const [width, setWidth] = useState(1200);
  const shown = listWindow(columns.length, columnSize, left, width, COLUMN_OVERSCAN);
  const inView = columns.slice(shown.first, shown.last);
  // The columns left of those in view are one empty track; those right of them are left out.
  const grid = [`${shown.first * COLUMN_WIDTH}px`, ...inView.map(() => `${COLUMN_WIDTH}px`)].join(' ');
  const line = { display: 'grid', gridTemplateColumns: grid, width: columns.length * COLUMN_WIDTH };
  const place = (k: number) => (k === 0 ? { gridColumnStart: 2 } : {});
  return (
    <Box
      role="table"
      aria-label={`Preview of ${name}`}
      aria-rowcount={rows.length + 1}
      aria-colcount={columns.length}
      tabIndex={0}
      ref={(el: HTMLDivElement | null) => {
        if (el && el.clientWidth && el.clientWidth !== width) setWidth(el.clientWidth);
      }}
      onScroll={(e) => setLeft(e.currentTarget.scrollLeft)}
      sx={{
        border: 1,
        borderColor: 'divider',
        borderRadius: 2,
        maxHeight: 380,
        overflow: 'auto',
        '&:focus-visible': { outline: '2px solid', outlineColor: 'primary.main' },
      }}
      data-testid="reference-preview"
    >
      <Box role="row" aria-rowindex={1} sx={{ ...line, position: 'sticky', top: 0, zIndex: 1, bgcolor: '#f8fafc' }}>
        {inView.map((c, k) => (
          <Box
            key={c.name}
            role="columnheader"
            aria-colindex={shown.first + k + 1}
            sx={{ ...cellSx, ...place(k), fontWeight: 700 }}
          >
            {c.name}
            <Typography component="div" variant="caption" color="text.secondary">
              {c.type}
            </Typography>
          </Box>
        ))}
      </Box>
      {rows.map((row, i) => (
        <Box key={i} role="row" aria-rowindex={i + 2} sx={line}>
          {inView.map((c, k) => (
            <Box key={c.name} role="cell" aria-colindex={shown.first + k + 1} sx={{ ...cellSx, ...place(k) }}>
              {cellText(row[c.name])}
            </Box>
          ))}
        </Box>
      ))}
    </Box>
  );
}
