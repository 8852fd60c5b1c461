// Sign-in with user name and password (secure remote password). Moves on to the second factor,
// the new-password step or the password reset when the user pool asks for them.

import { failureCode, signInWithPassword } from '../../../lib/session/identityClient';
import { Box, Link, Stack } from '@mui/material';
import { useState, type FormEvent } from 'react';
import { BusyButton } from '../../../components/BusyButton';
import { CenteredSpinner } from '../../../components/CenteredSpinner';
import { FormField } from '../../../components/FormField';
import { MessageLine } from '../../../components/MessageLine';
import { logger } from '../../../lib/telemetry/logger';
import { ROUTES } from '../../../lib/router/routes';
import { useSpaRouter } from '../../../lib/router/SpaRouter';
import { emitTelemetry } from '../../../lib/telemetry/client';
import { useAuth } from '../../../lib/session/AuthProvider';
import { useAuthSubmit, useLater, useLeaveWhenSignedIn } from '../hooks/useAuthPage';
import { loginErrorMessage, NOT_CONFIRMED, PASSWORD_RESET_REQUIRED } from '../utils/messages';
import { AUTHENTICATOR_APP, maskEmail, storeMfaContext } from '../utils/mfa';
import { routeAfterSignIn, withRedirect } from '../utils/redirect';
import { AuthLayout } from './AuthLayout';

export function LoginPage() {
  const { refetch } = useAuth();
  const { params, navigate } = useSpaRouter();
  const redirect = params.redirect || null;
  const { later, pause } = useLater();
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const { busy, error, setError, run } = useAuthSubmit('Sign-in');
  const [toChallenge, setToChallenge] = useState(false);

  useLeaveWhenSignedIn(routeAfterSignIn(redirect));

  const toReset = () => {
    setError(PASSWORD_RESET_REQUIRED);
    later(() => navigate(withRedirect(ROUTES.forgotPassword, redirect)), 2000);
  };

  const submit = (e: FormEvent) => {
    e.preventDefault();
    void run(async () => {
      const name = username.trim();
      if (!name) return setError('Please enter your username or email.');
      if (!password) return setError('Please enter your password.');
      emitTelemetry('info', 'login_started');
      let result;
      try {
        result = await signInWithPassword(name, password);
      } catch (failure) {
        emitTelemetry('warn', 'login_failed', { code: failureCode(failure) });
        if (failureCode(failure) !== 'PasswordResetRequiredException') throw failure;
        return toReset();
      }
      const step = result.nextStep?.signInStep;
      if (result.isSignedIn) {
        emitTelemetry('info', 'login_succeeded', { next_step: step ?? 'DONE' });
        await refetch();
        await pause(100);
        navigate(routeAfterSignIn(redirect));
        return;
      }
      if (!step) {
        logger.warn('Sign-in neither completed nor asked for a next step');
        setError('Authentication incomplete. Please try again.');
        return;
      }
      emitTelemetry('info', 'login_succeeded', { next_step: step });
      if (step === 'CONFIRM_SIGN_IN_WITH_NEW_PASSWORD_REQUIRED') {
        emitTelemetry('info', 'new_password_required');
        navigate(withRedirect(ROUTES.newPassword, redirect));
      } else if (step === 'RESET_PASSWORD') {
        toReset();
      } else if (step === 'CONFIRM_SIGN_UP') {
        setError(NOT_CONFIRMED);
      } else {
        storeMfaContext({ email: name.includes('@') ? maskEmail(name) : undefined, appName: AUTHENTICATOR_APP });
        setToChallenge(true);
        navigate(withRedirect(`${ROUTES.mfaChallenge}?type=${step}`, redirect));
      }
    }, loginErrorMessage);
  };

  return (
    <AuthLayout heading="Tabulo" line="Secure data extraction and analysis platform" pageTitle="Sign in">
      {toChallenge ? (
        <CenteredSpinner text="Redirecting to MFA challenge..." />
      ) : (
        // One grid cell per row; the link comes last in the keyboard's order (name, password, Sign
        // In, then the link) and is laid over the password's row, beside its label.
        <Box component="form" noValidate onSubmit={submit} aria-label="Sign in" sx={{ display: 'grid', gridTemplateColumns: 'minmax(0, 1fr)', rowGap: 2.5 }}>
          <Box sx={{ gridRow: 1, gridColumn: 1 }}>
            <FormField
              label="Username"
              name="username"
              autoComplete="username"
              autoFocus
              required
              value={username}
              onChange={(e) => setUsername(e.target.value)}
              inputProps={{ 'data-testid': 'login-username' }}
            />
          </Box>
          <Box sx={{ gridRow: 2, gridColumn: 1 }}>
            <FormField
              label="Password"
              name="password"
              type="password"
              autoComplete="current-password"
              required
              value={password}
              onChange={(e) => setPassword(e.target.value)}
              inputProps={{ 'data-testid': 'login-password' }}
            />
          </Box>
          <Stack spacing={2.5} sx={{ gridRow: 3, gridColumn: 1 }}>
            <MessageLine message={error} />
            <BusyButton
              type="submit"
              variant="contained"
              size="large"
              fullWidth
              busy={busy}
              busyLabel="Signing in..."
              disabled={!username || !password}
              data-testid="login-submit"
            >
              Sign In
            </BusyButton>
          </Stack>
          <Link
            component="button"
            type="button"
            variant="body2"
            underline="hover"
            onClick={() => navigate(withRedirect(ROUTES.forgotPassword, redirect))}
            sx={{ gridRow: 2, gridColumn: 1, justifySelf: 'end', alignSelf: 'start', fontWeight: 500, position: 'relative', zIndex: 1 }}
          >
            Forgot password?
          </Link>
        </Box>
      )}
    </AuthLayout>
  );
}
