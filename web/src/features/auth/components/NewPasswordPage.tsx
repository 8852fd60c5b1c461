// The new password that the user pool demands at the first sign-in.

import LockReset from '@mui/icons-material/LockReset';
import { Alert, Box, CircularProgress, Stack, Typography } from '@mui/material';
import { MessageLine } from '../../../components/MessageLine';
import { newPasswordReady } from '../utils/passwordRules';
import { AuthLayout } from './AuthLayout';
import { FormActions } from './FormActions';
import { NewPasswordFields } from './NewPasswordFields';
import { SuccessPanel } from './SuccessPanel';
import { useNewPasswordPage } from '../hooks/useNewPasswordPage';

export function NewPasswordPage() {
  const { busy, confirmation, done, error, password, setConfirmation, setPassword, signOut, submit } =
    useNewPasswordPage();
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
              <Box
                sx={{
                  width: 40,
                  height: 40,
                  borderRadius: 2,
                  bgcolor: '#e0e9ff',
                  color: 'primary.main',
                  display: 'grid',
                  placeItems: 'center',
                }}
              >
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
            <Alert severity="info">
              For security reasons, you need to change your password before accessing your account.
            </Alert>
            <NewPasswordFields
              password={password}
              confirmation={confirmation}
              onPassword={setPassword}
              onConfirmation={setConfirmation}
            />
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
