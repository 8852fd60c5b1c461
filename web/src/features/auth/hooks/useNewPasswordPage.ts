// The new-password page's state and work: setting the new password through the identity client,
// signing out instead (a failure logged), and its telemetry.

import { failureCode, answerChallenge, signOutHere } from '../../../lib/session/identityClient';
import { useState, type FormEvent } from 'react';
import { logger } from '../../../lib/telemetry/logger';
import { ROUTES } from '../../../lib/router/routes';
import { useSpaRouter } from '../../../lib/router/SpaRouter';
import { emitTelemetry } from '../../../lib/telemetry/client';
import { useAuth } from '../../../lib/session/AuthProvider';
import { useAuthSubmit, useLater, useLeaveWhenSignedIn } from './useAuthPage';
import { newPasswordErrorMessage } from '../utils/messages';
import { storeMfaContext } from '../api/mfaSession';
import { AUTHENTICATOR_APP } from '../utils/mfa';
import { newPasswordReady } from '../utils/passwordRules';
import { routeAfterSignIn, withRedirect } from '../utils/redirect';

export function useNewPasswordPage() {
  const { refetch } = useAuth();
  const { params, navigate } = useSpaRouter();
  const redirect = params.redirect || null;
  const { later } = useLater();
  const [password, setPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const { busy, error, run } = useAuthSubmit('Password change');
  const [done, setDone] = useState(false);

  useLeaveWhenSignedIn(routeAfterSignIn(redirect), !done);

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!newPasswordReady(password, confirmation)) return;
    void run(
      async () => {
        const result = await answerChallenge(password);
        const step = result.nextStep?.signInStep;
        if (result.isSignedIn) {
          emitTelemetry('info', 'new_password_set');
          await refetch();
          later(() => setDone(true), 100);
          later(() => navigate(routeAfterSignIn(redirect)), 2100);
        } else if (step) {
          emitTelemetry('info', 'new_password_set');
          storeMfaContext({ appName: AUTHENTICATOR_APP });
          navigate(withRedirect(`${ROUTES.mfaChallenge}?type=${step}`, redirect));
        }
      },
      (failure) => {
        emitTelemetry('warn', 'new_password_failed', { code: failureCode(failure) });
        return newPasswordErrorMessage(failure);
      },
    );
  };

  async function signOut() {
    try {
      await signOutHere();
    } catch (failure) {
      logger.warn('Sign-out from the new-password page failed:', failure);
    }
    navigate(withRedirect(ROUTES.login, redirect));
  }

  return { busy, confirmation, done, error, password, setConfirmation, setPassword, signOut, submit };
}
