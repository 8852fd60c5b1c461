// Warns, once per start, when the native configuration names another user pool than the web
// app's own, and offers to save the web app's configuration as the user's copy. When an installed
// configuration takes precedence the save is refused, and the banner says so plainly.

import { Alert, AlertTitle, Box, Button, Stack } from '@mui/material';
import { Fragment } from 'react';
import { useConfigMismatch } from '../hooks/useConfigMismatch';

export function ConfigMismatchBanner() {
  const { mismatch, hidden, setHidden, updating, failure, refused, update } = useConfigMismatch();
  if (!mismatch?.hasMismatch || hidden) return null;

  return (
    <Box
      sx={{ position: 'fixed', top: 0, left: 0, right: 0, zIndex: (t) => t.zIndex.appBar + 1, p: 1.5 }}
      data-testid="config-mismatch"
    >
      <Alert
        severity="warning"
        sx={{ maxWidth: 960, mx: 'auto', boxShadow: '0 8px 24px rgba(15, 23, 42, 0.14)' }}
        action={
          <Stack direction="row" spacing={1} sx={{ alignSelf: 'center', whiteSpace: 'nowrap' }}>
            <Button color="inherit" variant="outlined" size="small" disabled={updating} onClick={update}>
              {updating ? 'Updating...' : 'Update Config'}
            </Button>
            <Button color="inherit" size="small" disabled={updating} onClick={() => setHidden(true)}>
              Dismiss
            </Button>
          </Stack>
        }
      >
        <AlertTitle>Config Mismatch Detected</AlertTitle>
        Your application configuration differs from the installed version. Mismatched fields:{' '}
        {mismatch.diffFields.map((f, i) => (
          <Fragment key={f}>
            {i > 0 && ', '}
            <code>{f}</code>
          </Fragment>
        ))}
        {failure && (
          <Box sx={{ mt: 1 }} role="alert">
            Error: {failure}
            {refused && (
              <Box sx={{ mt: 0.5, fontWeight: 600 }}>
                The configuration installed with the program takes precedence, so saving here would change nothing. Ask
                your IT team to update the installed configuration.
              </Box>
            )}
          </Box>
        )}
      </Alert>
    </Box>
  );
}
