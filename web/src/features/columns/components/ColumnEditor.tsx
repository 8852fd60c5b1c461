// The column editor: one row per column with its export, type and protection (pseudonymise or
// anonymise, with a pattern and its main option) and a sample value. A table on wide windows,
// one card per column on narrow ones. Every change goes to `onUpdateColumnConfig` with the
// changed keys only; the editor holds no list of its own.

import { Box, Button, Checkbox, FormControlLabel, MenuItem, Paper, Select, Stack, Table, TableBody, TableCell, TableContainer, TableHead, TableRow, TextField, Tooltip, Typography, useMediaQuery, useTheme } from '@mui/material';
import { useState, type ReactNode } from 'react';
import { COLUMN_TYPES, type AnonOptions, type AnonPattern, type ImportColumn } from '../../../lib/model/records';
import { parsePlaceholderList } from '../../placeholders/utils/placeholderLists';
import { PROTECTION_NAMES, protectionOf } from '../../../lib/model/protection';
import { cleaningSummary, getCleaningSteps, hasPlaceholderList, nhsSampleCheck, validateColumnTreatment, withCleaningSteps } from '../utils/cleaningSteps';
import { PATTERNS, changePattern, keepCount } from '../utils/columnEdits';
import { CleaningStepsDialog } from './CleaningStepsDialog';

