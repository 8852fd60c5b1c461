// The sign-in page's state and work: signing in through the identity client, the next step it
// asks for, and the sign-in telemetry and log lines.

import { failureCode, signInWithPassword } from '../../../lib/session/identityClient';
import { useState, type FormEvent } from 'react';
import { logger } from '../../../lib/telemetry/logger';
import { ROUTES } from '../../../lib/router/routes';
import { useSpaRouter } from '../../../lib/router/SpaRouter';
import { emitTelemetry } from '../../../lib/telemetry/client';
import { useAuth } from '../../../lib/session/AuthProvider';
import { useAuthSubmit, useLater, useLeaveWhenSignedIn } from './useAuthPage';
import { loginErrorMessage, NOT_CONFIRMED, PASSWORD_RESET_REQUIRED } from '../utils/messages';
import { storeMfaContext } from '../api/mfaSession';
import { AUTHENTICATOR_APP, maskEmail } from '../utils/mfa';
import { routeAfterSignIn, withRedirect } from '../utils/redirect';

export function useLoginPage() {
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

  return { busy, error, navigate, password, redirect, setPassword, setUsername, submit, toChallenge, username };
}
