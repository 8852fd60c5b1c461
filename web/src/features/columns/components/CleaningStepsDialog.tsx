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
  Stack,
  TextField,
  Typography,
} from '@mui/material';
import { oneOf } from '../../../lib/model/oneOf';
import { useRef, useState } from 'react';
import {
  STEP_KINDS,
  cleaningStepOutputs,
  initialStep,
  normaliseForToken,
  stepKind,
  validateCleaningStep,
  type CleaningStep,
  type StepKind,
} from '../utils/cleaningSteps';
import { StepFields } from './CleaningStepFields';

interface CleaningStepsDialogProps {
  columnName: string;
  steps: CleaningStep[];
  sample: string;
  onChange: (steps: CleaningStep[]) => void;
  onClose: () => void;
}

const KINDS = STEP_KINDS.map((k) => k.kind);

export function CleaningStepsDialog({ columnName, steps, sample, onChange, onClose }: CleaningStepsDialogProps) {
  const original = useRef(steps);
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
            <StepCard
              key={i}
              step={step}
              position={i}
              last={i === steps.length - 1}
              sample={sample ? { before: i === 0 ? normalised : outputs[i - 1], after: outputs[i] } : null}
              onChange={(s) => replace(i, s)}
              onMove={(d) => move(i, d)}
              onRemove={() => onChange(steps.filter((_, j) => j !== i))}
            />
          ))}
          <AddStepRow onAdd={(kind) => onChange([...steps, initialStep(kind)])} />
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

// The choice of a step's kind, among every kind there is.
function KindSelect({ value, label, onKind }: { value: StepKind; label: string; onKind: (kind: StepKind) => void }) {
  return (
    <TextField
      size="small"
      select
      value={value}
      onChange={(e) => {
        const kind = oneOf(KINDS, e.target.value);
        if (kind) onKind(kind);
      }}
      sx={{ flexGrow: 1 }}
      slotProps={{ htmlInput: { 'aria-label': label } }}
    >
      {STEP_KINDS.map((k) => (
        <MenuItem key={k.kind} value={k.kind}>
          {k.label}
        </MenuItem>
      ))}
    </TextField>
  );
}

interface StepCardProps {
  step: CleaningStep;
  position: number;
  last: boolean;
  // The sample before and after the step, where there is a sample.
  sample: { before: string; after: string } | null;
  onChange: (s: CleaningStep) => void;
  onMove: (by: number) => void;
  onRemove: () => void;
}

// One step: its number, its kind, moving it up or down, removing it, its fields, and what it does
// to the sample.
function StepCard({ step, position, last, sample, onChange, onMove, onRemove }: StepCardProps) {
  return (
    <Paper variant="outlined" sx={{ p: 1.5 }} data-testid="cleaning-step">
      <Stack spacing={1}>
        <Stack direction="row" spacing={1} sx={{ alignItems: 'center' }}>
          <Typography sx={{ fontWeight: 700, width: 20 }}>{position + 1}</Typography>
          <KindSelect
            value={stepKind(step)}
            label={`Kind of step ${position + 1}`}
            onKind={(kind) => onChange(initialStep(kind))}
          />
          <IconButton
            size="small"
            title="Move up"
            aria-label="Move up"
            disabled={position === 0}
            onClick={() => onMove(-1)}
          >
            ↑
          </IconButton>
          <IconButton size="small" title="Move down" aria-label="Move down" disabled={last} onClick={() => onMove(1)}>
            ↓
          </IconButton>
          <IconButton size="small" title="Remove step" aria-label="Remove step" onClick={onRemove}>
            ✕
          </IconButton>
        </Stack>
        <Box sx={{ pl: 3.5 }}>
          <StepFields step={step} onChange={onChange} />
        </Box>
        {sample && (
          <Typography variant="body2" sx={{ pl: 3.5, fontFamily: 'monospace' }} color="text.secondary">
            {sample.before} → {sample.after || '(empty)'}
          </Typography>
        )}
      </Stack>
    </Paper>
  );
}

// The kind of step to add next, and the button that adds it.
function AddStepRow({ onAdd }: { onAdd: (kind: StepKind) => void }) {
  const [kind, setKind] = useState<StepKind>('remove-first');
  return (
    <Stack direction="row" spacing={1}>
      <KindSelect value={kind} label="Kind of step to add" onKind={setKind} />
      <Button variant="outlined" onClick={() => onAdd(kind)}>
        + Add step
      </Button>
    </Stack>
  );
}
