// The main extract area: the user's data sets by financial year, with the year filter, the create
// panel and the cards that open, export or delete a data set. Reloads the list whenever the
// window regains focus, so changes made elsewhere appear.

import Close from '@mui/icons-material/Close';
import type { ReactNode } from 'react';
import { Alert, AlertTitle, Box, Button, IconButton, Stack } from '@mui/material';
import { BackHomeButton } from '../../../components/BackHomeButton';
import { Breadcrumbs } from '../../../components/Breadcrumbs';
import { ConfirmDialog } from '../../../components/ConfirmDialog';
import { PageFrame } from '../../../components/PageFrame';
import { StoreErrorAlert } from '../../../components/StoreErrorAlert';
import { ClientBadge } from '../../../components/ClientBadge';
import { LoadTemplateDialog } from '../../templates/components/LoadTemplateDialog';
import { ExportDialog } from '../../export/components/ExportDialog';
import { DataSetList } from './DataSetList';
import { useTabuloMain } from '../hooks/useTabuloMain';

// The settings dialog, opened on one tab by this page (composed by the app: this feature does not
// own it).
interface SettingsBoxProps {
  open: boolean;
  onClose: () => void;
  startTab: 'templates';
}

export function TabuloMain({ settingsBox }: { settingsBox?: (p: SettingsBoxProps) => ReactNode }) {
  const { header, message, templateWarning, storeError, list, overwrite, settings, exportDialog, loadDialog } =
    useTabuloMain();
  return (
    <PageFrame
      pageTitle="Data sets"
      leading={<BackHomeButton />}
      actions={
        <>
          <ClientBadge />
          <Button variant="outlined" onClick={header.onConnections} data-testid="open-connections">
            SQL Connections
          </Button>
          <Button variant="outlined" onClick={header.onSignOut} data-testid="sign-out">
            Sign Out
          </Button>
        </>
      }
    >
      <Breadcrumbs />
      <Stack spacing={2}>
        {message && (
          <Alert
            severity="info"
            onClose={message.onClose}
            slotProps={{ closeButton: { 'aria-label': 'Dismiss' } }}
            data-testid="main-message"
            action={
              message.onOpenSettings && (
                <Stack direction="row" spacing={1} sx={{ alignItems: 'center' }}>
                  <Button color="inherit" variant="outlined" size="small" onClick={message.onOpenSettings}>
                    Open Settings
                  </Button>
                  <IconButton aria-label="Dismiss" color="inherit" size="small" onClick={message.onClose}>
                    <Close fontSize="small" />
                  </IconButton>
                </Stack>
              )
            }
          >
            {message.text}
          </Alert>
        )}
        {templateWarning && (
          <Alert
            severity="warning"
            data-testid="template-warning"
            action={
              <Stack direction="row" spacing={1}>
                <Button color="inherit" variant="outlined" size="small" onClick={templateWarning.onConfirm}>
                  Save anyway
                </Button>
                <Button color="inherit" size="small" onClick={templateWarning.onCancel}>
                  Cancel
                </Button>
              </Stack>
            }
          >
            <AlertTitle sx={{ fontWeight: 700 }}>This template may include patient identifiers</AlertTitle>
            <Box component="ul" sx={{ my: 0.5, pl: 2.5 }}>
              {templateWarning.warnings.map((w, i) => (
                <li key={i}>{w}</li>
              ))}
            </Box>
            The template will be saved to a shared folder with these values intact. Save anyway?
          </Alert>
        )}
        <StoreErrorAlert {...storeError} />
        <Box>
          <DataSetList {...list} />
        </Box>
      </Stack>
      <ConfirmDialog title="Replace the shared template?" confirmLabel="Replace" destructive {...overwrite} />
      {settingsBox?.(settings)}
      {exportDialog && <ExportDialog {...exportDialog} />}
      {loadDialog && <LoadTemplateDialog {...loadDialog} />}
    </PageFrame>
  );
}
