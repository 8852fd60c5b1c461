// The "Diagnostics & logs" tab: log sharing, enhanced logging, problems shipping logs, the local
// log file and the diagnostic bundle.

import FolderOpenOutlined from '@mui/icons-material/FolderOpenOutlined';
import SaveAltOutlined from '@mui/icons-material/SaveAltOutlined';
import { Alert, AlertTitle, Box, Button, Stack, Tooltip, Typography } from '@mui/material';
import { BusyButton } from '../../../components/BusyButton';
import { MessageLine } from '../../../components/MessageLine';
import type { DiagnosticsSettings } from '../hooks/useDiagnosticsSettings';
import { ENHANCED_HOURS, enhancedUntilText, shippingNotice } from '../utils/diagnosticsText';
import { Block } from './Block';
import { ExplainedCheckbox } from './ExplainedCheckbox';
import { PanelHeading } from './PanelHeading';
import { revealOnShow } from '../utils/revealOnShow';

export function DiagnosticsPanel({ d }: { d: DiagnosticsSettings }) {
  const until = enhancedUntilText(d.status);
  const notice = shippingNotice(d.status);
  return (
    <>
      <PanelHeading title="Diagnostics & logs">
        A diagnostic log is always kept on this computer, even when sharing is off.
      </PanelHeading>

      <Block>
        <ExplainedCheckbox
          title="Allow logs to be shared with Kestrow for support and development"
          explanation="When on, diagnostic events (no patient data) are sent securely to Kestrow so we can help diagnose issues. You can turn this off at any time."
          checked={d.share}
          disabled={d.shareBusy}
          onChange={d.changeShare}
          testId="share-logs"
        />
      </Block>

      <Block>
        <ExplainedCheckbox
          title="Enhanced logging (verbose)"
          explanation={`Turn on when asked by support, then reproduce the problem. Records every step in much more detail in the local log file only; it is never shared automatically. Switches itself off after ${ENHANCED_HOURS} hours.`}
          checked={d.status.enhanced}
          disabled={d.enhancedBusy}
          onChange={d.changeEnhanced}
          testId="enhanced-logging"
        />
        {until && (
          <Typography
            variant="body2"
            sx={{ color: 'warning.main', fontWeight: 600, mt: 1, ml: 5 }}
            data-testid="enhanced-until"
          >
            {until}
          </Typography>
        )}
        {d.enhancedError && (
          <Box sx={{ mt: 1.5 }}>
            <MessageLine message={d.enhancedError} />
          </Box>
        )}
      </Block>

      {notice && (
        <Block>
          <Alert severity="warning" data-testid="shipping-notice">
            <AlertTitle sx={{ fontWeight: 700 }}>{notice.title}</AlertTitle>
            <Typography variant="body2">{notice.detail}</Typography>
            <Typography variant="body2" sx={{ mt: 0.5 }}>
              {notice.footer}
            </Typography>
          </Alert>
        </Block>
      )}

      <LogFileBlock d={d} />
      <BundleBlock d={d} />
    </>
  );
}

// Where the local log file is, with a way to its folder.
function LogFileBlock({ d }: { d: DiagnosticsSettings }) {
  return (
    <Block title="Log file">
      {d.logPath ? (
        <Stack direction="row" spacing={1.5} sx={{ alignItems: 'center' }}>
          <Tooltip title={d.logPath}>
            <Box
              component="div"
              data-testid="log-path"
              tabIndex={0}
              aria-label={`Log file: ${d.logPath}`}
              sx={{
                flex: 1,
                minWidth: 0,
                px: 1.5,
                py: 0.875,
                borderRadius: 1,
                bgcolor: 'action.hover',
                fontFamily: "'DejaVu Sans Mono', ui-monospace, monospace",
                fontSize: '0.8125rem',
                whiteSpace: 'nowrap',
                overflow: 'hidden',
                textOverflow: 'ellipsis',
                direction: 'rtl',
                textAlign: 'left',
              }}
            >
              <bdi>{d.logPath}</bdi>
            </Box>
          </Tooltip>
          <Button
            variant="outlined"
            size="small"
            startIcon={<FolderOpenOutlined />}
            onClick={d.openLogFolder}
            sx={{ flexShrink: 0 }}
          >
            Open folder
          </Button>
        </Stack>
      ) : (
        <Typography variant="body2" color="text.secondary">
          Log file path unavailable.
        </Typography>
      )}
    </Block>
  );
}

// The diagnostic bundle: saving it, and where it went or why it failed.
function BundleBlock({ d }: { d: DiagnosticsSettings }) {
  return (
    <Block title="Diagnostic bundle">
      <Stack spacing={1.5} sx={{ alignItems: 'flex-start' }}>
        <BusyButton
          variant="outlined"
          size="small"
          startIcon={<SaveAltOutlined />}
          busy={d.bundleBusy}
          busyLabel="Saving…"
          onClick={d.saveBundle}
          data-testid="save-bundle"
        >
          Save diagnostic bundle…
        </BusyButton>
        <Typography variant="body2" color="text.secondary">
          A .zip of the log files and a summary of this installation (no patient data, no passwords).
        </Typography>
        {d.bundleSaved && (
          <Alert
            severity="success"
            ref={revealOnShow}
            sx={{ alignSelf: 'stretch', wordBreak: 'break-all' }}
            data-testid="bundle-saved"
          >
            {d.bundleSaved}
          </Alert>
        )}
        {d.bundleError && (
          <Box sx={{ alignSelf: 'stretch' }} ref={revealOnShow}>
            <MessageLine message={d.bundleError} />
          </Box>
        )}
      </Stack>
    </Block>
  );
}
