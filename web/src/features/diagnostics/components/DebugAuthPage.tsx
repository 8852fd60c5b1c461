// Sign-in diagnostics ("/debug-auth"): the identity client's set-up, the signed-in user, and the
// identity client's entries in local storage (names and whether each holds something, never the
// values), with ways to the sign-in and home pages, an MFA check written to the console and shown
// on the page, and a reset of those entries.

import { Box, Button, Stack, Typography } from '@mui/material';
import { BackHomeButton } from '../../../components/BackHomeButton';
import { CenteredSpinner } from '../../../components/CenteredSpinner';
import { PageFrame } from '../../../components/PageFrame';
import { DiagnosticSection, InfoLine, JsonBlock } from './DiagnosticSection';
import { useDebugAuth } from '../hooks/useDebugAuth';

export function DebugAuthPage() {
  const { isLoading, findings, mfa, mfaBox, checkMfa, clearEntriesAndReload } = useDebugAuth();
  return (
    <PageFrame pageTitle="Sign-in diagnostics" maxWidth="md" leading={<BackHomeButton />}>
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
          <StorageEntries entries={findings.entries} />
          <Stack direction="row" spacing={1.5} sx={{ flexWrap: 'wrap', rowGap: 1.5 }}>
            <Button variant="contained" onClick={() => window.location.assign('/auth/login')}>
              Go to Login
            </Button>
            <Button variant="outlined" onClick={() => window.location.assign('/')}>
              Go to Home
            </Button>
            <Button variant="outlined" onClick={checkMfa}>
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

type Findings = NonNullable<ReturnType<typeof useDebugAuth>['findings']>;

// The identity client's entries in local storage, by name only.
function StorageEntries({ entries }: { entries: Findings['entries'] }) {
  return (
    <DiagnosticSection title="Auth Cookies" testId="debug-entries">
      <Typography variant="body2" color="text.secondary">
        Sign-in entries in this program's local storage (this window keeps no cookies). Only names are shown, never
        values.
      </Typography>
      {entries.length === 0 ? (
        <Typography variant="body2">No auth-related cookies found</Typography>
      ) : (
        <Stack component="ul" spacing={0.5} sx={{ m: 0, pl: 0, listStyle: 'none' }}>
          {entries.map((e) => (
            <Typography
              key={e.name}
              component="li"
              variant="body2"
              sx={{
                fontFamily: "'DejaVu Sans Mono', ui-monospace, monospace",
                fontSize: '0.8125rem',
                overflowWrap: 'anywhere',
              }}
            >
              {e.name} — {e.present ? 'present' : 'empty'}
            </Typography>
          ))}
        </Stack>
      )}
    </DiagnosticSection>
  );
}
