// The header of the signed-in pages: an optional leading control (a back arrow), the program's mark
// and a title on the left, the page's actions (client badge, update, settings, sign-out) on the right.

import { AppBar, Box, Stack, Toolbar, Typography } from '@mui/material';
import type { ReactNode } from 'react';
import { BrandMark } from './BrandMark';

// `titleIsHeading`: the title names the page and is its level-one heading (pages without one of
// their own in the content).
export function AppHeader({
  title,
  actions,
  leading,
  titleIsHeading,
}: {
  title: string;
  actions?: ReactNode;
  leading?: ReactNode;
  titleIsHeading?: boolean;
}) {
  return (
    <AppBar
      position="sticky"
      color="inherit"
      elevation={0}
      sx={{ borderBottom: 1, borderColor: 'divider', bgcolor: 'background.paper' }}
    >
      <Toolbar sx={{ gap: 2, minHeight: { xs: 64 }, px: { xs: 2, md: 4 } }}>
        <Stack direction="row" spacing={1.5} sx={{ alignItems: 'center', minWidth: 0 }}>
          {leading}
          <BrandMark size={30} />
          <Typography component={titleIsHeading ? 'h1' : 'span'} variant="h4" noWrap>
            {title}
          </Typography>
        </Stack>
        <Box sx={{ flexGrow: 1 }} />
        {actions && (
          <Stack direction="row" spacing={1.5} sx={{ alignItems: 'center', flexShrink: 0 }}>
            {actions}
          </Stack>
        )}
      </Toolbar>
    </AppBar>
  );
}
