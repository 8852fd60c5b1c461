// The "Network & proxy" tab: how this computer reaches the internet, a proxy set by hand, and the
// connection test with its on-screen result and the report to copy for the IT team.

import ContentCopyOutlined from '@mui/icons-material/ContentCopyOutlined';
import CheckOutlined from '@mui/icons-material/CheckOutlined';
import NetworkCheckOutlined from '@mui/icons-material/NetworkCheckOutlined';
import { Alert, Box, Button, LinearProgress, Link, Stack, Typography } from '@mui/material';
import { useRef } from 'react';
import { BusyButton } from '../../../components/BusyButton';
import { FormField } from '../../../components/FormField';
import { MessageLine } from '../../../components/MessageLine';
import type { NetworkSettings } from '../../network/hooks/useNetworkSettings';
import { endpointLine } from '../../network/utils/connectionReport';
import { EXAMPLE_BYPASS, EXAMPLE_PROXY, proxyStatusText, savedToText } from '../../network/utils/proxySettings';
import type { ConnectionTestReport } from '../../../lib/native/generated';
import { Block } from './Block';
import { PanelHeading } from './PanelHeading';
import { revealOnShow } from '../utils/revealOnShow';

const NO_ASSIST = { spellCheck: false, autoComplete: 'off', autoCapitalize: 'off', autoCorrect: 'off' };

function ProxySection({ n }: { n: NetworkSettings }) {
  // "Clear" disappears once the fields are empty: the focus goes to the address, not to nowhere.
  const addressInput = useRef<HTMLInputElement>(null);
  if (!n.view)
    return (
      <Typography variant="body2" color="text.secondary" data-testid="proxy-status">
        Network settings unavailable.
      </Typography>
    );
  const dirty = n.address !== '' || n.bypass !== '';
  return (
    <Stack spacing={2}>
      <Typography variant="body2" data-testid="proxy-status">
        {proxyStatusText(n.view)}
      </Typography>
      {!n.manualShown ? (
        <Box>
          <Link component="button" type="button" variant="body2" onClick={n.showManual} data-testid="proxy-manual">
            Set a proxy manually…
          </Link>
        </Box>
      ) : (
        <Stack
          spacing={2}
          component="form"
          noValidate
          onSubmit={(e) => {
            e.preventDefault();
            n.save();
          }}
        >
          <FormField
            label="Proxy address"
            placeholder={EXAMPLE_PROXY}
            hint="Leave empty to let this computer decide automatically."
            value={n.address}
            onChange={(e) => n.setAddress(e.target.value)}
            inputRef={addressInput}
            inputProps={{ ...NO_ASSIST, 'data-testid': 'proxy-address' }}
          />
          <FormField
            label="Addresses that bypass the proxy (optional)"
            placeholder={EXAMPLE_BYPASS}
            hint="Separate each with a comma."
            value={n.bypass}
            onChange={(e) => n.setBypass(e.target.value)}
            inputProps={{ ...NO_ASSIST, 'data-testid': 'proxy-bypass' }}
          />
          <Stack direction="row" spacing={1.5} sx={{ alignItems: 'center' }}>
            <BusyButton
              type="submit"
              variant="contained"
              size="small"
              busy={n.saving}
              busyLabel="Saving…"
              data-testid="proxy-save"
            >
              Save
            </BusyButton>
            {dirty && (
              <Button
                variant="text"
                size="small"
                onClick={() => {
                  n.clearInputs();
                  addressInput.current?.focus();
                }}
                disabled={n.saving}
                data-testid="proxy-clear"
              >
                Clear
              </Button>
            )}
            {n.saved && (
              <Typography variant="body2" role="status" sx={{ color: 'success.main', fontWeight: 600 }}>
                Saved — run the connection test to check it works.
              </Typography>
            )}
          </Stack>
          <MessageLine message={n.error} />
          {savedToText(n.view, n.error, n.saved) && (
            <Typography variant="caption" color="text.secondary" sx={{ wordBreak: 'break-all' }}>
              {savedToText(n.view, n.error, n.saved)}
            </Typography>
          )}
        </Stack>
      )}
    </Stack>
  );
}

function TestResult({ report }: { report: ConnectionTestReport }) {
  return (
    <Alert
      severity={report.ok ? 'success' : 'error'}
      data-testid="connection-result"
      ref={revealOnShow}
      sx={{ '& .MuiAlert-message': { minWidth: 0, flex: 1 } }}
    >
      <Typography variant="body2" sx={{ fontWeight: 700 }}>
        {report.verdict}
      </Typography>
      {report.remedy && (
        <Typography variant="body2" sx={{ mt: 0.75 }}>
          {report.remedy}
        </Typography>
      )}
      <Box component="ul" sx={{ listStyle: 'none', p: 0, m: 0, mt: 1.25, display: 'grid', gap: 0.5 }}>
        {report.endpoints.map((e) => {
          const line = endpointLine(e);
          return (
            <Typography
              key={e.name + e.url}
              component="li"
              variant="body2"
              sx={{ color: line.ok ? 'success.main' : 'error.main', fontWeight: 500, overflowWrap: 'anywhere' }}
            >
              {line.text}
            </Typography>
          );
        })}
      </Box>
    </Alert>
  );
}

function ConnectionTestSection({ n }: { n: NetworkSettings }) {
  return (
    <Stack spacing={2}>
      <Typography variant="body2" color="text.secondary">
        Checks that this computer can reach the Kestrow services used for encryption and upload. Run this if an export
        fails with a connection error, then send the report to your IT team.
      </Typography>
      <Stack direction="row" spacing={1.5}>
        <BusyButton
          variant="contained"
          size="small"
          startIcon={<NetworkCheckOutlined />}
          busy={n.testing}
          busyLabel="Testing…"
          onClick={n.runTest}
          data-testid="test-connection"
        >
          Test connection
        </BusyButton>
        {n.report && (
          <Button
            variant="outlined"
            size="small"
            startIcon={n.copied ? <CheckOutlined /> : <ContentCopyOutlined />}
            onClick={n.copyReport}
            data-testid="copy-report"
          >
            {n.copied ? 'Copied' : 'Copy report'}
          </Button>
        )}
      </Stack>
      {n.testing && (
        <Box role="status" aria-live="polite">
          <LinearProgress aria-label="Testing the connections" sx={{ borderRadius: 1, mb: 0.75 }} />
          <Typography variant="caption" color="text.secondary">
            Checking each service in turn — this can take up to half a minute on a slow network.
          </Typography>
        </Box>
      )}
      {n.testError && (
        <Alert severity="warning" data-testid="connection-error" ref={revealOnShow}>
          {n.testError}
        </Alert>
      )}
      {n.report && <TestResult report={n.report} />}
    </Stack>
  );
}

export function NetworkPanel({ n }: { n: NetworkSettings }) {
  return (
    <>
      <PanelHeading title="Network & proxy" />
      <Block>
        <ProxySection n={n} />
      </Block>
      <Block title="Connection test">
        <ConnectionTestSection n={n} />
      </Block>
    </>
  );
}
