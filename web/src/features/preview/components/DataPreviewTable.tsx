// The preview rows as they will be exported: the imported columns in order, protected cells shown
// generalised or as a token mark, plain cells formatted by their target type; and the line with
// the row total and the "Count rows" action. Only the rows and columns in view are rendered, so a
// preview of many thousands of rows by many thousands of columns scrolls smoothly.

import { Box, Button, Tooltip, Typography } from '@mui/material';
import { useState } from 'react';
import type { ImportColumn } from '../../../lib/model/records';
import { isGeneralisingPattern, previewGeneralisedValue } from '../../columns/utils/cleaningSteps';
import { cellText, type PreviewRow } from '../../columns/utils/columnConfig';
import { sourceDateOrder } from '../../../lib/model/dateDisplay';
import { listWindow } from '../../../lib/layout/windowing';
import { formatCellForType, formatColumnsLeftOut, shownRowsText, type RowTotal } from '../utils/rowTotals';
import type { ExtractionResult } from './extraction';

const PREVIEW_SHOWN = 10;
const ROW_HEIGHT = 52;
const OVERSCAN = 6;
const COLUMN_WIDTH = 180;
const NUMBER_WIDTH = 48;
const COLUMN_OVERSCAN = 2;
const rowSize = () => ROW_HEIGHT;
const columnSize = () => COLUMN_WIDTH;
// Placeholders (a hidden value, an empty cell) stay readable: 4.5:1 against white at least.
const grey = { color: 'text.secondary' };

function Cell({
  column,
  value,
  dates,
}: {
  column: ImportColumn;
  value: unknown;
  dates: ReturnType<typeof sourceDateOrder>;
}) {
  const text = value === null || value === undefined ? '' : cellText(value);
  if (column.shouldPseudonymize || column.shouldAnonymize) {
    if (!isGeneralisingPattern(column.anonPattern)) return <Box sx={grey}>•••</Box>;
    const shown = previewGeneralisedValue(text, column.anonPattern, column.anonOptions);
    return shown ? <Box>{shown}</Box> : <Box sx={grey}>—</Box>;
  }
  const formatted = formatCellForType(text, column.targetType, dates);
  if (column.originalType && column.originalType !== column.targetType)
    return (
      <Box>
        <Box sx={grey}>{formatted}</Box>
        <Box sx={{ fontSize: 11, color: 'text.secondary' }}>Original: {text || '—'}</Box>
      </Box>
    );
  return <Box sx={formatted === '—' ? grey : undefined}>{formatted}</Box>;
}

interface DataPreviewTableProps {
  columnConfigs: ImportColumn[];
  extractionResult: ExtractionResult;
  // How many preview rows to show (the first ten unless told otherwise).
  rowLimit?: number;
}

// The columns laid out in view and the grid that places them, shared by the heading and each row.
interface ColumnsInView {
  columns: ImportColumn[];
  // The index of the first column in view among all the preview's columns.
  first: number;
  grid: string;
  width: number;
}

// The first column in view starts after the row numbers and the empty track of those left of it.
const place = (k: number) => (k === 0 ? { gridColumnStart: 3 } : {});

export function DataPreviewTable({ columnConfigs, extractionResult, rowLimit = PREVIEW_SHOWN }: DataPreviewTableProps) {
  const columns = columnConfigs.filter((c) => c.shouldImport);
  const rows = extractionResult.previewData.slice(0, rowLimit);
  const [scroll, setScroll] = useState({ top: 0, left: 0 });
  const [view, setView] = useState({ height: 480, width: 1200 });
  const { first, last } = listWindow(rows.length, rowSize, scroll.top, view.height, OVERSCAN);
  const shown = listWindow(columns.length, columnSize, scroll.left - NUMBER_WIDTH, view.width, COLUMN_OVERSCAN);
  const inView = columns.slice(shown.first, shown.last);
  const total = extractionResult.rowTotal ?? {
    count: extractionResult.rowCount,
    exact: true,
    counting: false,
    filtered: false,
  };
  const width = NUMBER_WIDTH + columns.length * COLUMN_WIDTH;
  // The columns left of those in view are one empty track; those right of them are left out.
  const grid = [`${NUMBER_WIDTH}px`, `${shown.first * COLUMN_WIDTH}px`, ...inView.map(() => `${COLUMN_WIDTH}px`)].join(
    ' ',
  );
  const layout: ColumnsInView = { columns: inView, first: shown.first, grid, width };
  const daily = columnConfigs.some((c) => c.derived === 'daily');
  const dates = sourceDateOrder(extractionResult.dateFormat);
  return (
    <Box data-testid="data-preview">
      <Typography variant="h6" component="h3" sx={{ mb: 1 }}>
        Data Preview
      </Typography>
      <Box
        role="table"
        aria-rowcount={rows.length + 1}
        aria-colcount={columns.length + 1}
        tabIndex={0}
        ref={(el: HTMLDivElement | null) => {
          if (el && el.clientHeight && (el.clientHeight !== view.height || el.clientWidth !== view.width))
            setView({ height: el.clientHeight, width: el.clientWidth });
        }}
        onScroll={(e) => setScroll({ top: e.currentTarget.scrollTop, left: e.currentTarget.scrollLeft })}
        sx={{
          maxHeight: '60vh',
          overflow: 'auto',
          border: 1,
          borderColor: 'divider',
          borderRadius: 2,
          position: 'relative',
          '&:focus-visible': { outline: '2px solid', outlineColor: 'primary.main' },
        }}
      >
        <HeadingRow layout={layout} />
        <Box sx={{ height: rows.length * ROW_HEIGHT, width, position: 'relative' }}>
          {rows.slice(first, last).map((row, k) => (
            <PreviewLine key={first + k} index={first + k} row={row} layout={layout} dates={dates} />
          ))}
        </Box>
      </Box>
      <RowTotalLine
        shownRows={Math.min(rowLimit, extractionResult.previewData.length)}
        total={total}
        columnsLeftOut={extractionResult.columnsLeftOut}
      />
      {daily && (
        <Typography variant="body2" color="text.secondary" sx={{ mt: 0.5 }}>
          Daily expansion writes one row per day of each stay, so day_start, day_end and day_index are computed per
          exported row and are blank here — this preview shows one row per source row.
        </Typography>
      )}
    </Box>
  );
}

