// The column editor: one row per column with its export, type and protection (pseudonymise or
// anonymise, with a pattern and its main option) and a sample value. A table on wide windows,
// one card per column on narrow ones; either lays out only the columns in view, so a source of
// thousands of columns opens and scrolls at once. Every change goes to `onUpdateColumnConfig` with
// the changed keys only; the editor holds no list of its own.

import {
  Box,
  Checkbox,
  MenuItem,
  Paper,
  Select,
  Stack,
  Table,
  TableBody,
  TableCell,
  TableContainer,
  TableHead,
  TableRow,
  Tooltip,
  Typography,
  useMediaQuery,
  useTheme,
} from '@mui/material';
import { useCallback, useRef, type ReactNode } from 'react';
import { useListWindow } from '../../../components/hooks/useListWindow';
import { COLUMN_TYPES, type ImportColumn } from '../../../lib/model/records';
import { PatternControls, small } from './ProtectionControls';

interface ColumnEditorProps {
  columnConfigs: ImportColumn[];
  sampleRow?: Record<string, unknown> | null;
  onUpdateColumnConfig: (index: number, changes: Partial<ImportColumn>) => void;
}

const cap = (t: string) => t.charAt(0).toUpperCase() + t.slice(1);

function sampleOf(row: Record<string, unknown> | null | undefined, name: string): string | null {
  if (!row || !(name in row) || row[name] === null || row[name] === undefined) return null;
  const v = row[name];
  return typeof v === 'object' ? JSON.stringify(v) : String(v);
}

interface RowParts {
  importBox: ReactNode;
  name: ReactNode;
  original: ReactNode;
  target: ReactNode;
  pseudo: ReactNode;
  anon: ReactNode;
  pattern: ReactNode;
  sample: string;
}

function rowParts(column: ImportColumn, index: number, props: ColumnEditorProps): RowParts {
  const update = (changes: Partial<ImportColumn>) => props.onUpdateColumnConfig(index, changes);
  const off = !column.shouldImport;
  const sample = sampleOf(props.sampleRow, column.name);
  return {
    importBox: (
      <Checkbox
        size="small"
        checked={column.shouldImport}
        onChange={(e) => update({ shouldImport: e.target.checked })}
        slotProps={{ input: { 'aria-label': `Import ${column.name}` } }}
      />
    ),
    name: (
      <Typography sx={{ fontWeight: 600, overflowWrap: 'anywhere' }}>
        {column.name}
        {column.renamed_from && (
          <Tooltip
            title={`Duplicate column name: the source has more than one column called "${column.renamed_from}", so this one was renamed to keep the export unambiguous.`}
          >
            <Box component="span" sx={{ color: 'warning.main', ml: 0.5 }}>
              ⚠
            </Box>
          </Tooltip>
        )}
      </Typography>
    ),
    original: (
      <Typography variant="body2" color="text.secondary">
        {column.originalType}
      </Typography>
    ),
    target: (
      <Select
        {...small}
        disabled={off}
        value={column.targetType}
        onChange={(e) => update({ targetType: e.target.value })}
        inputProps={{ 'aria-label': `Target type of ${column.name}` }}
      >
        {COLUMN_TYPES.map((t) => (
          <MenuItem key={t} value={t}>
            {cap(t)}
          </MenuItem>
        ))}
      </Select>
    ),
    pseudo: (
      <Tooltip title={column.shouldAnonymize ? 'Uncheck Anonymise first to enable Pseudonymize' : ''}>
        <span>
          <Checkbox
            size="small"
            disabled={off || column.shouldAnonymize}
            checked={column.shouldPseudonymize}
            onChange={(e) => update({ shouldPseudonymize: e.target.checked })}
            slotProps={{ input: { 'aria-label': `Pseudonymize ${column.name}` } }}
          />
        </span>
      </Tooltip>
    ),
    anon: (
      <Checkbox
        size="small"
        disabled={off}
        checked={column.shouldAnonymize}
        onChange={(e) =>
          update(e.target.checked ? { shouldAnonymize: true, shouldPseudonymize: false } : { shouldAnonymize: false })
        }
        slotProps={{ input: { 'aria-label': `Anonymise ${column.name}` } }}
      />
    ),
    pattern: off ? (
      <Typography color="text.secondary">—</Typography>
    ) : (
      <PatternControls column={column} sample={sample} update={update} />
    ),
    sample: sample ?? '—',
  };
}

