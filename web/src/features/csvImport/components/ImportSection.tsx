// A card of the import page with its heading; the first card names the page (`level` 1), the steps
// follow (level 2).

import { Card, CardContent, Typography } from '@mui/material';
import type { ReactNode } from 'react';

export function Section({
  title,
  children,
  testId,
  level = 2,
}: {
  title: string;
  children: ReactNode;
  testId?: string;
  level?: 1 | 2;
}) {
  return (
    <Card variant="outlined" data-testid={testId}>
      <CardContent>
        <Typography variant="h5" component={level === 1 ? 'h1' : 'h2'} sx={{ mb: 2 }}>
          {title}
        </Typography>
        {children}
      </CardContent>
    </Card>
  );
}
