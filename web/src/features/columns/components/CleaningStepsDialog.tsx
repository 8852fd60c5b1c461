// The dialog in which the user builds a column's cleaning steps, seeing what each step does to a
// sample value. Every change is passed on at once; Cancel passes back the steps as they were.

import {
  Box,
  Button,
  Dialog,
  DialogActions,
  DialogContent,
  DialogTitle,
  IconButton,
  MenuItem,
  Paper,
  Radio,
  RadioGroup,
  FormControlLabel,
  Stack,
  TextField,
  Typography,
} from '@mui/material';
import { oneOf } from '../../../lib/model/oneOf';
import { useRef, useState } from 'react';
import {
  STEP_KINDS,
  cleaningStepOutputs,
  describeShape,
  initialStep,
  isValidShape,
  normaliseForToken,
  stepKind,
  validateCleaningStep,
  type CleaningStep,
  type StepKind,
} from '../utils/cleaningSteps';

interface CleaningStepsDialogProps {
  columnName: string;
  steps: CleaningStep[];
  sample: string;
  onChange: (steps: CleaningStep[]) => void;
  onClose: () => void;
}

// A typed number: the larger of the minimum and its whole part (the minimum when it is none).
const typed = (text: string, min: number) => {
  const n = Math.trunc(Number.parseFloat(text));
  return Number.isFinite(n) ? Math.max(min, n) : min;
};

function NumberField({
  value,
  min,
  label,
  onChange,
}: {
  value: number;
  min: number;
  label: string;
  onChange: (n: number) => void;
}) {
  return (
    <TextField
      size="small"
      fullWidth={false}
      type="number"
      value={value}
      onChange={(e) => onChange(typed(e.target.value, min))}
      slotProps={{ htmlInput: { min, 'aria-label': label } }}
      sx={{ width: 90 }}
    />
  );
}

function StepFields({ step, onChange }: { step: CleaningStep; onChange: (s: CleaningStep) => void }) {
  const kind = stepKind(step);
  const words = (before: string, node: React.ReactNode, after = 'characters') => (
    <Stack direction="row" spacing={1} sx={{ alignItems: 'center', flexWrap: 'wrap' }}>
      <Typography variant="body2">{before}</Typography>
      {node}
      <Typography variant="body2">{after}</Typography>
    </Stack>
  );
  if (step.mode === 'range') {
    if (kind === 'remove-first')
      return words(
        'Remove first',
        <NumberField
          label="Remove first"
          value={step.start}
          min={0}
          onChange={(start) => onChange({ ...step, start })}
        />,
      );
    if (kind === 'keep-first')
      return words(
        'Keep first',
        <NumberField
          label="Keep first"
          value={step.length ?? 1}
          min={1}
          onChange={(length) => onChange({ ...step, length })}
        />,
      );
    return (
      <Stack direction="row" spacing={1} sx={{ alignItems: 'center', flexWrap: 'wrap' }}>
        {words(
          'Keep',
          <NumberField
            label="Keep"
            value={step.length ?? 1}
            min={1}
            onChange={(length) => onChange({ ...step, length })}
          />,
        )}
        {words(
          'starting at position',
          <NumberField
            label="Starting at position"
            value={step.start + 1}
            min={1}
            onChange={(p) => onChange({ ...step, start: p - 1 })}
          />,
          '',
        )}
      </Stack>
    );
  }
  if (step.mode === 'tail') {
    if (kind === 'remove-last')
      return words(
        'Remove last',
        <NumberField label="Remove last" value={step.skip} min={0} onChange={(skip) => onChange({ ...step, skip })} />,
      );
    return words(
      'Keep last',
      <NumberField
        label="Keep last"
        value={step.length ?? 1}
        min={1}
        onChange={(length) => onChange({ ...step, length })}
      />,
    );
  }
  const prefix = step.side === 'prefix';
  return (
    <Stack spacing={1}>
      <Stack direction="row" spacing={1} sx={{ alignItems: 'center' }}>
        <Typography variant="body2">Match by:</Typography>
        <RadioGroup
          row
          value={step.patternType}
          onChange={(e) =>
            onChange(
              e.target.value === 'literal'
                ? { ...step, patternType: 'literal', pattern: prefix ? 'NHS' : 'X' }
                : { ...step, patternType: 'mask', pattern: 'AA0' },
            )
          }
        >
          <FormControlLabel value="literal" control={<Radio size="small" />} label="exact text" />
          <FormControlLabel value="mask" control={<Radio size="small" />} label="a shape" />
        </RadioGroup>
      </Stack>
      {step.patternType === 'literal' ? (
        <TextField
          size="small"
          placeholder={prefix ? 'e.g. NHS' : 'e.g. /01'}
          value={step.pattern}
          onChange={(e) => onChange({ ...step, pattern: e.target.value })}
          slotProps={{ htmlInput: { 'aria-label': 'Text to remove' } }}
          sx={{ maxWidth: 240 }}
        />
      ) : (
        <Stack spacing={0.5}>
          <Stack direction="row" spacing={1}>
            {[
              ['A', 'Letter'],
              ['0', 'Number'],
              ['X', 'Any'],
            ].map(([sign, name]) => (
              <Button
                key={sign}
                size="small"
                variant="outlined"
                onClick={() => onChange({ ...step, pattern: step.pattern + sign })}
              >
                + {name}
              </Button>
            ))}
            <Button
              size="small"
              variant="outlined"
              aria-label="Remove the last sign"
              onClick={() => onChange({ ...step, pattern: step.pattern.slice(0, -1) })}
            >
              ⌫
            </Button>
          </Stack>
          <Typography variant="body2" color="text.secondary">
            Shape: {describeShape(step.pattern)}
            {step.pattern && !isValidShape(step.pattern) ? ' — invalid' : ''}
          </Typography>
        </Stack>
      )}
    </Stack>
  );
}

