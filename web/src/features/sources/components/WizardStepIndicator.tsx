// The step row of the database wizard: where the user is, and a way back to a finished step.

import Check from '@mui/icons-material/Check';
import { Box, Stack, Typography } from '@mui/material';
import { Fragment } from 'react';

export type Step = 'connection' | 'tables' | 'configure';

const STEPS: { key: Step; label: string }[] = [
  { key: 'connection', label: 'SQL Connection' },
  { key: 'tables', label: 'Select Tables' },
  { key: 'configure', label: 'Configure Sources' },
];

export function StepIndicator({
  step,
  done,
  onStep,
}: {
  step: Step;
  done: Record<Step, boolean>;
  onStep: (s: Step) => void;
}) {
  const at = STEPS.findIndex((s) => s.key === step);
  return (
    <Stack direction="row" sx={{ alignItems: 'center', mb: 3 }} aria-label="Wizard steps">
      {STEPS.map((s, i) => {
        const current = s.key === step;
        const complete = !current && done[s.key];
        const colour = current ? 'primary.main' : complete ? 'success.main' : 'grey.400';
        return (
          <Fragment key={s.key}>
            <Stack
              direction="row"
              spacing={1}
              sx={{ alignItems: 'center', cursor: complete ? 'pointer' : 'default' }}
              onClick={() => complete && onStep(s.key)}
              role={complete ? 'button' : undefined}
              tabIndex={complete ? 0 : undefined}
              onKeyDown={(e) => complete && e.key === 'Enter' && onStep(s.key)}
            >
              <Box
                sx={{
                  width: 32,
                  height: 32,
                  borderRadius: '50%',
                  bgcolor: colour,
                  color: '#fff',
                  display: 'grid',
                  placeItems: 'center',
                  fontWeight: 700,
                }}
              >
                {complete ? <Check fontSize="small" /> : i + 1}
              </Box>
              <Typography
                sx={{
                  fontWeight: current ? 700 : 500,
                  color: current ? 'text.primary' : 'text.secondary',
                  whiteSpace: 'nowrap',
                }}
              >
                {s.label}
              </Typography>
            </Stack>
            {i < STEPS.length - 1 && (
              <Box sx={{ flexGrow: 1, height: 2, mx: 2, bgcolor: i < at ? 'success.main' : 'grey.300' }} />
            )}
          </Fragment>
        );
      })}
    </Stack>
  );
}
