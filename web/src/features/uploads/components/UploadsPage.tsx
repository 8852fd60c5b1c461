// "Cloud Uploads": the running upload with pause, resume and cancel, paused and interrupted uploads
// to resume or discard, the upload of an archive chosen by hand, and the upload history.

import CloudUploadOutlined from '@mui/icons-material/CloudUploadOutlined';
import { Alert, Box, Button, CircularProgress, Paper, Stack, Tab, Tabs, TextField, Typography } from '@mui/material';
import { useEffect, useState } from 'react';
import { BackHomeButton } from '../../../components/BackHomeButton';
import { PageFrame } from '../../../components/PageFrame';
import { useBusyReason } from '../../../lib/activity/ActivityProvider';
import { isDesktopShell } from '../../../lib/desktopShell';
import { openFileDialog } from '../../../lib/platform/dialogs';
import { logger } from '../../../lib/telemetry/logger';
import { ROUTES } from '../../../lib/router/routes';
import { useSpaRouter } from '../../../lib/router/SpaRouter';
import { useDataSetStore } from '../../../lib/stores/useDataSetStore';
import { sessionTokens } from '../../../lib/session/identityClient';
import { forceSignOutAndLeave } from '../../../lib/session/session';
import { ClientBadge } from '../../../components/ClientBadge';
import { useAuth } from '../../../lib/session/AuthProvider';
import { decodeJwtClaims } from '../../../lib/session/clients';
import { dataSetNameOfArchive } from '../../../lib/model/exportNaming';
import { useUploadManager } from '../hooks/useUploadManager';
import type { UploadLogEntry } from '../utils/uploadHistory';
import { classifyUploadError, datasetFolderRef, emitUploadEvent, formatBytes, redactUploadError } from '../utils/uploadText';
import { PendingUploadList } from './PendingUploadList';
import { UploadFolderPicker } from './UploadFolderPicker';
import { UploadHistoryTable } from './UploadHistoryTable';
import { UploadProgressCard } from './UploadProgressCard';

