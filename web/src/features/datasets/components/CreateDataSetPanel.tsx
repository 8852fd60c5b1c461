// "Create New Data Set": quick-create years that fill the form, blank or copied creation, name,
// description and period. A name the export archive cannot carry and a date that cannot be read
// are marked where they are typed and keep the data set from being made.

import {
  Box,
  Button,
  FormControl,
  FormControlLabel,
  FormLabel,
  MenuItem,
  Radio,
  RadioGroup,
  Stack,
  TextField,
  Typography,
} from '@mui/material';
import { alpha } from '@mui/material/styles';
import { useRef, type MouseEvent, type RefObject } from 'react';
import { DateField } from '../../../components/DateField';
import { formatDateInput, parseDateInputEnd, parseDateInputStart } from '../../../lib/model/dateText';
import { formatFinancialYear, getFinancialYear } from '../../../lib/model/financialYear';
import type { DataSet } from '../../../lib/model/records';
import { variantSwap } from '../../../lib/theme';
import { counted, quickCreateYears, type CreateForm, type YearFilter } from '../utils/listing';
import { useCreateDataSetForm } from '../hooks/useCreateDataSetForm';

interface CreateDataSetPanelProps {
  filter: YearFilter;
  availableYears: number[];
  copyCandidates: DataSet[];
  isLoading: boolean;
  onCreate: (form: CreateForm) => void;
  onCancel: () => void;
}

export function CreateDataSetPanel({
  filter,
  availableYears,
  copyCandidates,
  isLoading,
  onCreate,
  onCancel,
}: CreateDataSetPanelProps) {
  const { form, edit, dates, ...state } = useCreateDataSetForm(copyCandidates, onCreate);
  return (
    <Box
      component="form"
      onSubmit={state.submit}
      aria-labelledby="create-title"
      data-testid="create-panel"
      sx={{
        border: 1,
        borderColor: 'primary.light',
        borderRadius: 2,
        p: { xs: 2, md: 3 },
        mb: 3,
        bgcolor: (t) => alpha(t.palette.primary.main, 0.02),
      }}
    >
      <Typography variant="h4" component="h2" id="create-title" sx={{ mb: 2 }}>
        Create New Data Set
      </Typography>
      <QuickCreateYears
        filter={filter}
        availableYears={availableYears}
        quickYear={state.quickYear}
        onPick={state.quickCreate}
      />
      <CreateFromChoice mode={state.mode} onChange={state.chooseMode} />
      <Stack spacing={2.5}>
        {state.copying && (
          <CopySourceField
            candidates={copyCandidates}
            value={form.sourceDataSetId}
            missing={state.missingSource}
            onChange={state.chooseSource}
          />
        )}
        <NameField
          value={form.name}
          onChange={(name) => edit({ name })}
          holdsSuggestion={state.holdsSuggestion}
          problem={state.nameProblem}
          inputRef={state.nameInput}
        />
        <TextField
          label="Description"
          placeholder="Optional description"
          multiline
          rows={3}
          value={form.description}
          onChange={(e) => edit({ description: e.target.value })}
        />
        <PeriodFields form={form} edit={edit} dates={dates} />
        <Stack direction="row" spacing={1.5}>
          <Button type="submit" variant="contained" size="large" disabled={isLoading} data-testid="create-submit">
            Create Data Set
          </Button>
          <Button size="large" variant="outlined" color="inherit" onClick={onCancel}>
            Cancel
          </Button>
        </Stack>
      </Stack>
    </Box>
  );
}

// "Quick Create for Financial Year": a button per year that fills the form; the one that did is
// filled in, and the year the list is filtered to is ringed.
function QuickCreateYears({
  filter,
  availableYears,
  quickYear,
  onPick,
}: {
  filter: YearFilter;
  availableYears: number[];
  quickYear: number | null;
  onPick: (year: number) => void;
}) {
  const current = getFinancialYear(new Date());
  return (
    <>
      <Typography variant="body2" sx={{ fontWeight: 600, mb: 1 }}>
        Quick Create for Financial Year
      </Typography>
      <Stack direction="row" sx={{ flexWrap: 'wrap', gap: 1, mb: 3 }}>
        {quickCreateYears(filter, current, availableYears).map((y) => (
          <Button
            key={y}
            size="small"
            variant={quickYear === y ? 'contained' : 'outlined'}
            onClick={() => onPick(y)}
            sx={
              filter === y && quickYear !== y
                ? { ...variantSwap, boxShadow: (t) => `0 0 0 2px ${alpha(t.palette.primary.main, 0.35)}` }
                : variantSwap
            }
            data-testid={`quick-${y}`}
          >
            {formatFinancialYear(y)}
            {y === current ? ' (current)' : ''}
          </Button>
        ))}
      </Stack>
    </>
  );
}

