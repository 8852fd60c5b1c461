// The panel a page shows when the record its route names does not exist: a heading, a line and
// the way back.

import { Button, Paper, Stack, Typography } from '@mui/material';

export function NotFoundPanel({
  title,
  text,
  back,
  onBack,
}: {
  title: string;
  text: string;
  back: string;
  onBack: () => void;
}) {
  return (
    <Paper variant="outlined" sx={{ p: 4, maxWidth: 640 }}>
      <Stack spacing={2} sx={{ alignItems: 'flex-start' }}>
        <Typography variant="h3" component="h1">
          {title}
        </Typography>
        <Typography color="text.secondary">{text}</Typography>
        <Button variant="contained" onClick={onBack}>
          {back}
        </Button>
      </Stack>
    </Paper>
  );
}
