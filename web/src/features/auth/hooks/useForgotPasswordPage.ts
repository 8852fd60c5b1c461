// The forgotten-password page's state and work: asking the identity client for a reset code, and
// its telemetry.

import { failureCode, requestPasswordReset } from '../../../lib/session/identityClient';
import { useState, type FormEvent } from 'react';
import { ROUTES } from '../../../lib/router/routes';
import { useSpaRouter } from '../../../lib/router/SpaRouter';
import { emitTelemetry } from '../../../lib/telemetry/client';
import { useAuthSubmit, useLeaveWhenSignedIn } from './useAuthPage';
import { resetRequestErrorMessage } from '../utils/messages';
import { storeResetName } from '../api/mfaSession';
import { withRedirect } from '../utils/redirect';

export function useForgotPasswordPage() {
  const { params, navigate } = useSpaRouter();
  const redirect = params.redirect || null;
  const [name, setName] = useState('');
  const [sentTo, setSentTo] = useState<string | null>(null);
  const { busy, error, run } = useAuthSubmit('Password reset request');

  useLeaveWhenSignedIn('/');

  const backToLogin = () => navigate(withRedirect(ROUTES.login, redirect));

  const submit = (e: FormEvent) => {
    e.preventDefault();
    const trimmed = name.trim();
    if (!trimmed) return;
    void run(
      async () => {
        emitTelemetry('info', 'password_reset_requested');
        await requestPasswordReset(trimmed);
        storeResetName(trimmed);
        setSentTo(trimmed);
      },
      (failure) => {
        emitTelemetry('warn', 'password_reset_failed', { code: failureCode(failure), stage: 'request' });
        return resetRequestErrorMessage(failure);
      },
    );
  };

  return { backToLogin, busy, error, name, navigate, redirect, sentTo, setName, submit };
}
