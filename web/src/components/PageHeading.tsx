// The heading block at the top of a page's content: an optional back button, the title with a
// line below it, and the page's actions on the right (wrapping under the title on narrow windows).

import ArrowBack from '@mui/icons-material/ArrowBack';
import { Box, Button, Stack, Typography } from '@mui/material';
import type { ReactNode } from 'react';

interface PageHeadingProps {
  title: ReactNode;
  subtitle?: ReactNode;
  back?: { label: string; onClick: () => void };
  actions?: ReactNode;
  badge?: ReactNode;
}

export function PageHeading({ title, subtitle, back, actions, badge }: PageHeadingProps) {
  return (
    <Box sx={{ mb: 3 }}>
      {back && (
        <Button
          size="small"
          variant="outlined"
          startIcon={<ArrowBack />}
          onClick={back.onClick}
          sx={{ mb: 1.5 }}
          data-testid="page-back"
        >
          {back.label}
        </Button>
      )}
      <Stack
        direction="row"
        sx={{ alignItems: 'flex-start', justifyContent: 'space-between', gap: 2, flexWrap: 'wrap' }}
      >
        <Box sx={{ minWidth: 0, flex: '1 1 320px' }}>
          <Stack direction="row" spacing={1.5} sx={{ alignItems: 'center', flexWrap: 'wrap', rowGap: 1 }}>
            <Typography variant="h2" component="h1" sx={{ overflowWrap: 'anywhere' }}>
              {title}
            </Typography>
            {badge}
          </Stack>
          {subtitle && (
            <Typography component="div" color="text.secondary" sx={{ mt: 0.5 }}>
              {subtitle}
            </Typography>
          )}
        </Box>
        {actions && (
          <Stack direction="row" spacing={1} sx={{ alignItems: 'center', flexWrap: 'wrap', rowGap: 1 }}>
            {actions}
          </Stack>
        )}
      </Stack>
    </Box>
  );
}
