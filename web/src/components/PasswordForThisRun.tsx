// Said wherever a database source is used that cannot sign in for this run (its card, its editor,
// the export dialog): why (no password for this run, no user name, or a password the server
// refused), and the fields to enter what is missing. What is entered is tried on the server before
// it is kept; until it works the prompt keeps asking, saying why, and "Cancel" stops a try that
// takes long. Once it works the prompt says so, holding the focus where the form was.

import { Alert, AlertTitle, Button, IconButton, Stack, TextField, Typography } from '@mui/material';
import CloseIcon from '@mui/icons-material/Close';
import { useEffect, useId, useRef } from 'react';
import {
  MISSING_PASSWORD_TITLE,
  MISSING_SIGN_IN_TITLE,
  REFUSED_PASSWORD_TITLE,
  missingPasswordText,
} from '../lib/model/runPassword';
import type { SignInPrompt } from '../lib/stores/useRunPassword';
import { useSignInTry, type SignInTry } from './hooks/useSignInTry';

export function PasswordForThisRun({ prompt }: { prompt: SignInPrompt }) {
  const { need, sourceName, onTry, onDismiss } = prompt;
  const signIn = useSignInTry(need, onTry);
  const done = useRef<HTMLDivElement | null>(null);
  const id = useId();

  // Once the sign-in works the form goes: the focus moves to what says so.
  useEffect(() => {
    if (!need) done.current?.focus();
  }, [need]);

  if (!need) {
    return (
      <Alert
        severity="success"
        ref={done}
        tabIndex={-1}
        role="status"
        data-testid="run-password-accepted"
        action={
          <IconButton aria-label="Dismiss" color="inherit" size="small" onClick={onDismiss}>
            <CloseIcon fontSize="small" />
          </IconButton>
        }
      >
        {sourceName ? `${sourceName}: ` : ''}The password works: it is kept for this run.
      </Alert>
    );
  }

  const title = need.refused ? REFUSED_PASSWORD_TITLE : need.userName ? MISSING_PASSWORD_TITLE : MISSING_SIGN_IN_TITLE;
  return (
    <Alert
      severity="warning"
      data-testid="run-password"
      onClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => e.stopPropagation()}
    >
      <AlertTitle sx={{ fontWeight: 700 }}>{sourceName ? `${sourceName}: ${title.toLowerCase()}` : title}</AlertTitle>
      {missingPasswordText(need)}
      <SignInForm id={id} signIn={signIn} />
      {signIn.failure && (
        <Typography
          id={`${id}-failure`}
          variant="body2"
          role="alert"
          sx={{ mt: 1, fontWeight: 600, overflowWrap: 'anywhere' }}
          data-testid="run-password-failure"
        >
          {signIn.failure}
        </Typography>
      )}
    </Alert>
  );
}

// The user name (where it is asked for) and the password, with the button that tries them and the
// one that gives up a try under way.
function SignInForm({ id, signIn }: { id: string; signIn: SignInTry }) {
  const { asksUserName, userName, setUserName, password, setPassword, passwordField, ready, trying, failure } = signIn;
  return (
    <Stack
      component="form"
      direction="row"
      sx={{ mt: 1, alignItems: 'center', flexWrap: 'wrap', gap: 1 }}
      onSubmit={(e) => {
        e.preventDefault();
        void signIn.use();
      }}
    >
      {asksUserName && (
        <TextField
          id={`${id}-user`}
          size="small"
          label="User name"
          autoComplete="off"
          value={userName}
          onChange={(e) => setUserName(e.target.value)}
          sx={{ bgcolor: 'background.paper', minWidth: 160, flex: 1 }}
          slotProps={{ htmlInput: { 'data-testid': 'run-password-user', readOnly: trying } }}
        />
      )}
      <TextField
        id={id}
        size="small"
        type="password"
        label="Database password"
        autoComplete="off"
        value={password}
        inputRef={passwordField}
        onChange={(e) => setPassword(e.target.value)}
        error={!!failure}
        sx={{ bgcolor: 'background.paper', minWidth: 180, flex: 1 }}
        slotProps={{
          htmlInput: {
            'data-testid': 'run-password-field',
            readOnly: trying,
            'aria-describedby': failure ? `${id}-failure` : undefined,
          },
        }}
      />
      <Button type="submit" variant="outlined" color="inherit" disabled={!ready} data-testid="run-password-use">
        {trying ? 'Trying the password…' : 'Use password'}
      </Button>
      {trying && (
        <Button color="inherit" onClick={signIn.cancel} data-testid="run-password-cancel">
          Cancel
        </Button>
      )}
    </Stack>
  );
}
