// The frame of the sign-in and account pages: the program's mark, the page's heading and line,
// and one card holding the form. While the identity client starts it shows a spinner; when it
// could not be configured, the configuration error instead of the form.

import { Alert, AlertTitle, Box, Paper, Stack, Typography } from '@mui/material';
import type { ReactNode } from 'react';
import { BrandMark } from '../../../components/BrandMark';
import { CenteredSpinner } from '../../../components/CenteredSpinner';
import { useDocumentTitle } from '../../../components/useDocumentTitle';
import { useIdentityClient } from '../../../lib/session/IdentityClientProvider';

interface AuthLayoutProps {
  heading: string;
  line: string;
  // What the window's title calls the page.
  pageTitle: string;
  children: ReactNode;
}

export function AuthLayout({ heading, line, pageTitle, children }: AuthLayoutProps) {
  useDocumentTitle(pageTitle);
  const identity = useIdentityClient();
  let body: ReactNode = children;
  if (identity.isLoading) body = <CenteredSpinner text="Initializing authentication..." />;
  else if (identity.error)
    body = (
      <Alert severity="error" role="alert" data-testid="configuration-error">
        <AlertTitle>Configuration Error</AlertTitle>
        {identity.error}
      </Alert>
    );

  return (
    <Box
      sx={{
        minHeight: '100vh',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        px: 2,
        py: 3,
        background: 'linear-gradient(180deg, #eef3fb 0%, #f4f6fa 100%)',
      }}
    >
      <Box component="main" sx={{ width: '100%', maxWidth: 500 }}>
        <Stack spacing={0.75} sx={{ alignItems: 'center', mb: 3, textAlign: 'center' }}>
          <Stack direction="row" spacing={1.5} sx={{ alignItems: 'center' }}>
            <BrandMark size={36} />
            <Typography variant="h2" component="h1">
              {heading}
            </Typography>
          </Stack>
          <Typography variant="subtitle1" component="p">
            {line}
          </Typography>
        </Stack>
        <Paper
          variant="outlined"
          sx={{ p: { xs: 3, sm: 4 }, boxShadow: '0 1px 2px rgba(15, 23, 42, 0.04), 0 8px 24px rgba(15, 23, 42, 0.06)' }}
        >
          {body}
        </Paper>
      </Box>
    </Box>
  );
}