const KINDS = STEP_KINDS.map((k) => k.kind);

export function CleaningStepsDialog({ columnName, steps, sample, onChange, onClose }: CleaningStepsDialogProps) {
  const original = useRef(steps);
  const [addKind, setAddKind] = useState<StepKind>('remove-first');
  const normalised = normaliseForToken(sample);
  const outputs = cleaningStepOutputs(sample, steps);
  const problem = steps.flatMap((s) => validateCleaningStep(columnName, s))[0];
  const replace = (i: number, s: CleaningStep) => onChange(steps.map((x, j) => (j === i ? s : x)));
  const move = (i: number, d: number) => {
    const next = [...steps];
    [next[i], next[i + d]] = [next[i + d], next[i]];
    onChange(next);
  };
  return (
    <Dialog open onClose={onClose} maxWidth="sm" fullWidth aria-labelledby="cleaning-title">
      <DialogTitle id="cleaning-title">Clean {columnName} before tokenising</DialogTitle>
      <DialogContent>
        <Stack spacing={2}>
          <Typography variant="body2" color="text.secondary">
            Steps run top to bottom, after spaces are removed and the value is uppercased. The token is made from the
            result, so the same steps must be used on every extract.
          </Typography>
          {sample && (
            <Typography variant="body2" sx={{ fontFamily: 'monospace' }}>
              Sample: {sample} → normalised {normalised}
            </Typography>
          )}
          {steps.length === 0 && (
            <Typography color="text.secondary">
              No cleaning steps. The token is made from the normalised value.
            </Typography>
          )}
          {steps.map((step, i) => (
            <Paper key={i} variant="outlined" sx={{ p: 1.5 }} data-testid="cleaning-step">
              <Stack spacing={1}>
                <Stack direction="row" spacing={1} sx={{ alignItems: 'center' }}>
                  <Typography sx={{ fontWeight: 700, width: 20 }}>{i + 1}</Typography>
                  <TextField
                    size="small"
                    select
                    value={stepKind(step)}
                    onChange={(e) => {
                      const kind = oneOf(KINDS, e.target.value);
                      if (kind) replace(i, initialStep(kind));
                    }}
                    sx={{ flexGrow: 1 }}
                    slotProps={{ htmlInput: { 'aria-label': `Kind of step ${i + 1}` } }}
                  >
                    {STEP_KINDS.map((k) => (
                      <MenuItem key={k.kind} value={k.kind}>
                        {k.label}
                      </MenuItem>
                    ))}
                  </TextField>
                  <IconButton
                    size="small"
                    title="Move up"
                    aria-label="Move up"
                    disabled={i === 0}
                    onClick={() => move(i, -1)}
                  >
                    ↑
                  </IconButton>
                  <IconButton
                    size="small"
                    title="Move down"
                    aria-label="Move down"
                    disabled={i === steps.length - 1}
                    onClick={() => move(i, 1)}
                  >
                    ↓
                  </IconButton>
                  <IconButton
                    size="small"
                    title="Remove step"
                    aria-label="Remove step"
                    onClick={() => onChange(steps.filter((_, j) => j !== i))}
                  >
                    ✕
                  </IconButton>
                </Stack>
                <Box sx={{ pl: 3.5 }}>
                  <StepFields step={step} onChange={(s) => replace(i, s)} />
                </Box>
                {sample && (
                  <Typography variant="body2" sx={{ pl: 3.5, fontFamily: 'monospace' }} color="text.secondary">
                    {i === 0 ? normalised : outputs[i - 1]} → {outputs[i] || '(empty)'}
                  </Typography>
                )}
              </Stack>
            </Paper>
          ))}
          <Stack direction="row" spacing={1}>
            <TextField
              size="small"
              select
              value={addKind}
              onChange={(e) => setAddKind(oneOf(KINDS, e.target.value) ?? addKind)}
              sx={{ flexGrow: 1 }}
              slotProps={{ htmlInput: { 'aria-label': 'Kind of step to add' } }}
            >
              {STEP_KINDS.map((k) => (
                <MenuItem key={k.kind} value={k.kind}>
                  {k.label}
                </MenuItem>
              ))}
            </TextField>
            <Button variant="outlined" onClick={() => onChange([...steps, initialStep(addKind)])}>
              + Add step
            </Button>
          </Stack>
          {problem && <Typography color="error">{problem}</Typography>}
        </Stack>
      </DialogContent>
      <DialogActions>
        <Button onClick={onClose}>Close</Button>
        <Box sx={{ flexGrow: 1 }} />
        <Button
          onClick={() => {
            onChange(original.current);
            onClose();
          }}
        >
          Cancel
        </Button>
        <Button variant="contained" onClick={onClose}>
          Done
        </Button>
      </DialogActions>
    </Dialog>
  );
}
