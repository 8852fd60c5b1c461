// The heading of a settings panel with its lead text.

import { Stack, Typography } from '@mui/material';
import type { ReactNode } from 'react';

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