export interface ColumnEditorProps {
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

const small = { size: 'small' as const, sx: { minWidth: 120, bgcolor: 'background.paper' } };

// The options with one key set (or removed when `value` is undefined); absent when empty.
function optionsWith(options: AnonOptions, key: string, value: unknown): AnonOptions | undefined {
  const next: AnonOptions = { ...options };
  if (value === undefined) delete next[key];
  else next[key] = value;
  return Object.keys(next).length ? next : undefined;
}

function PlaceholderControls({ column, sample, update }: { column: ImportColumn; sample: string | null; update: (c: Partial<ImportColumn>) => void }) {
  const options = column.anonOptions ?? {};
  const [extra, setExtra] = useState(() => (options.nullPlaceholders ?? []).join(', '));
  const check = column.anonPattern === 'nhs_number' && sample ? nhsSampleCheck(sample, column.anonOptions) : null;
  return (
    <>
      <FormControlLabel
        sx={{ ml: 0, '& .MuiFormControlLabel-label': { fontSize: 13 } }}
        control={
          <Checkbox
            size="small"
            checked={options.applyPatternPlaceholders !== false}
            onChange={(e) => update({ anonOptions: optionsWith(options, 'applyPatternPlaceholders', e.target.checked ? undefined : false) })}
          />
        }
        label={`Apply the ${column.anonPattern === 'nhs_number' ? 'NHS number' : 'local patient ID'} placeholder list`}
      />
      <TextField
        size="small"
        placeholder="Extra placeholders for this column, e.g. TEMP, 123"
        value={extra}
        onChange={(e) => {
          setExtra(e.target.value);
          const list = parsePlaceholderList(e.target.value);
          update({ anonOptions: optionsWith(options, 'nullPlaceholders', list.length ? list : undefined) });
        }}
        slotProps={{ htmlInput: { 'aria-label': `Extra placeholders of ${column.name}` } }}
      />
      {check && (
        <Typography variant="caption" sx={{ color: check.valid ? 'success.main' : 'warning.dark' }}>
          Sample {check.value} {check.valid ? 'passes the NHS number check' : 'fails the NHS number check (exported with valid: false)'}
        </Typography>
      )}
    </>
  );
}

function CleaningControls({ column, sample, update }: { column: ImportColumn; sample: string | null; update: (c: Partial<ImportColumn>) => void }) {
  const [open, setOpen] = useState(false);
  const steps = getCleaningSteps(column.anonOptions);
  const summary = cleaningSummary(steps);
  return (
    <>
      {summary && (
        <Typography variant="caption" color="text.secondary" title={summary} noWrap sx={{ maxWidth: 220 }}>
          {summary}
        </Typography>
      )}
      <Button size="small" sx={{ alignSelf: 'flex-start', px: 0.5 }} disabled={!column.shouldImport} onClick={() => setOpen(true)}>
        {steps.length ? 'Edit cleaning steps…' : 'Advanced: clean the value first…'}
      </Button>
      {open && (
        <CleaningStepsDialog
          columnName={column.name}
          steps={steps}
          sample={sample ?? ''}
          onChange={(next) => update({ anonOptions: withCleaningSteps(column.anonOptions, next) })}
          onClose={() => setOpen(false)}
        />
      )}
    </>
  );
}

function PatternControls({ column, sample, update }: { column: ImportColumn; sample: string | null; update: (c: Partial<ImportColumn>) => void }) {
  if (!column.shouldPseudonymize && !column.shouldAnonymize) return <Typography color="text.secondary">—</Typography>;
  const options = column.anonOptions ?? {};
  const problem = validateColumnTreatment(column)[0];
  return (
    <Stack spacing={1} sx={{ minWidth: 170 }}>
      <Select
        {...small}
        displayEmpty
        value={column.anonPattern ?? ''}
        error={!column.anonPattern}
        onChange={(e) => {
          const next = changePattern(column, e.target.value as AnonPattern);
          update({ anonPattern: next.anonPattern, anonOptions: next.anonOptions });
        }}
        inputProps={{ 'aria-label': `Pattern of ${column.name}` }}
        renderValue={(v) => (v ? PATTERNS.find((p) => p.value === v)?.label : <em>Choose pattern…</em>)}
      >
        <MenuItem value="" disabled>
          <em>Choose pattern…</em>
        </MenuItem>
        {PATTERNS.map((p) => (
          <MenuItem key={p.value} value={p.value} title={p.hint}>
            {p.label}
          </MenuItem>
        ))}
      </Select>
      {column.anonPattern && (
        // The data set report names the treatment by what the pattern does (a date, postcode or
        // prefix kept is "Generalised"): the editor shows the same name.
        <Typography variant="caption" color="text.secondary" data-testid="treatment-name">
          In the report: {PROTECTION_NAMES[protectionOf(column)]}
        </Typography>
      )}
      {column.anonPattern === 'date' && (
        <Select {...small} value={options.dateGranularity ?? 'year'} onChange={(e) => update({ anonOptions: { ...options, dateGranularity: e.target.value as 'year' | 'year-month' } })} inputProps={{ 'aria-label': 'Date granularity' }}>
          <MenuItem value="year">Year (1972)</MenuItem>
          <MenuItem value="year-month">Year-month (1972-03)</MenuItem>
        </Select>
      )}
      {column.anonPattern === 'postcode' && (
        <Select {...small} value={options.postcodeLevel ?? 'district'} onChange={(e) => update({ anonOptions: { ...options, postcodeLevel: e.target.value as 'area' | 'district' | 'sector' } })} inputProps={{ 'aria-label': 'Postcode level' }}>
          <MenuItem value="area">Area (SW)</MenuItem>
          <MenuItem value="district">District (SW1A)</MenuItem>
          <MenuItem value="sector">Sector (SW1A 2)</MenuItem>
        </Select>
      )}
      {column.anonPattern === 'generic' && (
        <Stack direction="row" spacing={1} sx={{ alignItems: 'center' }}>
          <Typography variant="body2">Keep first</Typography>
          <TextField
            type="number"
            size="small"
            value={options.keep ?? 3}
            onChange={(e) => update({ anonOptions: { ...options, keep: keepCount(e.target.value) } })}
            slotProps={{ htmlInput: { min: 1, 'aria-label': 'Characters to keep' } }}
            sx={{ width: 80 }}
          />
          <Typography variant="body2">chars</Typography>
        </Stack>
      )}
      {hasPlaceholderList(column.anonPattern) && <PlaceholderControls key={column.anonPattern} column={column} sample={sample} update={update} />}
      <CleaningControls column={column} sample={sample} update={update} />
      {problem && (
        <Typography variant="caption" color="error" sx={{ maxWidth: 240 }}>
          {problem}
        </Typography>
      )}
    </Stack>
  );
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
    importBox: <Checkbox size="small" checked={column.shouldImport} onChange={(e) => update({ shouldImport: e.target.checked })} slotProps={{ input: { 'aria-label': `Import ${column.name}` } }} />,
    name: (
      <Typography sx={{ fontWeight: 600, overflowWrap: 'anywhere' }}>
        {column.name}
        {column.renamed_from && (
          <Tooltip title={`Duplicate column name: the source has more than one column called "${column.renamed_from}", so this one was renamed to keep the export unambiguous.`}>
            <Box component="span" sx={{ color: 'warning.main', ml: 0.5 }}>
              ⚠
            </Box>
          </Tooltip>
        )}
      </Typography>
    ),
    original: <Typography variant="body2" color="text.secondary">{column.originalType}</Typography>,
    target: (
      <Select {...small} disabled={off} value={column.targetType} onChange={(e) => update({ targetType: e.target.value as ImportColumn['targetType'] })} inputProps={{ 'aria-label': `Target type of ${column.name}` }}>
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
          <Checkbox size="small" disabled={off || column.shouldAnonymize} checked={column.shouldPseudonymize} onChange={(e) => update({ shouldPseudonymize: e.target.checked })} slotProps={{ input: { 'aria-label': `Pseudonymize ${column.name}` } }} />
        </span>
      </Tooltip>
    ),
    anon: (
      <Checkbox
        size="small"
        disabled={off}
        checked={column.shouldAnonymize}
        onChange={(e) => update(e.target.checked ? { shouldAnonymize: true, shouldPseudonymize: false } : { shouldAnonymize: false })}
        slotProps={{ input: { 'aria-label': `Anonymise ${column.name}` } }}
      />
    ),
    pattern: off ? <Typography color="text.secondary">—</Typography> : <PatternControls column={column} sample={sample} update={update} />,
    sample: sample ?? '—',
  };
}

