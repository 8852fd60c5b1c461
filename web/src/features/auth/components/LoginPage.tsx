// Sign-in with user name and password (secure remote password). Moves on to the second factor,
// the new-password step or the password reset when the user pool asks for them.

import { Box, Link, Stack } from '@mui/material';
import { BusyButton } from '../../../components/BusyButton';
import { CenteredSpinner } from '../../../components/CenteredSpinner';
import { FormField } from '../../../components/FormField';
import { MessageLine } from '../../../components/MessageLine';
import { ROUTES } from '../../../lib/router/routes';
import { withRedirect } from '../utils/redirect';
import { AuthLayout } from './AuthLayout';
import { useLoginPage } from '../hooks/useLoginPage';

export function LoginPage() {
  const { busy, error, navigate, password, redirect, setPassword, setUsername, submit, toChallenge, username } =
    useLoginPage();
  return (
    <AuthLayout heading="Tabulo" line="Secure data extraction and analysis platform" pageTitle="Sign in">
      {toChallenge ? (
        <CenteredSpinner text="Redirecting to MFA challenge..." />
      ) : (
        // One grid cell per row; the link comes last in the keyboard's order (name, password, Sign
        // In, then the link) and is laid over the password's row, beside its label.
        <Box
          component="form"
          noValidate
          onSubmit={submit}
          aria-label="Sign in"
          sx={{ display: 'grid', gridTemplateColumns: 'minmax(0, 1fr)', rowGap: 2.5 }}
        >
          <Box sx={{ gridRow: 1, gridColumn: 1 }}>
            <FormField
              label="Username"
              name="username"
              autoComplete="username"
              autoFocus
              required
              value={username}
              onChange={(e) => setUsername(e.target.value)}
              inputProps={{ 'data-testid': 'login-username' }}
            />
          </Box>
          <Box sx={{ gridRow: 2, gridColumn: 1 }}>
            <FormField
              label="Password"
              name="password"
              type="password"
              autoComplete="current-password"
              required
              value={password}
              onChange={(e) => setPassword(e.target.value)}
              inputProps={{ 'data-testid': 'login-password' }}
            />
          </Box>
          <Stack spacing={2.5} sx={{ gridRow: 3, gridColumn: 1 }}>
            <MessageLine message={error} />
            <BusyButton
              type="submit"
              variant="contained"
              size="large"
              fullWidth
              busy={busy}
              busyLabel="Signing in..."
              disabled={!username || !password}
              data-testid="login-submit"
            >
              Sign In
            </BusyButton>
          </Stack>
          <Link
            component="button"
            type="button"
            variant="body2"
            underline="hover"
            onClick={() => navigate(withRedirect(ROUTES.forgotPassword, redirect))}
            sx={{
              gridRow: 2,
              gridColumn: 1,
              justifySelf: 'end',
              alignSelf: 'start',
              fontWeight: 500,
              position: 'relative',
              zIndex: 1,
            }}
          >
            Forgot password?
          </Link>
        </Box>
      )}
    </AuthLayout>
  );
}
