// A spinner with an optional line of text, centred in its area or in the whole window. Across the
// whole window it is the page for now: its main landmark, with the line ("Loading…" when none is
// given) as the page's heading, so that assistive tools find a page that says it is loading.

import { Box, CircularProgress, Typography } from '@mui/material';

export function CenteredSpinner({ text, fullScreen = false }: { text?: string; fullScreen?: boolean }) {
  const line = text ?? (fullScreen ? 'Loading…' : undefined);
  return (
    <Box
      component={fullScreen ? 'main' : 'div'}
      role={fullScreen ? undefined : 'status'}
      aria-live="polite"
      sx={{
        minHeight: fullScreen ? '100vh' : 240,
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        justifyContent: 'center',
        gap: 2,
        color: 'text.secondary',
      }}
    >
      <CircularProgress size={36} thickness={4} aria-label={line ?? 'Loading'} />
      {line && (
        <Typography variant="body1" component={fullScreen ? 'h1' : 'p'}>
          {line}
        </Typography>
      )}
    </Box>
  );
}
