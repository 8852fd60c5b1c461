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
import { oneOf } from '../../../lib/model/oneOf';
import { alpha } from '@mui/material/styles';
import { useRef, useState, type FormEvent, type MouseEvent } from 'react';
import { DateField, useDateFieldChecks } from '../../../components/DateField';
import { formatDateInput, parseDateInputEnd, parseDateInputStart } from '../../../lib/model/dateText';
import { dataSetNameProblem } from '../../../lib/model/exportNaming';
import { formatFinancialYear, getFinancialYear } from '../../../lib/model/financialYear';
import type { DataSet } from '../../../lib/model/records';
import { variantSwap } from '../../../lib/theme';
import {
  blankCreateForm,
  counted,
  quickCreateForm,
  quickCreateYears,
  type CreateForm,
  type YearFilter,
} from '../utils/listing';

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
  const current = getFinancialYear(new Date());
  const [form, setForm] = useState<CreateForm>(() => blankCreateForm());
  const [mode, setMode] = useState<'blank' | 'copy'>('blank');
  const [quickYear, setQuickYear] = useState<number | null>(null);
  // The name a quick-create suggested, until it is edited: entering the field selects it, so that
  // typing replaces the suggestion instead of adding to it.
  const [suggested, setSuggested] = useState<string | null>(null);
  const holdsSuggestion = suggested !== null && form.name === suggested;
  const [missingSource, setMissingSource] = useState(false);
  const dates = useDateFieldChecks(['start', 'end'] as const);
  const nameInput = useRef<HTMLInputElement>(null);
  const focusingClick = useRef(false);
  const copying = mode === 'copy' && copyCandidates.length > 0;
  // A blank name only stops the form (as before); any other refused name is said at once.
  const nameProblem = form.name.trim() ? dataSetNameProblem(form.name) : null;

  function submit(e: FormEvent) {
    e.preventDefault();
    if (!form.name.trim()) return;
    if (nameProblem) {
      nameInput.current?.focus();
      return;
    }
    if (!dates.readable()) return;
    if (copying && !form.sourceDataSetId) {
      setMissingSource(true);
      return;
    }
    onCreate({ ...form, sourceDataSetId: copying ? form.sourceDataSetId : null });
    setForm(blankCreateForm());
    setMode('blank');
    setQuickYear(null);
    setSuggested(null);
  }

  return (
    <Box
      component="form"
      onSubmit={submit}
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

      <Typography variant="body2" sx={{ fontWeight: 600, mb: 1 }}>
        Quick Create for Financial Year
      </Typography>
      <Stack direction="row" sx={{ flexWrap: 'wrap', gap: 1, mb: 3 }}>
        {quickCreateYears(filter, current, availableYears).map((y) => (
          <Button
            key={y}
            size="small"
            variant={quickYear === y ? 'contained' : 'outlined'}
            onClick={() => {
              const filled = quickCreateForm(y);
              setForm(filled);
              setQuickYear(y);
              setSuggested(filled.name);
            }}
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

      <FormControl sx={{ mb: 2 }}>
        <FormLabel id="create-from" sx={{ fontWeight: 600, fontSize: '0.875rem', color: 'text.primary' }}>
          Create From *
        </FormLabel>
        <RadioGroup
          row
          aria-labelledby="create-from"
          value={mode}
          onChange={(e) => {
            const next = oneOf(['blank', 'copy'], e.target.value) ?? mode;
            setMode(next);
            if (next === 'blank') setForm((f) => ({ ...f, sourceDataSetId: null }));
          }}
        >
          <FormControlLabel value="blank" control={<Radio />} label="Blank Dataset" />
          <FormControlLabel value="copy" control={<Radio />} label="Copy from Existing" />
        </RadioGroup>
      </FormControl>

      <Stack spacing={2.5}>
        {copying && (
          <TextField
            select
            required
            label="Select Source Dataset"
            value={form.sourceDataSetId ?? ''}
            onChange={(e) => {
              setForm((f) => ({ ...f, sourceDataSetId: e.target.value || null }));
              setMissingSource(false);
            }}
            error={missingSource && !form.sourceDataSetId}
            helperText={
              form.sourceDataSetId
                ? 'All data sources from the selected dataset will be copied to the new dataset'
                : missingSource
                  ? 'Choose the data set to copy from'
                  : ' '
            }
            slotProps={{ select: { displayEmpty: true }, inputLabel: { shrink: true } }}
          >
            <MenuItem value="">
              <em>Select a dataset to copy from...</em>
            </MenuItem>
            {copyCandidates.map((d) => (
              <MenuItem key={d.id} value={d.id}>
                {d.name} ({counted(d.dataSources.length, 'data source')})
              </MenuItem>
            ))}
          </TextField>
        )}
        <TextField
          required
          label="Name"
          placeholder="Enter data set name"
          value={form.name}
          onChange={(e) => setForm((f) => ({ ...f, name: e.target.value }))}
          onFocus={(e) => {
            if (holdsSuggestion) e.target.select();
          }}
          error={nameProblem !== null}
          helperText={nameProblem ?? undefined}
          inputRef={nameInput}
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
        <TextField
          label="Description"
          placeholder="Optional description"
          multiline
          rows={3}
          value={form.description}
          onChange={(e) => setForm((f) => ({ ...f, description: e.target.value }))}
        />
        <Stack direction={{ xs: 'column', sm: 'row' }} spacing={2}>
          <DateField
            required
            label="Period Start"
            value={formatDateInput(form.periodStart)}
            onChange={(v) => setForm((f) => ({ ...f, periodStart: parseDateInputStart(v) }))}
            {...dates.bind('start')}
            testId="create-start"
          />
          <DateField
            required
            label="Period End"
            value={formatDateInput(form.periodEnd)}
            onChange={(v) => setForm((f) => ({ ...f, periodEnd: parseDateInputEnd(v) }))}
            {...dates.bind('end')}
            testId="create-end"
          />
        </Stack>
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
