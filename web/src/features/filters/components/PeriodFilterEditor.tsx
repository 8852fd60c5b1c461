// The data set period part of a row filter: no date filter, one date column, or a start and an end
// column (with open records, coverage columns and daily rows as options).

import { Box, Checkbox, Divider, FormControlLabel, MenuItem, Paper, Stack, TextField, Typography } from '@mui/material';
import { columnEntries, nativeColumnList } from './columnEntries';
import { dateColumns, periodLabel, setPeriodKey, type RowFilter } from '../../../lib/model/rowFilter';

const field = { size: 'small' as const, fullWidth: false };

function DatePicker({
  label,
  value,
  options,
  onChange,
}: {
  label: string;
  value: unknown;
  options: string[];
  onChange: (v: string) => void;
}) {
  return (
    <TextField
      {...field}
      select
      label={label}
      value={typeof value === 'string' ? value : ''}
      onChange={(e) => onChange(e.target.value)}
      sx={{ minWidth: 220 }}
      slotProps={{
        select: nativeColumnList(options) ? { native: true } : { displayEmpty: true },
        inputLabel: { shrink: true },
      }}
    >
      {columnEntries(options, '— select —')}
    </TextField>
  );
}

const textOf = (v: unknown, shown: string): string => (typeof v === 'string' ? v : shown);

type Period = RowFilter['period'];
type SetPeriodKey = (key: string, value: unknown) => void;
type DatasetPeriod = { start?: string | null; end?: string | null } | null | undefined;

// A switch of the period, on when its key is `true`.
function PeriodFlag({ period, set, name, label }: { period: Period; set: SetPeriodKey; name: string; label: string }) {
  return (
    <FormControlLabel
      control={
        <Checkbox size="small" checked={period?.[name] === true} onChange={(e) => set(name, e.target.checked)} />
      }
      label={label}
    />
  );
}

// The name of a column the period adds, shown as its default until one is typed.
function AddedColumnName({
  period,
  set,
  name,
  label,
  shown,
}: {
  period: Period;
  set: SetPeriodKey;
  name: string;
  label: string;
  shown: string;
}) {
  return (
    <TextField
      {...field}
      label={label}
      value={textOf(period?.[name], shown)}
      onChange={(e) => set(name, e.target.value)}
    />
  );
}

// The editor's heading, with the data set's period it filters by.
function PeriodHeading({ datasetPeriod }: { datasetPeriod: DatasetPeriod }) {
  return (
    <Stack direction="row" sx={{ justifyContent: 'space-between', alignItems: 'baseline', flexWrap: 'wrap', gap: 1 }}>
      <Box>
        <Typography variant="h6" component="h3">
          Dataset period date filter
        </Typography>
        <Typography variant="body2" color="text.secondary">
          Restrict rows to the dataset period by date. Independent of the row filters above.
        </Typography>
      </Box>
      <Typography variant="body2" color="text.secondary">
        Period: {periodLabel(datasetPeriod)}
      </Typography>
    </Stack>
  );
}

// A date range: its start and end columns, open records, coverage columns and daily rows.
function RangeFields({ period, set, dates }: { period: Period; set: SetPeriodKey; dates: string[] }) {
  const edits = { period, set };
  return (
    <>
      <Stack direction="row" spacing={2} sx={{ flexWrap: 'wrap', rowGap: 1.5 }}>
        <DatePicker
          label="Start date column"
          value={period?.startColumn}
          options={dates}
          onChange={(v) => set('startColumn', v)}
        />
        <DatePicker
          label="End date column"
          value={period?.endColumn}
          options={dates}
          onChange={(v) => set('endColumn', v)}
        />
      </Stack>
      <PeriodFlag {...edits} name="includeWip" label="Include work-in-progress (blank end date = still open)" />
      <PeriodFlag
        {...edits}
        name="emitCoverageColumns"
        label="Add coverage columns (record range clamped to the period)"
      />
      {period?.emitCoverageColumns === true && (
        <Stack direction="row" spacing={2} sx={{ pl: 4 }}>
          <AddedColumnName {...edits} name="coverageStartName" label="Coverage start name" shown="coverage_start" />
          <AddedColumnName {...edits} name="coverageEndName" label="Coverage end name" shown="coverage_end" />
        </Stack>
      )}
      <Divider />
      <PeriodFlag {...edits} name="expandDaily" label="Expand to daily records (one row per day, with a day index)" />
      {period?.expandDaily === true && (
        <Stack spacing={1.5} sx={{ pl: 4 }}>
          <PeriodFlag {...edits} name="clampDailyToPeriod" label="Clamp daily range to the dataset period" />
          <Typography variant="body2" color="text.secondary">
            Open-ended records (blank end date) only expand when Include work-in-progress is on — otherwise they export
            as a single row. The first and last day keep the range&apos;s start/end times.
          </Typography>
          <Stack direction="row" spacing={2} sx={{ flexWrap: 'wrap', rowGap: 1.5 }}>
            <AddedColumnName {...edits} name="dayStartName" label="Day start name" shown="day_start" />
            <AddedColumnName {...edits} name="dayEndName" label="Day end name" shown="day_end" />
            <AddedColumnName {...edits} name="dayIndexName" label="Day index name" shown="day_index" />
          </Stack>
        </Stack>
      )}
    </>
  );
}

export function PeriodEditor({
  filter,
  columns,
  onChange,
  datasetPeriod,
}: {
  filter: RowFilter;
  columns: { name: string; type: string }[];
  onChange: (f: RowFilter) => void;
  datasetPeriod?: DatasetPeriod;
}) {
  const period = filter.period;
  const mode = period?.mode ?? 'none';
  const set = (key: string, value: unknown) => onChange(setPeriodKey(filter, key, value));
  const dates = dateColumns(columns);
  return (
    <Paper variant="outlined" sx={{ p: 2 }} component="section" aria-label="Dataset period date filter">
      <PeriodHeading datasetPeriod={datasetPeriod} />
      <Stack spacing={1.5} sx={{ mt: 2 }}>
        <TextField
          {...field}
          select
          label="Mode"
          value={mode}
          onChange={(e) => set('mode', e.target.value)}
          sx={{ maxWidth: 240 }}
        >
          <MenuItem value="none">No date filter</MenuItem>
          <MenuItem value="single">Single date</MenuItem>
          <MenuItem value="range">Date range</MenuItem>
        </TextField>
        {mode === 'single' && (
          <Stack direction="row" spacing={2} sx={{ alignItems: 'center', flexWrap: 'wrap' }}>
            <DatePicker
              label="Date column"
              value={period?.dateColumn}
              options={dates}
              onChange={(v) => set('dateColumn', v)}
            />
            <PeriodFlag period={period} set={set} name="allowNull" label="Allow blank dates" />
          </Stack>
        )}
        {mode === 'range' && <RangeFields period={period} set={set} dates={dates} />}
      </Stack>
    </Paper>
  );
}
