// First step of a password reset: the user pool sends a verification code.

import { failureCode, requestPasswordReset } from '../../../lib/session/identityClient';
import { Box, Button, Stack, Typography } from '@mui/material';
import { useState, type FormEvent } from 'react';
import { BusyButton } from '../../../components/BusyButton';
import { FormField } from '../../../components/FormField';
import { MessageLine } from '../../../components/MessageLine';
import { ROUTES } from '../../../lib/router/routes';
import { useSpaRouter } from '../../../lib/router/SpaRouter';
import { emitTelemetry } from '../../../lib/telemetry/client';
import { useAuthSubmit, useLeaveWhenSignedIn } from '../hooks/useAuthPage';
import { resetRequestErrorMessage } from '../utils/messages';
import { storeResetName } from '../utils/mfa';
import { withRedirect } from '../utils/redirect';
import { AuthLayout } from './AuthLayout';
import { SuccessPanel } from './SuccessPanel';

export function ForgotPasswordPage() {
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

  return (
    <AuthLayout heading="Reset Password" line="Recover access to your account" pageTitle="Reset password">
      {sentTo ? (
        <SuccessPanel
          title="Reset Code Sent"
          actions={
            <>
              <Button
                variant="contained"
                size="large"
                fullWidth
                onClick={() => navigate(withRedirect(ROUTES.confirmResetPassword, redirect))}
                data-testid="continue-to-reset"
              >
                Continue to Reset
              </Button>
              <Button variant="text" fullWidth onClick={backToLogin}>
                Back to Login
              </Button>
            </>
          }
        >
          <Typography>
            We've sent a verification code to <strong>{sentTo}</strong>
          </Typography>
          <Typography variant="body2" sx={{ mt: 1 }}>
            Check your email and follow the next steps to reset your password.
          </Typography>
        </SuccessPanel>
      ) : (
        <Box component="form" noValidate onSubmit={submit} aria-label="Request a reset code">
          <Stack spacing={2.5}>
            <FormField
              label="Email or Username"
              name="username"
              autoComplete="username"
              placeholder="name@example.org"
              autoFocus
              required
              value={name}
              onChange={(e) => setName(e.target.value)}
              inputProps={{ 'data-testid': 'reset-username' }}
            />
            <MessageLine message={error} />
            <BusyButton
              type="submit"
              variant="contained"
              size="large"
              fullWidth
              busy={busy}
              busyLabel="Sending Code..."
              disabled={!name}
              data-testid="send-reset-code"
            >
              Send Reset Code
            </BusyButton>
            <Typography variant="body2" color="text.secondary" sx={{ textAlign: 'center' }}>
              We'll send a verification code to your email to reset your password.
            </Typography>
            <Button variant="text" onClick={backToLogin} disabled={busy}>
              Back to Login
            </Button>
          </Stack>
        </Box>
      )}
    </AuthLayout>
  );
}
