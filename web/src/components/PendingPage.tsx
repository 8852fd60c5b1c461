// Stands in for a page whose work has not landed in this build yet, inside the usual frame.

import { Button, Paper, Stack, Typography } from '@mui/material';
import { useSpaRouter } from '../lib/router/SpaRouter';
import { PageFrame } from './PageFrame';

export function PendingPage({ name }: { name: string }) {
  const { navigate } = useSpaRouter();
  return (
    <PageFrame title="Kestrow Vantel" pageTitle={name}>
      <Paper variant="outlined" sx={{ p: 4, maxWidth: 640 }}>
        <Stack spacing={2} sx={{ alignItems: 'flex-start' }}>
          <Typography variant="h3" component="h1">
            {name}
          </Typography>
          <Typography color="text.secondary">This page is not available in this build yet.</Typography>
          <Button variant="contained" onClick={() => navigate('/')}>
            Back to home
          </Button>
        </Stack>
      </Paper>
    </PageFrame>
  );
}