// The sticky heading: each column in view with its type change and its protection mark.
function HeadingRow({ layout }: { layout: ColumnsInView }) {
  return (
    <Box
      role="row"
      aria-rowindex={1}
      sx={{
        display: 'grid',
        gridTemplateColumns: layout.grid,
        width: layout.width,
        position: 'sticky',
        top: 0,
        zIndex: 1,
        bgcolor: '#f8fafc',
        borderBottom: 1,
        borderColor: 'divider',
      }}
    >
      <Box role="columnheader" aria-colindex={1} sx={{ p: 1, color: 'text.secondary', fontSize: 12 }}>
        #
      </Box>
      {layout.columns.map((c, k) => (
        <Box
          role="columnheader"
          key={c.name}
          aria-colindex={layout.first + k + 2}
          sx={{ ...place(k), p: 1, fontWeight: 700, fontSize: 13, overflow: 'hidden' }}
        >
          <Box sx={{ whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }} title={c.name}>
            {c.name}
          </Box>
          <Box sx={{ fontWeight: 400, fontSize: 11, color: 'text.secondary', whiteSpace: 'nowrap' }}>
            {c.originalType} → {c.targetType}
            {c.shouldPseudonymize && (
              <Tooltip title="Pseudonymised — reversible with the dataset key">
                <Box component="span" sx={{ ml: 0.5, color: 'secondary.main', fontWeight: 700 }}>
                  [P]
                </Box>
              </Tooltip>
            )}
            {c.shouldAnonymize && (
              <Tooltip title="Anonymised — irreversible">
                <Box component="span" sx={{ ml: 0.5, color: 'warning.dark', fontWeight: 700 }}>
                  [A]
                </Box>
              </Tooltip>
            )}
          </Box>
        </Box>
      ))}
    </Box>
  );
}

// Preview row `index` (from 0), placed at its height in the table; its cells of the columns in view.
function PreviewLine({
  index,
  row,
  layout,
  dates,
}: {
  index: number;
  row: PreviewRow;
  layout: ColumnsInView;
  dates: ReturnType<typeof sourceDateOrder>;
}) {
  return (
    <Box
      role="row"
      aria-rowindex={index + 2}
      data-testid="preview-row"
      sx={{
        display: 'grid',
        gridTemplateColumns: layout.grid,
        position: 'absolute',
        top: index * ROW_HEIGHT,
        height: ROW_HEIGHT,
        width: layout.width,
        borderBottom: 1,
        borderColor: 'divider',
        fontSize: 13,
        alignItems: 'center',
        '&:hover': { bgcolor: '#f8fafc' },
      }}
    >
      <Box role="cell" aria-colindex={1} sx={{ px: 1, color: 'text.secondary', fontSize: 12 }}>
        {index + 1}
      </Box>
      {layout.columns.map((c, k) => (
        <Box
          role="cell"
          key={c.name}
          aria-colindex={layout.first + k + 2}
          sx={{
            ...place(k),
            px: 1,
            overflow: 'hidden',
            whiteSpace: 'nowrap',
            textOverflow: 'ellipsis',
            '& > div': { overflow: 'hidden', textOverflow: 'ellipsis' },
          }}
        >
          <Cell column={c} value={row[c.name]} dates={dates} />
        </Box>
      ))}
    </Box>
  );
}

// The line under the table: the rows shown of the total and the columns left out, "Count rows"
// while no count is known or running, and the key to the marks.
function RowTotalLine({
  shownRows,
  total,
  columnsLeftOut,
}: {
  shownRows: number;
  total: RowTotal;
  columnsLeftOut: ExtractionResult['columnsLeftOut'];
}) {
  return (
    <Typography variant="body2" color="text.secondary" sx={{ mt: 1 }} data-testid="row-total-line">
      {shownRowsText(shownRows, total)}
      {formatColumnsLeftOut(columnsLeftOut)}
      {total.onCount && (total.count === null || total.count === undefined) && !total.counting && (
        <>
          {' · '}
          <Button size="small" onClick={total.onCount} sx={{ py: 0 }}>
            Count rows
          </Button>
        </>
      )}
      {
        ' • [P] pseudonymised (reversible), [A] anonymised (irreversible) • protected columns show the value that will be exported;'
      }
      <Box component="span" sx={grey}>
        {' ••• '}
      </Box>
      {' marks a token, which cannot be shown before export'}
    </Typography>
  );
}
