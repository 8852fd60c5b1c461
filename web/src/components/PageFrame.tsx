// The frame of a signed-in page: the header, then the page's content in a centred column of
// readable width with the standard page padding; the window's title names the page.

import { Box, Container } from '@mui/material';
import type { ReactNode } from 'react';
import { AppHeader } from './AppHeader';
import { PRODUCT_TITLE, useDocumentTitle } from './useDocumentTitle';

interface PageFrameProps {
  // The header's title: the program's name, unless the page names itself there.
  title?: string;
  // What the window's title calls the page.
  pageTitle: string;
  // The header's title is the page's level-one heading (the content has none of its own).
  titleIsHeading?: boolean;
  actions?: ReactNode;
  leading?: ReactNode;
  children: ReactNode;
  maxWidth?: 'md' | 'lg' | 'xl' | false;
}

export function PageFrame({
  title = PRODUCT_TITLE,
  pageTitle,
  titleIsHeading,
  actions,
  leading,
  children,
  maxWidth = 'lg',
}: PageFrameProps) {
  useDocumentTitle(pageTitle);
  return (
    <Box sx={{ minHeight: '100vh', display: 'flex', flexDirection: 'column', bgcolor: 'background.default' }}>
      <AppHeader title={title} actions={actions} leading={leading} titleIsHeading={titleIsHeading} />
      <Container component="main" maxWidth={maxWidth} sx={{ flexGrow: 1, py: { xs: 3, md: 5 }, px: { xs: 2, md: 4 } }}>
        {children}
      </Container>
    </Box>
  );
}
