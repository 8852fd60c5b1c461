// A spinner with an optional line of text, centred in its area or in the whole window.

import { Box, CircularProgress, Typography } from '@mui/material';

export function CenteredSpinner({ text, fullScreen = false }: { text?: string; fullScreen?: boolean }) {
  return (
    <Box
      role="status"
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
      <CircularProgress size={36} thickness={4} />
      {text && <Typography variant="body1">{text}</Typography>}
    </Box>
  );
}
