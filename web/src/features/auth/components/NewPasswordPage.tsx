// The new password that the user pool demands at the first sign-in.

import { failureCode, answerChallenge, signOutHere } from '../../../lib/session/identityClient';
import LockReset from '@mui/icons-material/LockReset';
import { Alert, Box, CircularProgress, Stack, Typography } from '@mui/material';
import { useState, type FormEvent } from 'react';
import { MessageLine } from '../../../components/MessageLine';
import { logger } from '../../../lib/telemetry/logger';
import { ROUTES } from '../../../lib/router/routes';
import { useSpaRouter } from '../../../lib/router/SpaRouter';
import { emitTelemetry } from '../../../lib/telemetry/client';
import { useAuth } from '../../../lib/session/AuthProvider';
import { useAuthSubmit, useLater, useLeaveWhenSignedIn } from '../hooks/useAuthPage';
import { newPasswordErrorMessage } from '../utils/messages';
import { AUTHENTICATOR_APP, storeMfaContext } from '../utils/mfa';
import { newPasswordReady } from '../utils/passwordRules';
import { routeAfterSignIn, withRedirect } from '../utils/redirect';
import { AuthLayout } from './AuthLayout';
import { FormActions } from './FormActions';
import { NewPasswordFields } from './NewPasswordFields';
import { SuccessPanel } from './SuccessPanel';

export function NewPasswordPage() {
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

  return (
    <AuthLayout heading="Change Password" line="Set your new password" pageTitle="Change password">
      {done ? (
        <SuccessPanel title="Password Changed Successfully">
          <Typography>Your password has been changed. Redirecting to your account...</Typography>
          <CircularProgress size={28} sx={{ mt: 2 }} aria-label="Redirecting" />
        </SuccessPanel>
      ) : (
        <Box component="form" noValidate onSubmit={submit} aria-label="Change your password">
          <Stack spacing={2}>
            <Stack direction="row" spacing={1.5} sx={{ alignItems: 'center' }}>
              <Box sx={{ width: 40, height: 40, borderRadius: 2, bgcolor: '#e0e9ff', color: 'primary.main', display: 'grid', placeItems: 'center' }}>
                <LockReset />
              </Box>
              <Box>
                <Typography variant="h4" component="h2">
                  Change Your Password
                </Typography>
                <Typography variant="body2" color="text.secondary">
                  You must set a new password to continue
                </Typography>
              </Box>
            </Stack>
            <Alert severity="info">For security reasons, you need to change your password before accessing your account.</Alert>
            <NewPasswordFields password={password} confirmation={confirmation} onPassword={setPassword} onConfirmation={setConfirmation} />
            <MessageLine message={error} />
            <FormActions
              back="Sign Out"
              onBack={signOut}
              submit="Change Password"
              busy={busy}
              busyLabel="Changing..."
              disabled={!newPasswordReady(password, confirmation)}
              testId="new-password-submit"
            />
          </Stack>
        </Box>
      )}
    </AuthLayout>
  );
}
