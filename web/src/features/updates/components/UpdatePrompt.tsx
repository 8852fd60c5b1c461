// The update card in the bottom right corner: how the last update ended (it did not apply, or it
// did), a refused package (or one that did not arrive intact at this start's check), an installed update whose restart waits for the running work, or a
// newer version to install (or to pass on to IT for a managed installation) with the
// installation's progress, the readiness problems and the installation error below. It stays
// under dialogs, so that it never covers what a dialog shows, and dialogs keep clear of it where
// the window is wide enough for both.

import Close from '@mui/icons-material/Close';
import SystemUpdateAlt from '@mui/icons-material/SystemUpdateAlt';
import { Alert, AlertTitle, Box, Button, IconButton, LinearProgress, Paper, Stack, Typography } from '@mui/material';
import { useEffect } from 'react';
import { useUpdates } from '../hooks/UpdateProvider';
import { failureText, offerText, progressText, refusedText, successText, waitingText } from '../utils/updateText';

type Variant = 'failed' | 'succeeded' | 'refused' | 'waiting' | 'offer';

// The card's width and its margin from the window's edge.
const CARD_WIDTH = 340;
const CARD_MARGIN = 16;

export function UpdatePrompt() {
  const u = useUpdates();
  const shownAtAll = u.visible && !!(u.lastFailure || u.lastSuccess || u.version);
  // While shown, dialogs keep clear of the corner it stands in (the theme's dialog container).
  useEffect(() => {
    if (!shownAtAll) return;
    const root = document.documentElement.style;
    root.setProperty('--corner-card-room', `${CARD_WIDTH + 2 * CARD_MARGIN}px`);
    return () => {
      root.removeProperty('--corner-card-room');
    };
  }, [shownAtAll]);
  if (!shownAtAll) return null;
  const { variant, title, text } = cardText(u);
  const working = u.phase !== 'idle';
  const close = variant === 'failed' ? u.dismissFailure : variant === 'succeeded' ? u.dismissSuccess : u.dismiss;
  const shown = variant === 'offer' && working && u.progress ? progressText(u.progress, u.version) : null;

  return (
    <Paper
      variant="outlined"
      role="status"
      aria-live="polite"
      data-testid="update-prompt"
      sx={{
        position: 'fixed',
        right: CARD_MARGIN,
        bottom: CARD_MARGIN,
        width: CARD_WIDTH,
        maxWidth: 'calc(100vw - 2rem)',
        maxHeight: 'calc(100vh - 2rem)',
        overflowY: 'auto',
        p: 2.5,
        // Below dialogs and their backdrop: an open dialog (the export's progress) is never covered.
        zIndex: (t) => t.zIndex.modal - 1,
        boxShadow: '0 12px 32px rgba(15, 23, 42, 0.16)',
      }}
    >
      <Stack spacing={1.5}>
        <Stack direction="row" spacing={1} sx={{ alignItems: 'center' }}>
          <SystemUpdateAlt
            color={
              variant === 'failed' || variant === 'refused'
                ? 'warning'
                : variant === 'succeeded' || variant === 'waiting'
                  ? 'success'
                  : 'primary'
            }
            fontSize="small"
          />
          <Typography variant="h5" component="h2" sx={{ flexGrow: 1 }}>
            {title}
          </Typography>
          <IconButton aria-label="Dismiss" size="small" onClick={close}>
            <Close fontSize="small" />
          </IconButton>
        </Stack>
        <Typography variant="body2" color="text.secondary" data-testid="update-text">
          {text}
        </Typography>
        {shown && (
          <Box data-testid="update-progress">
            <Typography variant="body2">{shown.text}</Typography>
            <LinearProgress
              sx={{ mt: 0.5 }}
              aria-label="Update progress"
              variant={shown.percent === null ? 'indeterminate' : 'determinate'}
              value={shown.percent ?? undefined}
            />
          </Box>
        )}
        {variant === 'refused' && u.refused && (
          <Alert severity="error" sx={{ whiteSpace: 'pre-line' }} data-testid="update-refused">
            {u.refused}
          </Alert>
        )}
        <UpdateActions u={u} variant={variant} />
        <UpdateProblems u={u} />
      </Stack>
    </Paper>
  );
}

type Updates = ReturnType<typeof useUpdates>;

// The card's buttons for what it shows: dismiss, install or try again (not for a managed one).
function UpdateActions({ u, variant }: { u: Updates; variant: Variant }) {
  const working = u.phase !== 'idle';
  const label = u.phase === 'preflight' ? 'Checking…' : 'Installing…';
  return (
    <Stack direction="row" spacing={1} sx={{ justifyContent: 'flex-end' }}>
      {variant === 'failed' && (
        <Button size="small" onClick={u.dismissFailure}>
          Dismiss
        </Button>
      )}
      {variant === 'succeeded' && (
        <Button size="small" onClick={u.dismissSuccess}>
          OK
        </Button>
      )}
      {variant === 'refused' && (
        <Button size="small" onClick={u.dismiss}>
          Close
        </Button>
      )}
      {variant === 'offer' && (
        <Button size="small" onClick={u.dismiss} disabled={working}>
          {u.managed ? 'Got it' : 'Later'}
        </Button>
      )}
      {!u.managed && (variant === 'failed' || variant === 'offer') && (
        <Button size="small" variant="contained" onClick={u.install} disabled={working}>
          {working ? label : variant === 'failed' ? 'Try again' : 'Update now'}
        </Button>
      )}
    </Stack>
  );
}

// Why the machine is not ready to update, and how the last installation failed.
function UpdateProblems({ u }: { u: Updates }) {
  return (
    <>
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
    </>
  );
}

// What the card shows, and its title and text.
function cardText(u: Updates): { variant: Variant; title: string; text: string } {
  const variant: Variant = u.lastFailure
    ? 'failed'
    : u.lastSuccess
      ? 'succeeded'
      : u.refused
        ? 'refused'
        : u.waiting
          ? 'waiting'
          : 'offer';
  const titles: Record<Variant, string> = {
    failed: "Update didn't finish",
    succeeded: 'Update installed',
    refused: u.retryLater ? 'Update not downloaded' : 'Update refused',
    waiting: 'Restart pending',
    offer: u.managed ? 'New version available' : 'Update available',
  };
  const texts: Record<Variant, string> = {
    failed: u.lastFailure ? failureText(u.lastFailure, u.managed) : '',
    succeeded: u.lastSuccess ? successText(u.lastSuccess) : '',
    refused: refusedText(u.version, u.retryLater),
    waiting: waitingText(u.version),
    offer: u.version ? offerText(u.version, u.managed) : '',
  };
  return { variant, title: titles[variant], text: texts[variant] };
}
