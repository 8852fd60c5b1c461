// Second step of a password reset: the code from the e-mail and the new password.

import { Box, Button, Stack, Typography } from '@mui/material';
import { CenteredSpinner } from '../../../components/CenteredSpinner';
import { FormField } from '../../../components/FormField';
import { MessageLine } from '../../../components/MessageLine';
import { maskResetName } from '../utils/mfa';
import { AuthLayout } from './AuthLayout';
import { FormActions } from './FormActions';
import { NewPasswordFields } from './NewPasswordFields';
import { SuccessPanel } from './SuccessPanel';
import { useConfirmResetPasswordPage } from '../hooks/useConfirmResetPasswordPage';

export function ConfirmResetPasswordPage() {
  const {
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
  } = useConfirmResetPasswordPage();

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
          <NewPasswordFields
            password={password}
            confirmation={confirmation}
            onPassword={setPassword}
            onConfirmation={setConfirmation}
          />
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
