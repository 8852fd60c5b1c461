// A labelled input with its label above the field (and an optional action beside the label), a
// hint below it, and the accessibility wiring between the three.

import { Box, FormControl, FormHelperText, FormLabel, OutlinedInput, type OutlinedInputProps } from '@mui/material';
import { useId, type ReactNode } from 'react';

interface FormFieldProps extends Omit<OutlinedInputProps, 'id' | 'label'> {
  label: string;
  labelAction?: ReactNode;
  hint?: ReactNode;
}

export function FormField({ label, labelAction, hint, required, ...input }: FormFieldProps) {
  const id = useId();
  const hintId = hint ? `${id}-hint` : undefined;
  return (
    <FormControl fullWidth required={required}>
      <Box sx={{ display: 'flex', alignItems: 'baseline', justifyContent: 'space-between', mb: 0.75, minHeight: 24 }}>
        <FormLabel
          htmlFor={id}
          sx={{
            fontWeight: 600,
            fontSize: '0.875rem',
            color: 'text.primary',
            '&.Mui-focused': { color: 'text.primary' },
          }}
        >
          {label}
        </FormLabel>
        {labelAction}
      </Box>
      <OutlinedInput id={id} size="small" aria-describedby={hintId} sx={{ minHeight: 42 }} {...input} />
      {hint && <FormHelperText id={hintId}>{hint}</FormHelperText>}
    </FormControl>
  );
}
