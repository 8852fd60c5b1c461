// First step of a password reset: the user pool sends a verification code.

import { Box, Button, Stack, Typography } from '@mui/material';
import { BusyButton } from '../../../components/BusyButton';
import { FormField } from '../../../components/FormField';
import { MessageLine } from '../../../components/MessageLine';
import { ROUTES } from '../../../lib/router/routes';
import { withRedirect } from '../utils/redirect';
import { AuthLayout } from './AuthLayout';
import { SuccessPanel } from './SuccessPanel';
import { useForgotPasswordPage } from '../hooks/useForgotPasswordPage';

export function ForgotPasswordPage() {
  const { backToLogin, busy, error, name, navigate, redirect, sentTo, setName, submit } = useForgotPasswordPage();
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
