// Sign-in diagnostics ("/debug-auth"): the identity client's set-up, the signed-in user, and the
// identity client's entries in local storage (names and whether each holds something, never the
// values), with ways to the sign-in and home pages, an MFA check written to the console and shown
// on the page, and a reset of those entries.

import { Box, Button, Stack, Typography } from '@mui/material';
import { useEffect, useRef, useState } from 'react';
import { BackHomeButton } from '../../../components/BackHomeButton';
import { CenteredSpinner } from '../../../components/CenteredSpinner';
import { PageFrame } from '../../../components/PageFrame';
import { messageOf } from '../../../lib/errors';
import { currentUser, currentUserAttributes, type AuthUser } from '../../../lib/session/identityClient';
import { useIdentityClient } from '../../../lib/session/IdentityClientProvider';
import { authEntries, clearAuthEntries, type AuthEntry } from '../utils/authStorage';
import { mfaStatusLines, type MfaStatusLine } from '../utils/mfaStatus';
import { DiagnosticSection, InfoLine, JsonBlock } from './DiagnosticSection';

interface Findings {
  configured: boolean;
  loading: boolean;
  configError: string | null;
  user: AuthUser | null;
  userError: string | null;
  entries: AuthEntry[];
}

function pageStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

async function collect(configured: boolean, loading: boolean, configError: string | null): Promise<Findings> {
  let user: AuthUser | null = null;
  let userError: string | null = null;
  if (configured) {
    try {
      user = await currentUser();
    } catch (e) {
      userError = messageOf(e);
    }
  } else {
    userError = configError ?? 'The identity client is not configured.';
  }
  return { configured, loading, configError, user, userError, entries: authEntries(pageStorage()) };
}

type MfaOutcome = { lines: MfaStatusLine[] } | { error: string };

async function debugMfaStatus(): Promise<MfaOutcome> {
  try {
    const user = await currentUser();
    const attributes = await currentUserAttributes();
    console.log('Current user:', user);
    console.log('User attributes:', attributes);
    console.log('MFA enabled:', attributes.mfa_enabled);
    console.log('Phone verified:', attributes.phone_number_verified);
    console.log('Email verified:', attributes.email_verified);
    console.log('Debug auth result:', { user, attributes, mfaEnabled: attributes.mfa_enabled === 'true' });
    return { lines: mfaStatusLines(attributes) };
  } catch (e) {
    console.error('Debug auth error:', e);
    console.log('Debug auth result:', null);
    return { error: messageOf(e) };
  }
}

function clearEntriesAndReload() {
  clearAuthEntries(pageStorage());
  window.location.reload();
}

export function DebugAuthPage() {
  const { isConfigured, isLoading, error } = useIdentityClient();
  const [findings, setFindings] = useState<Findings | null>(null);
  const [mfa, setMfa] = useState<MfaOutcome | null>(null);
  const mfaBox = useRef<HTMLDivElement>(null);
  // The outcome appears below the buttons: bring it into sight.
  useEffect(() => {
    if (mfa) mfaBox.current?.scrollIntoView({ block: 'nearest' });
  }, [mfa]);

  useEffect(() => {
    if (isLoading || findings) return;
    let live = true;
    collect(isConfigured, isLoading, error).then((f) => live && setFindings(f));
    return () => {
      live = false;
    };
  }, [isConfigured, isLoading, error, findings]);

  return (
    <PageFrame title="Kestrow Vantel" pageTitle="Sign-in diagnostics" maxWidth="md" leading={<BackHomeButton />}>
      {isLoading ? (
        <CenteredSpinner text="Loading the identity client..." />
      ) : !findings ? (
        <CenteredSpinner text="Checking auth status..." />
      ) : (
        <Stack spacing={2.5}>
          <Typography variant="h2" component="h1">
            Authentication Debug Info
          </Typography>
          <DiagnosticSection title="Identity client configuration" testId="debug-config">
            <InfoLine label="Configured:">{findings.configured ? '✅ Yes' : '❌ No'}</InfoLine>
            <InfoLine label="Loading:">{findings.loading ? '⏳ Yes' : '✅ No'}</InfoLine>
            <InfoLine label="Error:">{findings.configError ?? '✅ None'}</InfoLine>
          </DiagnosticSection>
          <DiagnosticSection title="Current User Status" testId="debug-user">
            <InfoLine label="User Found:">{findings.user ? '✅ Yes' : '❌ No'}</InfoLine>
            {findings.user && (
              <>
                <Typography variant="body2" sx={{ fontWeight: 600 }}>
                  User Details:
                </Typography>
                <JsonBlock value={findings.user} />
              </>
            )}
            {findings.userError && (
              <InfoLine label="Error:">
                <Typography component="span" variant="body2" color="error">
                  {findings.userError}
                </Typography>
              </InfoLine>
            )}
          </DiagnosticSection>
          <DiagnosticSection title="Auth Cookies" testId="debug-entries">
            <Typography variant="body2" color="text.secondary">
              Sign-in entries in this program's local storage (this window keeps no cookies). Only names are shown, never values.
            </Typography>
            {findings.entries.length === 0 ? (
              <Typography variant="body2">No auth-related cookies found</Typography>
            ) : (
              <Stack component="ul" spacing={0.5} sx={{ m: 0, pl: 0, listStyle: 'none' }}>
                {findings.entries.map((e) => (
                  <Typography key={e.name} component="li" variant="body2" sx={{ fontFamily: "'DejaVu Sans Mono', ui-monospace, monospace", fontSize: '0.8125rem', overflowWrap: 'anywhere' }}>
                    {e.name} — {e.present ? 'present' : 'empty'}
                  </Typography>
                ))}
              </Stack>
            )}
          </DiagnosticSection>
          <Stack direction="row" spacing={1.5} sx={{ flexWrap: 'wrap', rowGap: 1.5 }}>
            <Button variant="contained" onClick={() => window.location.assign('/auth/login')}>
              Go to Login
            </Button>
            <Button variant="outlined" onClick={() => window.location.assign('/')}>
              Go to Home
            </Button>
            <Button variant="outlined" onClick={() => void debugMfaStatus().then(setMfa)}>
              Debug MFA Status
            </Button>
            <Button variant="outlined" color="error" onClick={clearEntriesAndReload} data-testid="clear-auth-entries">
              Clear All Auth Cookies
            </Button>
          </Stack>
          {mfa && (
            <Box ref={mfaBox}>
              <DiagnosticSection title="MFA Status" testId="mfa-status">
                {'error' in mfa ? (
                  <InfoLine label="Error:">
                    <Typography component="span" variant="body2" color="error">
                      {mfa.error}
                    </Typography>
                  </InfoLine>
                ) : (
                  mfa.lines.map((l) => (
                    <InfoLine key={l.label} label={l.label}>
                      {l.value}
                    </InfoLine>
                  ))
                )}
                <Typography variant="body2" color="text.secondary">
                  The full user record and attributes are also written to the page console.
                </Typography>
              </DiagnosticSection>
            </Box>
          )}
        </Stack>
      )}
    </PageFrame>
  );
}
