// A settings check box whose label is a bold title over an explanation.

import { Box, Checkbox, FormControlLabel, Typography } from '@mui/material';
import { inputTestId } from '../../../components/selectTestId';
import type { ReactNode } from 'react';

interface ExplainedCheckboxProps {
  title: string;
  explanation: ReactNode;
  checked: boolean;
  disabled?: boolean;
  onChange: (checked: boolean) => void;
  testId?: string;
}

export function ExplainedCheckbox({ title, explanation, checked, disabled, onChange, testId }: ExplainedCheckboxProps) {
  return (
    <FormControlLabel
      sx={{ alignItems: 'flex-start', mx: 0, gap: 1 }}
      control={
        <Checkbox
          checked={checked}
          disabled={disabled}
          onChange={(e) => onChange(e.target.checked)}
          sx={{ p: 0.5, mt: -0.25 }}
          slotProps={{ input: inputTestId(testId) }}
        />
      }
      label={
        <Box>
          <Typography
            variant="body2"
            component="span"
            sx={{ fontWeight: 600, display: 'block', color: 'text.primary' }}
          >
            {title}
          </Typography>
          <Typography variant="body2" color="text.secondary" component="span" sx={{ display: 'block', mt: 0.25 }}>
            {explanation}
          </Typography>
        </Box>
      }
    />
  );
}
