// The export's not-found page.

import { Box, Divider, Stack, Typography } from '@mui/material';
import { useEffect } from 'react';

export function NotFoundPage() {
  useEffect(() => {
    document.title = '404: This page could not be found';
  }, []);
  return (
    <Box sx={{ minHeight: '100vh', display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
      <Stack
        direction="row"
        spacing={3}
        divider={<Divider orientation="vertical" flexItem />}
        sx={{ alignItems: 'center' }}
      >
        <Typography component="h1" sx={{ fontSize: '2.5rem', fontWeight: 600 }}>
          404
        </Typography>
        <Typography component="h2" variant="body1">
          This page could not be found.
        </Typography>
      </Stack>
    </Box>
  );
}
