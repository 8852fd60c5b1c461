// The fields of one cleaning step, by its kind: how many characters a range or the tail removes or
// keeps (and from which position), or the prefix or suffix a strip step removes, given as exact
// text or built up as a shape of letters, numbers and any signs.

import { Button, FormControlLabel, Radio, RadioGroup, Stack, TextField, Typography } from '@mui/material';
import type { ReactNode } from 'react';
import { describeShape, isValidShape, stepKind, type CleaningStep } from '../utils/cleaningSteps';

type StepOf<M extends CleaningStep['mode']> = Extract<CleaningStep, { mode: M }>;

interface FieldsProps<S extends CleaningStep> {
  step: S;
  onChange: (s: CleaningStep) => void;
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

// A field read as a sentence: "Keep [10] characters".
function Words({ before, after = 'characters', children }: { before: string; after?: string; children: ReactNode }) {
  return (
    <Stack direction="row" spacing={1} sx={{ alignItems: 'center', flexWrap: 'wrap' }}>
      <Typography variant="body2">{before}</Typography>
      {children}
      <Typography variant="body2">{after}</Typography>
    </Stack>
  );
}

// Characters counted from the start: removed, kept, or kept from a position.
function RangeFields({ step, onChange }: FieldsProps<StepOf<'range'>>) {
  const kind = stepKind(step);
  if (kind === 'remove-first')
    return (
      <Words before="Remove first">
        <NumberField
          label="Remove first"
          value={step.start}
          min={0}
          onChange={(start) => onChange({ ...step, start })}
        />
      </Words>
    );
  if (kind === 'keep-first')
    return (
      <Words before="Keep first">
        <NumberField
          label="Keep first"
          value={step.length ?? 1}
          min={1}
          onChange={(length) => onChange({ ...step, length })}
        />
      </Words>
    );
  return (
    <Stack direction="row" spacing={1} sx={{ alignItems: 'center', flexWrap: 'wrap' }}>
      <Words before="Keep">
        <NumberField
          label="Keep"
          value={step.length ?? 1}
          min={1}
          onChange={(length) => onChange({ ...step, length })}
        />
      </Words>
      <Words before="starting at position" after="">
        <NumberField
          label="Starting at position"
          value={step.start + 1}
          min={1}
          onChange={(p) => onChange({ ...step, start: p - 1 })}
        />
      </Words>
    </Stack>
  );
}

// Characters counted from the end: removed or kept.
function TailFields({ step, onChange }: FieldsProps<StepOf<'tail'>>) {
  if (stepKind(step) === 'remove-last')
    return (
      <Words before="Remove last">
        <NumberField label="Remove last" value={step.skip} min={0} onChange={(skip) => onChange({ ...step, skip })} />
      </Words>
    );
  return (
    <Words before="Keep last">
      <NumberField
        label="Keep last"
        value={step.length ?? 1}
        min={1}
        onChange={(length) => onChange({ ...step, length })}
      />
    </Words>
  );
}

// The shape of a prefix or suffix, built a sign at a time, and what it reads as.
function ShapeBuilder({ step, onChange }: FieldsProps<StepOf<'strip'>>) {
  return (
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
  );
}

// A prefix or suffix to remove, matched as exact text or as a shape.
function StripFields({ step, onChange }: FieldsProps<StepOf<'strip'>>) {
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
        <ShapeBuilder step={step} onChange={onChange} />
      )}
    </Stack>
  );
}

export function StepFields({ step, onChange }: FieldsProps<CleaningStep>) {
  if (step.mode === 'range') return <RangeFields step={step} onChange={onChange} />;
  if (step.mode === 'tail') return <TailFields step={step} onChange={onChange} />;
  return <StripFields step={step} onChange={onChange} />;
}