// A column that is not imported is shown dimmed: its texts in the secondary text colour (still
// 7:1 on white; a faded row falls below the contrast text needs) and its controls disabled.
const unimported = { '& .MuiTypography-root, & td': { color: 'text.secondary' } } as const;

// Widths in pixels: the page's own header above the table (with a margin), the table's header
// row, its import box column and the most its name column takes.
const PAGE_HEADER = 96;
const HEAD_ROW = 48;
const CHECKBOX_COLUMN = 76;
const NAME_COLUMN = 220;

// A row whose control has the focus is scrolled wholly into the table's box, below its header
// (the browser brings only the control itself into view).
function keepRowInView(row: HTMLElement) {
  const box = row.closest<HTMLElement>('[data-testid="column-editor"]');
  if (!box) return;
  const r = row.getBoundingClientRect();
  const b = box.getBoundingClientRect();
  const top = b.top + box.clientTop + (box.querySelector('thead')?.getBoundingClientRect().height ?? 0);
  const bottom = b.top + box.clientTop + box.clientHeight;
  if (r.bottom > bottom) box.scrollTop += Math.min(r.bottom - bottom, r.top - top);
  else if (r.top < top) box.scrollTop -= top - r.top;
}

const HEADINGS = [
  'Import',
  'Column Name',
  'Original Type',
  'Target Type',
  'Pseudonymize',
  'Anonymise',
  'Pattern',
  'Sample Data',
];

// Sizes in pixels a row or a card takes before it is measured.
const ROW_ESTIMATE = 56;
const CARD_ESTIMATE = 260;

// The room of the columns not laid out (see `useListWindow`), hidden from assistive technology.
function TableGap({ height }: { height: number }) {
  return (
    <TableRow aria-hidden="true">
      <TableCell colSpan={HEADINGS.length} sx={{ height, p: '0 !important', border: 0 }} />
    </TableRow>
  );
}

function ColumnCard({ column, parts }: { column: ImportColumn; parts: RowParts }) {
  return (
    <Paper variant="outlined" sx={{ p: 2, ...(column.shouldImport ? {} : unimported) }}>
      <Stack direction="row" sx={{ alignItems: 'center', justifyContent: 'space-between' }}>
        {parts.name}
        <Stack direction="row" sx={{ alignItems: 'center' }}>
          <Typography variant="body2">Import</Typography>
          {parts.importBox}
        </Stack>
      </Stack>
      <Box sx={{ display: 'grid', gridTemplateColumns: '130px 1fr', gap: 1, alignItems: 'center', mt: 1 }}>
        <Typography variant="body2" color="text.secondary">
          Original Type
        </Typography>
        {parts.original}
        <Typography variant="body2" color="text.secondary">
          Target Type
        </Typography>
        {parts.target}
        <Typography variant="body2" color="text.secondary">
          Pseudonymize
        </Typography>
        <Box>{parts.pseudo}</Box>
        <Typography variant="body2" color="text.secondary">
          Anonymise
        </Typography>
        <Box>{parts.anon}</Box>
        {(column.shouldPseudonymize || column.shouldAnonymize) && (
          <>
            <Typography variant="body2" color="text.secondary">
              Pattern
            </Typography>
            {parts.pattern}
          </>
        )}
        <Typography variant="body2" color="text.secondary">
          Sample
        </Typography>
        <Typography variant="body2" sx={{ overflowWrap: 'anywhere' }}>
          {parts.sample}
        </Typography>
      </Box>
    </Paper>
  );
}

function ColumnCards(props: ColumnEditorProps) {
  const columns = props.columnConfigs;
  const keyOf = useCallback((i: number) => columns[i].name, [columns]);
  const { listRef, pieces, onFocus } = useListWindow<HTMLDivElement>({
    count: columns.length,
    keyOf,
    estimate: CARD_ESTIMATE,
  });
  return (
    <Box ref={listRef} onFocus={onFocus} data-testid="column-editor">
      {pieces.map((p, k) =>
        'gap' in p ? (
          <Box key={`gap-${k}`} aria-hidden="true" sx={{ height: `${p.gap}px` }} />
        ) : (
          <Box key={columns[p.item].name} data-list-index={p.item} sx={{ pb: 1.5 }}>
            <ColumnCard column={columns[p.item]} parts={rowParts(columns[p.item], p.item, props)} />
          </Box>
        ),
      )}
    </Box>
  );
}