export function UploadsPage() {
  const { navigate } = useSpaRouter();
  const { selectedClient } = useAuth();
  const { dataSets } = useDataSetStore();
  const { state, manager } = useUploadManager();
  const [archive, setArchive] = useState('');
  const [name, setName] = useState('');
  const [folderId, setFolderId] = useState('');
  const [tab, setTab] = useState<'current' | 'history'>('current');
  const [userId, setUserId] = useState('');
  const busy = state.status === 'uploading' || state.status === 'paused';
  useBusyReason('an upload', busy);

  useEffect(() => {
    sessionTokens()
      .then((t) => {
        const sub = t.idToken ? decodeJwtClaims(t.idToken)?.sub : undefined;
        if (typeof sub === 'string') setUserId(sub);
        else if (t.idToken) logger.warn('Failed to extract user ID from token');
      })
      .catch((e) => logger.warn('Failed to get auth session:', e));
  }, []);

  async function browse() {
    if (!isDesktopShell()) return;
    try {
      const path = await openFileDialog();
      if (path) {
        setArchive(path);
        setName(dataSetNameOfArchive(path));
      }
    } catch (e) {
      logger.error('Failed to select archive file:', e);
    }
  }


  async function fromHistory(e: UploadLogEntry, source: 'history' | 'failed_parts') {
    const retry = source === 'failed_parts';
    if (retry) emitUploadEvent('info', 'upload_retry_requested', { source, upload_id: e.upload_id, parts: e.total_parts, parts_failed: e.failed_parts });
    const saved = state.pendingUploads.find((s) => s.upload_id === e.upload_id);
    if (!saved) {
      emitUploadEvent('error', 'upload_blocked', { source, upload_id: e.upload_id, reason: 'state_missing' });
      logger.error(retry ? 'Cannot retry: upload state not found' : 'Cannot resume: upload state not found in local storage');
      return;
    }
    try {
      setTab('current');
      await manager.resumePendingUpload(saved);
    } catch (error) {
      emitUploadEvent('error', 'upload_blocked', { source, upload_id: e.upload_id, reason: classifyUploadError(error), detail: redactUploadError(error) });
      logger.error(retry ? 'Failed to retry parts:' : 'Failed to resume from history:', redactUploadError(error));
    }
  }

  const hint = selectedClient ? ` It will be uploaded for ${selectedClient} — use Switch client in the header to upload for a different client.` : '';

  return (
    <PageFrame
      title="Cloud Uploads"
      pageTitle="Cloud Uploads"
      titleIsHeading
      leading={<BackHomeButton />}
      actions={
        <>
          <ClientBadge />
          <Button variant="outlined" onClick={() => void forceSignOutAndLeave(() => navigate(ROUTES.login))}>Sign Out</Button>
        </>
      }
    >
      <Tabs value={tab} onChange={(_e, v) => setTab(v)} sx={{ mb: 3, borderBottom: 1, borderColor: 'divider' }}>
        <Tab value="current" label="Current Uploads" data-testid="tab-current" />
        <Tab value="history" label="Upload History" data-testid="tab-history" />
      </Tabs>
      {tab === 'history' ? (
        <UploadHistoryTable userId={userId} onResume={(e) => fromHistory(e, 'history')} onRetry={(e) => fromHistory(e, 'failed_parts')} />
      ) : (
        <Stack spacing={3}>
          {busy && state.progress && (
            <UploadProgressCard progress={state.progress} paused={state.status === 'paused'} pausing={state.pausing} onPause={() => void manager.pauseUpload()} onResume={() => void manager.resumeUpload()} onCancel={() => void manager.abortUpload()} />
          )}
          {state.status === 'uploading' && !state.progress && (
            <Stack direction="row" spacing={1.5} sx={{ alignItems: 'center' }}>
              <CircularProgress size={20} />
              <Typography>Preparing upload...</Typography>
            </Stack>
          )}
          {state.status === 'completed' && state.result && (
            <Alert severity="success" data-testid="upload-completed">
              <Typography sx={{ fontWeight: 600 }}>Upload completed</Typography>
              <Typography variant="body2" sx={{ overflowWrap: 'anywhere' }}>Location: {state.result.location ?? ''}</Typography>
              <Typography variant="body2">Size: {formatBytes(state.result.total_bytes_uploaded)}</Typography>
            </Alert>
          )}
          {state.status === 'failed' && state.error && (
            <Alert severity="error">
              <Typography sx={{ fontWeight: 600 }}>Upload failed</Typography>
              <Typography variant="body2" sx={{ overflowWrap: 'anywhere' }}>{state.error}</Typography>
            </Alert>
          )}
          {state.pendingUploads.length > 0 && (
            <Paper variant="outlined" sx={{ p: 2.5 }}>
              <Typography variant="h6" component="h2">Pending Uploads</Typography>
              <Typography variant="body2" color="text.secondary" sx={{ mb: 1 }}>These uploads were paused or interrupted. You can resume or discard them.</Typography>
              <PendingUploadList states={state.pendingUploads} disabled={busy} onResume={(s) => void manager.resumePendingUpload(s)} onDiscard={(id) => manager.clearPendingUpload(id)} />
            </Paper>
          )}
          {!busy && (
            <Paper variant="outlined" sx={{ p: 2.5 }}>
              <Typography variant="h6" component="h2">Upload Archive</Typography>
              <Typography variant="body2" color="text.secondary" sx={{ mb: 2 }}>Select a previously exported .tgz archive to upload to cloud storage.{hint}</Typography>
              <Stack spacing={2}>
                <Stack direction="row" spacing={1}>
                  <TextField size="small" fullWidth label="Archive File" placeholder="No file selected" value={archive} slotProps={{ htmlInput: { readOnly: true }, inputLabel: { shrink: true } }} />
                  <Button variant="outlined" onClick={() => void browse()}>Browse...</Button>
                </Stack>
                <TextField size="small" label="Dataset Name" placeholder="Enter dataset name" value={name} onChange={(e) => setName(e.target.value)} slotProps={{ inputLabel: { shrink: true } }} />
                <UploadFolderPicker dataSets={dataSets} value={folderId} onChange={setFolderId} />
                <Button variant="contained" fullWidth disabled={!archive || !name} onClick={() => void manager.startUpload(archive, name, datasetFolderRef(dataSets.find((d) => d.id === folderId)))}>
                  Upload to S3
                </Button>
              </Stack>
            </Paper>
          )}
          {!busy && state.status !== 'completed' && state.status !== 'failed' && state.pendingUploads.length === 0 && !archive && (
            <Box sx={{ textAlign: 'center', py: 4, color: 'text.secondary' }}>
              <CloudUploadOutlined sx={{ fontSize: 56, mb: 1 }} />
              <Typography variant="h6" component="p">No uploads in progress</Typography>
              <Typography variant="body2">Uploads start automatically from the export dialog, or select an archive file above.</Typography>
            </Box>
          )}
        </Stack>
      )}
    </PageFrame>
  );
}
