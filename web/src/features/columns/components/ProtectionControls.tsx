// The controls under a protected column: its placeholder values, its cleaning steps and the options
// of its pattern.

import { Button, Checkbox, FormControlLabel, MenuItem, Select, Stack, TextField, Typography } from '@mui/material';
import { useState } from 'react';
import { type AnonOptions, type ImportColumn } from '../../../lib/model/records';
import { parsePlaceholderList } from '../../placeholders/utils/placeholderLists';
import { PROTECTION_NAMES, protectionOf } from '../../../lib/model/protection';
import {
  cleaningSummary,
  getCleaningSteps,
  hasPlaceholderList,
  nhsSampleCheck,
  NO_PATTERN_NOTE,
  validateColumnTreatment,
  withCleaningSteps,
} from '../utils/cleaningSteps';
import { PATTERNS, changePattern, keepCount } from '../utils/columnEdits';
import { CleaningStepsDialog } from './CleaningStepsDialog';

export const small = { size: 'small' as const, sx: { minWidth: 120, bgcolor: 'background.paper' } };

// The options with one key set (or removed when `value` is undefined); absent when empty.
function optionsWith(options: AnonOptions, key: string, value: unknown): AnonOptions | undefined {
  const next: AnonOptions = { ...options };
  if (value === undefined) delete next[key];
  else next[key] = value;
  return Object.keys(next).length ? next : undefined;
}

function PlaceholderControls({
  column,
  sample,
  update,
}: {
  column: ImportColumn;
  sample: string | null;
  update: (c: Partial<ImportColumn>) => void;
}) {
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
            onChange={(e) =>
              update({
                anonOptions: optionsWith(options, 'applyPatternPlaceholders', e.target.checked ? undefined : false),
              })
            }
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
          Sample {check.value}{' '}
          {check.valid ? 'passes the NHS number check' : 'fails the NHS number check (exported with valid: false)'}
        </Typography>
      )}
    </>
  );
}

function CleaningControls({
  column,
  sample,
  update,
}: {
  column: ImportColumn;
  sample: string | null;
  update: (c: Partial<ImportColumn>) => void;
}) {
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
      <Button
        size="small"
        sx={{ alignSelf: 'flex-start', px: 0.5 }}
        disabled={!column.shouldImport}
        onClick={() => setOpen(true)}
      >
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

export function PatternControls({
  column,
  sample,
  update,
}: {
  column: ImportColumn;
  sample: string | null;
  update: (c: Partial<ImportColumn>) => void;
}) {
  if (!column.shouldPseudonymize && !column.shouldAnonymize) return <Typography color="text.secondary">—</Typography>;
  const options = column.anonOptions ?? {};
  const problem = validateColumnTreatment(column)[0];
  return (
    <Stack spacing={1} sx={{ minWidth: 170 }}>
      <Select
        {...small}
        displayEmpty
        value={column.anonPattern ?? ''}
        onChange={(e) => {
          const next = changePattern(column, e.target.value);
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
        <Select
          {...small}
          value={options.dateGranularity ?? 'year'}
          onChange={(e) => update({ anonOptions: { ...options, dateGranularity: e.target.value } })}
          inputProps={{ 'aria-label': 'Date granularity' }}
        >
          <MenuItem value="year">Year (1972)</MenuItem>
          <MenuItem value="year-month">Year-month (1972-03)</MenuItem>
        </Select>
      )}
      {column.anonPattern === 'postcode' && (
        <Select
          {...small}
          value={options.postcodeLevel ?? 'district'}
          onChange={(e) => update({ anonOptions: { ...options, postcodeLevel: e.target.value } })}
          inputProps={{ 'aria-label': 'Postcode level' }}
        >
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
      {hasPlaceholderList(column.anonPattern) && (
        <PlaceholderControls key={column.anonPattern} column={column} sample={sample} update={update} />
      )}
      <CleaningControls column={column} sample={sample} update={update} />
      {problem && (
        // Only the note on a missing pattern is no fault: the save takes the column as it is.
        <Typography
          variant="caption"
          color={problem.endsWith(NO_PATTERN_NOTE) ? 'text.secondary' : 'error'}
          sx={{ maxWidth: 240 }}
          data-testid="treatment-problem"
        >
          {problem}
        </Typography>
      )}
    </Stack>
  );
}
