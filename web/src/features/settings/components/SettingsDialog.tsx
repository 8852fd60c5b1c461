// The settings dialog and the header button that opens it: the program version with the update
// state, and four sections (diagnostics and logs, shared templates, identifier placeholders,
// network and proxy). Each opening starts on the diagnostics tab (or the tab the page that opened
// it leads to) with fresh data.

import Close from '@mui/icons-material/Close';
import SettingsOutlined from '@mui/icons-material/SettingsOutlined';
import {
  Box,
  Button,
  Dialog,
  DialogActions,
  DialogTitle,
  IconButton,
  Stack,
  Tooltip,
  Typography,
  type PaperProps,
} from '@mui/material';
import { useEffect, useRef, useState } from 'react';
import { useNetworkSettings } from '../../network/hooks/useNetworkSettings';
import { useDiagnosticsSettings } from '../hooks/useDiagnosticsSettings';
import type { SettingsTabId } from '../utils/settingsTabs';
import { DiagnosticsPanel } from './DiagnosticsPanel';
import { NetworkPanel } from './NetworkPanel';
import { PlaceholdersPanel } from './PlaceholdersPanel';
import { SettingsTabList, panelId, tabId } from './SettingsTabList';
import { TemplatesPanel } from './TemplatesPanel';
import { VersionBadge } from './VersionBadge';

const TITLE_ID = 'settings-dialog-title';

const PAPER: PaperProps & { 'data-testid': string } = {
  sx: { height: 'min(780px, calc(100% - 64px))' },
  'data-testid': 'settings-dialog',
};

interface SettingsDialogProps {
  // Called after the shared template folder was set or cleared.
  onFolderChange?: (folder: string | null) => void;
}

// The header button and the dialog it opens on the first tab.
export function SettingsDialog({ onFolderChange }: SettingsDialogProps) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <Tooltip title="Diagnostics & logging settings">
        <Button
          variant="outlined"
          size="small"
          color="secondary"
          startIcon={<SettingsOutlined />}
          onClick={() => setOpen(true)}
          data-testid="open-settings"
        >
          Settings
        </Button>
      </Tooltip>
      <SettingsBox open={open} onClose={() => setOpen(false)} onFolderChange={onFolderChange} />
    </>
  );
}

interface SettingsBoxProps extends SettingsDialogProps {
  open: boolean;
  onClose: () => void;
  // The tab each opening starts on.
  startTab?: SettingsTabId;
}

// The dialog alone, opened by its owner (another page leads the user to one setting).
export function SettingsBox({ open, onClose, onFolderChange, startTab = 'diagnostics' }: SettingsBoxProps) {
  const [tab, setTab] = useState<SettingsTabId>(startTab);
  const diagnostics = useDiagnosticsSettings();
  const network = useNetworkSettings();
  const { reload: reloadDiagnostics } = diagnostics;
  const { reload: reloadNetwork } = network;

  // Nothing is loaded until the dialog first opens.
  const opened = useRef(false);
  useEffect(() => {
    if (open) opened.current = true;
    if (!opened.current) return;
    setTab(startTab);
    reloadDiagnostics();
    reloadNetwork();
  }, [open, startTab, reloadDiagnostics, reloadNetwork]);

  return (
    <Dialog
      open={open}
      onClose={onClose}
      maxWidth="md"
      fullWidth
      aria-labelledby={TITLE_ID}
      slotProps={{ paper: PAPER }}
    >
      <DialogTitle
        component="div"
        sx={{
          display: 'flex',
          alignItems: 'center',
          gap: 1.5,
          py: 1.75,
          pr: 1.5,
          borderBottom: 1,
          borderColor: 'divider',
        }}
      >
        <Typography id={TITLE_ID} variant="h3" component="h2">
          Settings
        </Typography>
        <VersionBadge version={diagnostics.version} />
        <Box sx={{ flexGrow: 1 }} />
        <IconButton aria-label="Close settings" onClick={onClose} size="small">
          <Close fontSize="small" />
        </IconButton>
      </DialogTitle>
      <Stack direction="row" sx={{ flex: 1, minHeight: 0 }}>
        <Box sx={{ width: 236, flexShrink: 0, borderRight: 1, borderColor: 'divider', bgcolor: 'background.default' }}>
          <SettingsTabList selected={tab} onSelect={setTab} />
        </Box>
        <Box
          role="tabpanel"
          id={panelId(tab)}
          aria-labelledby={tabId(tab)}
          data-testid={panelId(tab)}
          sx={{ flex: 1, minWidth: 0, overflowY: 'auto', px: 4, py: 3 }}
        >
          {tab === 'diagnostics' && <DiagnosticsPanel d={diagnostics} />}
          {tab === 'templates' && <TemplatesPanel onFolderChange={onFolderChange} />}
          {tab === 'identifiers' && <PlaceholdersPanel />}
          {tab === 'network' && <NetworkPanel n={network} />}
        </Box>
      </Stack>
      <DialogActions sx={{ borderTop: 1, borderColor: 'divider', px: 3, py: 1.5 }}>
        <Button variant="outlined" onClick={onClose} data-testid="close-settings">
          Close
        </Button>
      </DialogActions>
    </Dialog>
  );
}
