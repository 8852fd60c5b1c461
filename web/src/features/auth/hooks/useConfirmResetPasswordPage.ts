// The reset-password confirmation page's state and work: the code and the new password, confirming
// the reset through the identity client, and its telemetry.

import { failureCode, confirmPasswordReset } from '../../../lib/session/identityClient';
import { useEffect, useState, type FormEvent } from 'react';
import { ROUTES } from '../../../lib/router/routes';
import { useSpaRouter } from '../../../lib/router/SpaRouter';
import { emitTelemetry } from '../../../lib/telemetry/client';
import { useIdentityClient } from '../../../lib/session/IdentityClientProvider';
import { useAuthSubmit, useLeaveWhenSignedIn } from './useAuthPage';
import { resetConfirmErrorMessage } from '../utils/messages';
import { clearResetName, readResetName } from '../api/mfaSession';
import { newPasswordReady } from '../utils/passwordRules';
import { withRedirect } from '../utils/redirect';

export function useConfirmResetPasswordPage() {
  const identity = useIdentityClient();
  const { params, navigate } = useSpaRouter();
  const redirect = params.redirect || null;
  const [name, setName] = useState<string | null>(null);
  const [code, setCode] = useState('');
  const [password, setPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const { busy, error, run } = useAuthSubmit('Password reset');
  const [done, setDone] = useState(false);

  useEffect(() => {
    if (identity.isLoading || !identity.isConfigured) return;
    const stored = readResetName();
    if (!stored) navigate(ROUTES.forgotPassword);
    else setName(stored);
  }, [identity.isLoading, identity.isConfigured, navigate]);
  useLeaveWhenSignedIn('/', name !== null);

  const backToLogin = () => {
    clearResetName();
    navigate(withRedirect(ROUTES.login, redirect));
  };
  const ready = code !== '' && newPasswordReady(password, confirmation);

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!ready || name === null) return;
    void run(
      async () => {
        await confirmPasswordReset(name, code, password);
        emitTelemetry('info', 'password_reset_completed');
        clearResetName();
        setDone(true);
      },
      (failure) => {
        emitTelemetry('warn', 'password_reset_failed', { code: failureCode(failure), stage: 'confirm' });
        return resetConfirmErrorMessage(failure);
      },
    );
  };

  return {
    backToLogin,
    busy,
    code,
    confirmation,
    done,
    error,
    name,
    password,
    ready,
    setCode,
    setConfirmation,
    setPassword,
    submit,
  };
}
