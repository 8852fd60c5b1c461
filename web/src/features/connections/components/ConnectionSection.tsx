// A titled card of the connection form, with an optional footer of buttons.

import { Box, Paper, Typography } from '@mui/material';
import { type ReactNode } from 'react';

export function ConnectionSection({
  title,
  children,
  footer,
}: {
  title: string;
  children: ReactNode;
  footer?: ReactNode;
}) {
  return (
    <Paper variant="outlined" component="section" aria-label={title}>
      <Box sx={{ p: { xs: 2, md: 3 } }}>
        <Typography variant="h4" component="h2" sx={{ mb: 2 }}>
          {title}
        </Typography>
        {children}
      </Box>
      {footer && (
        <Box sx={{ px: { xs: 2, md: 3 }, py: 2, borderTop: 1, borderColor: 'divider', bgcolor: '#f8fafc' }}>
          {footer}
        </Box>
      )}
    </Paper>
  );
}
