// The frame of a signed-in page: the header, then the page's content in a centred column of
// readable width with the standard page padding.

import { Box, Container } from '@mui/material';
import type { ReactNode } from 'react';
import { AppHeader } from './AppHeader';

export interface PageFrameProps {
  title: string;
  actions?: ReactNode;
  leading?: ReactNode;
  children: ReactNode;
  maxWidth?: 'md' | 'lg' | 'xl' | false;
}

export function PageFrame({ title, actions, leading, children, maxWidth = 'lg' }: PageFrameProps) {
  return (
    <Box sx={{ minHeight: '100vh', display: 'flex', flexDirection: 'column', bgcolor: 'background.default' }}>
      <AppHeader title={title} actions={actions} leading={leading} />
      <Container component="main" maxWidth={maxWidth} sx={{ flexGrow: 1, py: { xs: 3, md: 5 }, px: { xs: 2, md: 4 } }}>
        {children}
      </Container>
    </Box>
  );
}
