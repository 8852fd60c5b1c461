// Building blocks shared by the settings panels: the panel heading with its lead text, a titled
// block, and a check box whose label is a bold title over an explanation.

import { Box, Checkbox, FormControlLabel, Stack, Typography } from '@mui/material';
import type { ReactNode } from 'react';

// Scrolls an outcome that appears below the fold of the panel into view (a ref callback).
export function revealOnShow(el: HTMLElement | null): void {
  el?.scrollIntoView?.({ block: 'nearest', behavior: 'smooth' });
}

export function PanelHeading({ title, children }: { title: string; children?: ReactNode }) {
  return (
    <Stack spacing={0.75} sx={{ mb: 3 }}>
      <Typography variant="h4" component="h3">
        {title}
      </Typography>
      {children && (
        <Typography variant="body2" color="text.secondary" component="div">
          {children}
        </Typography>
      )}
    </Stack>
  );
}

export function Block({ title, children, testId }: { title?: string; children: ReactNode; testId?: string }) {
  return (
    <Box component="section" data-testid={testId} sx={{ py: 2.5, borderTop: 1, borderColor: 'divider', '&:first-of-type': { borderTop: 0, pt: 0 } }}>
      {title && (
        <Typography variant="h6" component="h4" sx={{ mb: 1.25 }}>
          {title}
        </Typography>
      )}
      {children}
    </Box>
  );
}

export interface ExplainedCheckboxProps {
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
          slotProps={{ input: { 'data-testid': testId } as Record<string, unknown> }}
        />
      }
      label={
        <Box>
          <Typography variant="body2" component="span" sx={{ fontWeight: 600, display: 'block', color: 'text.primary' }}>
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