function ColumnTable(props: ColumnEditorProps) {
  const columns = props.columnConfigs;
  const box = useRef<HTMLDivElement | null>(null);
  const keyOf = useCallback((i: number) => columns[i].name, [columns]);
  const { listRef, pieces, onFocus } = useListWindow<HTMLTableSectionElement>({
    count: columns.length,
    keyOf,
    estimate: ROW_ESTIMATE,
    clip: box,
  });
  const cells = '& tr:not([aria-hidden])';
  return (
    // A table wider or taller than the window scrolls inside its own box, as tall as the window
    // below the page's header, so that its horizontal scroll bar is in sight and its header stays on
    // top. The import box and the column's name stay at the left while the other cells scroll, and
    // a control reached by Tab is scrolled clear of them and of the header: the row's name stays
    // readable beside it. Only the rows in view are laid out (a source may have thousands of
    // columns); the table says how many rows it has and where each shown one stands.
    <TableContainer
      ref={box}
      sx={{
        border: 1,
        borderColor: 'divider',
        borderRadius: 2,
        maxHeight: `calc(100vh - ${PAGE_HEADER}px)`,
        scrollPaddingTop: HEAD_ROW,
        scrollPaddingLeft: CHECKBOX_COLUMN + NAME_COLUMN,
        [`${cells} > :nth-of-type(1), ${cells} > :nth-of-type(2)`]: {
          position: 'sticky',
          bgcolor: 'background.paper',
          zIndex: 1,
        },
        '& thead tr > :nth-of-type(1), & thead tr > :nth-of-type(2)': { zIndex: 3, bgcolor: '#f8fafc' },
        [`${cells} > :nth-of-type(1)`]: {
          left: 0,
          width: CHECKBOX_COLUMN,
          minWidth: CHECKBOX_COLUMN,
          maxWidth: CHECKBOX_COLUMN,
          boxSizing: 'border-box',
        },
        [`${cells} > :nth-of-type(2)`]: {
          left: CHECKBOX_COLUMN,
          minWidth: 140,
          maxWidth: NAME_COLUMN,
          borderRight: 1,
          borderRightColor: 'divider',
        },
      }}
      data-testid="column-editor"
    >
      <Table
        stickyHeader
        size="small"
        aria-rowcount={columns.length + 1}
        sx={{ '& td, & th': { verticalAlign: 'middle', py: 1, px: 1.25 } }}
      >
        <TableHead>
          <TableRow aria-rowindex={1} sx={{ '& th': { fontWeight: 700, bgcolor: '#f8fafc', whiteSpace: 'nowrap' } }}>
            {HEADINGS.map((h) => (
              <TableCell key={h}>{h}</TableCell>
            ))}
          </TableRow>
        </TableHead>
        <TableBody ref={listRef} onFocus={onFocus}>
          {pieces.map((p, k) => {
            if ('gap' in p) return <TableGap key={`gap-${k}`} height={p.gap} />;
            const column = columns[p.item];
            const parts = rowParts(column, p.item, props);
            return (
              <TableRow
                key={column.name}
                data-list-index={p.item}
                aria-rowindex={p.item + 2}
                onFocus={(e) => keepRowInView(e.currentTarget)}
                sx={column.shouldImport ? undefined : unimported}
              >
                <TableCell padding="checkbox">{parts.importBox}</TableCell>
                <TableCell>{parts.name}</TableCell>
                <TableCell>{parts.original}</TableCell>
                <TableCell>{parts.target}</TableCell>
                <TableCell padding="checkbox">{parts.pseudo}</TableCell>
                <TableCell padding="checkbox">{parts.anon}</TableCell>
                <TableCell>{parts.pattern}</TableCell>
                <TableCell sx={{ maxWidth: 180 }}>
                  <Typography
                    variant="body2"
                    sx={{ fontFamily: "'DejaVu Sans Mono', monospace", fontSize: 12.5, overflowWrap: 'anywhere' }}
                  >
                    {parts.sample}
                  </Typography>
                </TableCell>
              </TableRow>
            );
          })}
        </TableBody>
      </Table>
    </TableContainer>
  );
}

export function ColumnEditor(props: ColumnEditorProps) {
  const narrow = useMediaQuery(useTheme().breakpoints.down('md'));
  return narrow ? <ColumnCards {...props} /> : <ColumnTable {...props} />;
}