// "Create From": a blank data set or a copy of an existing one.
function CreateFromChoice({ mode, onChange }: { mode: 'blank' | 'copy'; onChange: (value: string) => void }) {
  return (
    <FormControl sx={{ mb: 2 }}>
      <FormLabel id="create-from" sx={{ fontWeight: 600, fontSize: '0.875rem', color: 'text.primary' }}>
        Create From *
      </FormLabel>
      <RadioGroup row aria-labelledby="create-from" value={mode} onChange={(e) => onChange(e.target.value)}>
        <FormControlLabel value="blank" control={<Radio />} label="Blank Dataset" />
        <FormControlLabel value="copy" control={<Radio />} label="Copy from Existing" />
      </RadioGroup>
    </FormControl>
  );
}

// The data set to copy from; marked once the form was sent without one.
function CopySourceField({
  candidates,
  value,
  missing,
  onChange,
}: {
  candidates: DataSet[];
  value: string | null;
  missing: boolean;
  onChange: (id: string) => void;
}) {
  return (
    <TextField
      select
      required
      label="Select Source Dataset"
      value={value ?? ''}
      onChange={(e) => onChange(e.target.value)}
      error={missing && !value}
      helperText={
        value
          ? 'All data sources from the selected dataset will be copied to the new dataset'
          : missing
            ? 'Choose the data set to copy from'
            : ' '
      }
      slotProps={{ select: { displayEmpty: true }, inputLabel: { shrink: true } }}
    >
      <MenuItem value="">
        <em>Select a dataset to copy from...</em>
      </MenuItem>
      {candidates.map((d) => (
        <MenuItem key={d.id} value={d.id}>
          {d.name} ({counted(d.dataSources.length, 'data source')})
        </MenuItem>
      ))}
    </TextField>
  );
}

// "Period Start" and "Period End", each checked as it is typed.
function PeriodFields({ form, edit, dates }: Pick<ReturnType<typeof useCreateDataSetForm>, 'form' | 'edit' | 'dates'>) {
  return (
    <Stack direction={{ xs: 'column', sm: 'row' }} spacing={2}>
      <DateField
        required
        label="Period Start"
        value={formatDateInput(form.periodStart)}
        onChange={(v) => edit({ periodStart: parseDateInputStart(v) })}
        {...dates.bind('start')}
        testId="create-start"
      />
      <DateField
        required
        label="Period End"
        value={formatDateInput(form.periodEnd)}
        onChange={(v) => edit({ periodEnd: parseDateInputEnd(v) })}
        {...dates.bind('end')}
        testId="create-end"
      />
    </Stack>
  );
}

// The name, with its problem said under it. While it holds a quick-create's suggestion, entering
// the field selects the whole of it.
function NameField({
  value,
  onChange,
  holdsSuggestion,
  problem,
  inputRef,
}: {
  value: string;
  onChange: (name: string) => void;
  holdsSuggestion: boolean;
  problem: string | null;
  inputRef: RefObject<HTMLInputElement | null>;
}) {
  const focusingClick = useRef(false);
  return (
    <TextField
      required
      label="Name"
      placeholder="Enter data set name"
      value={value}
      onChange={(e) => onChange(e.target.value)}
      onFocus={(e) => {
        if (holdsSuggestion) e.target.select();
      }}
      error={problem !== null}
      helperText={problem ?? undefined}
      inputRef={inputRef}
      slotProps={{
        htmlInput: {
          'data-testid': 'create-name',
          onMouseDown: (e: MouseEvent<HTMLInputElement>) => {
            focusingClick.current = document.activeElement !== e.currentTarget;
          },
          // The click that enters the field would otherwise put the caret inside the suggestion.
          onMouseUp: (e: MouseEvent<HTMLInputElement>) => {
            if (focusingClick.current && holdsSuggestion) e.preventDefault();
            focusingClick.current = false;
          },
        },
      }}
    />
  );
}
