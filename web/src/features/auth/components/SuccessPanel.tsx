// The closing view of an account step: a tick, a title, the text and what comes next.

import CheckRounded from '@mui/icons-material/CheckRounded';
import { Box, Stack, Typography } from '@mui/material';
import type { ReactNode } from 'react';

export function SuccessPanel({
  title,
  children,
  actions,
}: {
  title: string;
  children: ReactNode;
  actions?: ReactNode;
}) {
  return (
    <Stack spacing={2} role="status" data-testid="success-panel" sx={{ alignItems: 'center', textAlign: 'center' }}>
      <Box
        sx={{
          width: 52,
          height: 52,
          borderRadius: '50%',
          bgcolor: '#dcfce7',
          color: 'success.main',
          display: 'grid',
          placeItems: 'center',
        }}
      >
        <CheckRounded aria-label="✓" />
      </Box>
      <Typography variant="h4" component="h2">
        {title}
      </Typography>
      <Box sx={{ color: 'text.secondary' }}>{children}</Box>
      {actions && (
        <Stack spacing={1.5} sx={{ width: '100%', pt: 1 }}>
          {actions}
        </Stack>
      )}
    </Stack>
  );
}
