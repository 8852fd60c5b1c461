// The update card in the bottom right corner: a failed last update, or a newer version to
// install (or to pass on to IT for a managed installation), with the readiness problems and the
// installation error below.

import Close from '@mui/icons-material/Close';
import SystemUpdateAlt from '@mui/icons-material/SystemUpdateAlt';
import { Alert, AlertTitle, Box, Button, IconButton, Paper, Stack, Typography } from '@mui/material';
import { useUpdates } from '../hooks/UpdateProvider';
import { failureText, offerText } from '../utils/updateText';

export function UpdatePrompt() {
  const u = useUpdates();
  if (!u.visible || (!u.lastFailure && !u.version)) return null;
  const failed = u.lastFailure !== null;
  const working = u.phase !== 'idle';
  const progress = u.phase === 'preflight' ? 'Checking…' : 'Installing…';
  const title = failed ? "Update didn't finish" : u.managed ? 'New version available' : 'Update available';
  const close = failed ? u.dismissFailure : u.dismiss;

  return (
    <Paper
      variant="outlined"
      role="status"
      aria-live="polite"
      data-testid="update-prompt"
      sx={{
        position: 'fixed',
        right: 16,
        bottom: 16,
        width: 340,
        maxWidth: 'calc(100vw - 2rem)',
        p: 2.5,
        zIndex: (t) => t.zIndex.snackbar,
        boxShadow: '0 12px 32px rgba(15, 23, 42, 0.16)',
      }}
    >
      <Stack spacing={1.5}>
        <Stack direction="row" spacing={1} sx={{ alignItems: 'center' }}>
          <SystemUpdateAlt color={failed ? 'warning' : 'primary'} fontSize="small" />
          <Typography variant="h5" component="h2" sx={{ flexGrow: 1 }}>
            {title}
          </Typography>
          <IconButton aria-label="Dismiss" size="small" onClick={close}>
            <Close fontSize="small" />
          </IconButton>
        </Stack>
        <Typography variant="body2" color="text.secondary">
          {failed ? failureText(u.lastFailure!, u.managed) : offerText(u.version!, u.managed)}
        </Typography>
        <Stack direction="row" spacing={1} sx={{ justifyContent: 'flex-end' }}>
          {failed ? (
            <Button size="small" onClick={u.dismissFailure}>
              Dismiss
            </Button>
          ) : (
            <Button size="small" onClick={u.dismiss} disabled={working}>
              {u.managed ? 'Got it' : 'Later'}
            </Button>
          )}
          {!u.managed && (
            <Button size="small" variant="contained" onClick={u.install} disabled={working}>
              {working ? progress : failed ? 'Try again' : 'Update now'}
            </Button>
          )}
        </Stack>
        {u.blockers && u.blockers.length > 0 && (
          <Alert severity="warning">
            <AlertTitle>This machine isn't ready to update</AlertTitle>
            The app hasn't been changed. Your IT team may need to:
            <Box component="ul" sx={{ m: 0, mt: 0.5, pl: 2.5 }}>
              {u.blockers.map((b) => (
                <li key={b.id}>
                  <strong>{b.name}:</strong> {b.it_action ?? b.detail}
                </li>
              ))}
            </Box>
          </Alert>
        )}
        {u.error && (
          <Alert severity="error" sx={{ whiteSpace: 'pre-line' }}>
            Update failed: {u.error}
          </Alert>
        )}
      </Stack>
    </Paper>
  );
}
