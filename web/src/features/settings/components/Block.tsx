// A titled block of a settings panel.

import { Box, Typography } from '@mui/material';
import type { ReactNode } from 'react';

export function Block({ title, children, testId }: { title?: string; children: ReactNode; testId?: string }) {
  return (
    <Box
      component="section"
      data-testid={testId}
      sx={{ py: 2.5, borderTop: 1, borderColor: 'divider', '&:first-of-type': { borderTop: 0, pt: 0 } }}
    >
      {title && (
        <Typography variant="h6" component="h4" sx={{ mb: 1.25 }}>
          {title}
        </Typography>
      )}
      {children}
    </Box>
  );
}
