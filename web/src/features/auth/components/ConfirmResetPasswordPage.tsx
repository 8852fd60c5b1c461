// Second step of a password reset: the code from the e-mail and the new password.

import { failureCode, confirmPasswordReset } from '../../../lib/session/identityClient';
import { Box, Button, Stack, Typography } from '@mui/material';
import { useEffect, useState, type FormEvent } from 'react';
import { CenteredSpinner } from '../../../components/CenteredSpinner';
import { FormField } from '../../../components/FormField';
import { MessageLine } from '../../../components/MessageLine';
import { ROUTES } from '../../../lib/router/routes';
import { useSpaRouter } from '../../../lib/router/SpaRouter';
import { emitTelemetry } from '../../../lib/telemetry/client';
import { useIdentityClient } from '../../../lib/session/IdentityClientProvider';
import { useAuthSubmit, useLeaveWhenSignedIn } from '../hooks/useAuthPage';
import { resetConfirmErrorMessage } from '../utils/messages';
import { clearResetName, maskResetName, readResetName } from '../utils/mfa';
import { newPasswordReady } from '../utils/passwordRules';
import { withRedirect } from '../utils/redirect';
import { AuthLayout } from './AuthLayout';
import { FormActions } from './FormActions';
import { NewPasswordFields } from './NewPasswordFields';
import { SuccessPanel } from './SuccessPanel';

export function ConfirmResetPasswordPage() {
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

  let body;
  if (done)
    body = (
      <SuccessPanel
        title="Password Reset Successful"
        actions={
          <Button variant="contained" size="large" fullWidth onClick={backToLogin} data-testid="reset-back-to-login">
            Back to Login
          </Button>
        }
      >
        <Typography>Your password has been successfully reset. You can now log in with your new password.</Typography>
      </SuccessPanel>
    );
  else if (name === null) body = <CenteredSpinner text="Loading..." />;
  else
    body = (
      <Box component="form" noValidate onSubmit={submit} aria-label="Reset your password">
        <Stack spacing={2}>
          <Typography color="text.secondary">
            A verification code has been sent to <strong>{maskResetName(name)}</strong>
          </Typography>
          <FormField
            label="Verification Code"
            name="code"
            autoComplete="one-time-code"
            placeholder="Enter 6-digit code"
            hint="Check your email for the verification code"
            autoFocus
            required
            value={code}
            onChange={(e) => setCode(e.target.value.slice(0, 6))}
            inputProps={{ maxLength: 6, 'data-testid': 'reset-code' }}
          />
          <NewPasswordFields password={password} confirmation={confirmation} onPassword={setPassword} onConfirmation={setConfirmation} />
          <MessageLine message={error} />
          <FormActions
            back="Back"
            onBack={backToLogin}
            submit="Reset Password"
            busy={busy}
            busyLabel="Resetting..."
            disabled={!ready}
            testId="reset-submit"
          />
        </Stack>
      </Box>
    );

  return (
    <AuthLayout heading="Reset Password" line="Enter the code and new password" pageTitle="Set a new password">
      {body}
    </AuthLayout>
  );
}