const HEADINGS = ['Import', 'Column Name', 'Original Type', 'Target Type', 'Pseudonymize', 'Anonymise', 'Pattern', 'Sample Data'];

export function ColumnEditor(props: ColumnEditorProps) {
  const narrow = useMediaQuery(useTheme().breakpoints.down('md'));
  const rows = props.columnConfigs.map((c, i) => ({ column: c, parts: rowParts(c, i, props) }));
  if (narrow)
    return (
      <Stack spacing={1.5} data-testid="column-editor">
        {rows.map(({ column, parts }) => (
          <Paper key={column.name} variant="outlined" sx={{ p: 2, opacity: column.shouldImport ? 1 : 0.6 }}>
            <Stack direction="row" sx={{ alignItems: 'center', justifyContent: 'space-between' }}>
              {parts.name}
              <Stack direction="row" sx={{ alignItems: 'center' }}>
                <Typography variant="body2">Import</Typography>
                {parts.importBox}
              </Stack>
            </Stack>
            <Box sx={{ display: 'grid', gridTemplateColumns: '130px 1fr', gap: 1, alignItems: 'center', mt: 1 }}>
              <Typography variant="body2" color="text.secondary">Original Type</Typography>
              {parts.original}
              <Typography variant="body2" color="text.secondary">Target Type</Typography>
              {parts.target}
              <Typography variant="body2" color="text.secondary">Pseudonymize</Typography>
              <Box>{parts.pseudo}</Box>
              <Typography variant="body2" color="text.secondary">Anonymise</Typography>
              <Box>{parts.anon}</Box>
              {(column.shouldPseudonymize || column.shouldAnonymize) && (
                <>
                  <Typography variant="body2" color="text.secondary">Pattern</Typography>
                  {parts.pattern}
                </>
              )}
              <Typography variant="body2" color="text.secondary">Sample</Typography>
              <Typography variant="body2" sx={{ overflowWrap: 'anywhere' }}>{parts.sample}</Typography>
            </Box>
          </Paper>
        ))}
      </Stack>
    );
  return (
    // A table wider or taller than the window scrolls inside its own box, no taller than most of the
    // window, so that its horizontal scroll bar is in sight and its header stays on top.
    <TableContainer sx={{ border: 1, borderColor: 'divider', borderRadius: 2, maxHeight: '70vh' }} data-testid="column-editor">
      <Table stickyHeader size="small" sx={{ '& td, & th': { verticalAlign: 'middle', py: 1, px: 1.25 } }}>
        <TableHead>
          <TableRow sx={{ '& th': { fontWeight: 700, bgcolor: '#f8fafc', whiteSpace: 'nowrap' } }}>
            {HEADINGS.map((h) => (
              <TableCell key={h}>{h}</TableCell>
            ))}
          </TableRow>
        </TableHead>
        <TableBody>
          {rows.map(({ column, parts }) => (
            <TableRow key={column.name} sx={{ opacity: column.shouldImport ? 1 : 0.55 }}>
              <TableCell padding="checkbox">{parts.importBox}</TableCell>
              <TableCell sx={{ minWidth: 140 }}>{parts.name}</TableCell>
              <TableCell>{parts.original}</TableCell>
              <TableCell>{parts.target}</TableCell>
              <TableCell padding="checkbox">{parts.pseudo}</TableCell>
              <TableCell padding="checkbox">{parts.anon}</TableCell>
              <TableCell>{parts.pattern}</TableCell>
              <TableCell sx={{ maxWidth: 180 }}>
                <Typography variant="body2" sx={{ fontFamily: "'DejaVu Sans Mono', monospace", fontSize: 12.5, overflowWrap: 'anywhere' }}>
                  {parts.sample}
                </Typography>
              </TableCell>
            </TableRow>
          ))}
        </TableBody>
      </Table>
    </TableContainer>
  );
}
