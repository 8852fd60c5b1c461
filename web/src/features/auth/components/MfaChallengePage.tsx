// The second-factor step: an authenticator code, or a code sent by SMS or e-mail. Types the
// program cannot answer get a panel that leads back to the sign-in page.

import { Alert, Box, Button, Link, Stack, Typography } from '@mui/material';
import { type ReactNode } from 'react';
import { CenteredSpinner } from '../../../components/CenteredSpinner';
import { MessageLine } from '../../../components/MessageLine';
import {
  AUTHENTICATOR_APP,
  challengeKind,
  emailShown,
  phoneShown,
  type ChallengeKind,
  type MfaContext,
} from '../utils/mfa';
import { AuthLayout } from './AuthLayout';
import { CodeField } from './CodeField';
import { FormActions } from './FormActions';
import { useMfaChallengePage } from '../hooks/useMfaChallengePage';

interface ChallengeForm {
  title: string;
  text: ReactNode;
  fieldLabel: string;
  notice: ReactNode;
  verifyLabel: string;
}

const noAction = () => {};
const Nowrap = ({ children }: { children: ReactNode }) => <span style={{ whiteSpace: 'nowrap' }}>{children}</span>;
const resendLink = (label: string) => (
  <Link component="button" type="button" variant="body2" onClick={noAction}>
    {label}
  </Link>
);

function formFor(kind: ChallengeKind, context: MfaContext): ChallengeForm | null {
  switch (kind) {
    case 'sms':
      return {
        title: 'SMS Verification',
        text: (
          <>
            We've sent a <Nowrap>6-digit</Nowrap> verification code to {phoneShown(context.phoneNumber)}
          </>
        ),
        fieldLabel: 'Enter SMS Code',
        notice: resendLink("Didn't receive the code? Resend SMS"),
        verifyLabel: 'Verify SMS Code',
      };
    case 'totp':
      return {
        title: 'Authenticator App Verification',
        text: (
          <>
            Open your {context.appName || AUTHENTICATOR_APP} and enter the current <Nowrap>6-digit</Nowrap> code
          </>
        ),
        fieldLabel: 'Enter Authenticator Code',
        notice: 'The code refreshes every 30 seconds. Make sure to use the current code displayed in your app.',
        verifyLabel: 'Verify Code',
      };
    case 'email':
      return {
        title: 'Email Verification',
        text: `We've sent a verification code to ${emailShown(context.email)}. Please check your email and enter the code below.`,
        fieldLabel: 'Enter Email Code',
        notice: (
          <Stack spacing={1} sx={{ alignItems: 'flex-start' }}>
            <span>Check your spam folder if you don't see the email. The code expires in 10 minutes.</span>
            {resendLink("Didn't receive the code? Resend Email")}
          </Stack>
        ),
        verifyLabel: 'Verify Email Code',
      };
    default:
      return null;
  }
}

export function MfaChallengePage() {
  const { busy, cancel, code, context, error, setCode, type, verify } = useMfaChallengePage();

  const form = type ? formFor(challengeKind(type), context) : null;
  let body: ReactNode;
  if (!type) body = <CenteredSpinner text="Loading..." />;
  else if (!form)
    body = (
      <Stack spacing={2.5}>
        <Typography variant="h4" component="h2">
          Additional Verification Required
        </Typography>
        <Typography color="text.secondary">Please complete the additional authentication step.</Typography>
        <Typography variant="body2">
          Challenge type: <code>{type}</code>
        </Typography>
        <Alert severity="warning">
          This authentication method is not yet fully supported. Please contact support if you continue to see this
          message.
        </Alert>
        <Button variant="contained" size="large" fullWidth onClick={cancel}>
          Return to Login
        </Button>
      </Stack>
    );
  else
    body = (
      <Box component="form" noValidate onSubmit={verify} aria-label={form.title}>
        <Stack spacing={2.5}>
          <Box>
            <Typography variant="h4" component="h2" gutterBottom>
              {form.title}
            </Typography>
            <Typography color="text.secondary">{form.text}</Typography>
          </Box>
          <CodeField label={form.fieldLabel} value={code} onChange={setCode} />
          <Alert severity="info" icon={false} sx={{ bgcolor: '#f1f5fb', color: 'text.secondary' }}>
            {form.notice}
          </Alert>
          <MessageLine message={error} />
          <FormActions
            back="Cancel"
            onBack={cancel}
            submit={form.verifyLabel}
            busy={busy}
            busyLabel="Verifying..."
            disabled={code.length !== 6}
            testId="mfa-verify"
          />
        </Stack>
      </Box>
    );

  return (
    <AuthLayout
      heading="Multi-Factor Authentication"
      line="Please complete your authentication"
      pageTitle="Verification"
    >
      {body}
    </AuthLayout>
  );
}
