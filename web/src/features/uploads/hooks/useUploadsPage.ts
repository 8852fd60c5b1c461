// The Cloud Uploads page's state and work: the running upload, the signed-in user's id, choosing
// an archive by hand, resuming or retrying an upload from the history, each logged and reported,
// and signing out. The page shows what this answers.

import { useEffect, useState } from 'react';
import { useBusyReason } from '../../../lib/activity/ActivityProvider';
import { isDesktopShell } from '../../../lib/desktopShell';
import { openFileDialog } from '../../../lib/platform/dialogs';
import { logger } from '../../../lib/telemetry/logger';
import { ROUTES } from '../../../lib/router/routes';
import { useSpaRouter } from '../../../lib/router/SpaRouter';
import { useDataSetStore } from '../../../lib/stores/useDataSetStore';
import { sessionTokens } from '../../../lib/session/identityClient';
import { useAuth } from '../../../lib/session/AuthProvider';
import { decodeJwtClaims } from '../../../lib/session/clients';
import { forceSignOutAndLeave } from '../../../lib/session/session';
import { dataSetNameOfArchive } from '../../../lib/model/exportNaming';
import { useUploadManager } from './useUploadManager';
import type { UploadLogEntry } from '../utils/uploadHistory';
import type { RefusedUpload } from '../utils/pendingUploads';
import { classifyUploadError, redactUploadError } from '../utils/uploadText';
import { emitUploadEvent } from '../api/uploadEvents';

export function useUploadsPage() {
  const { navigate } = useSpaRouter();
  const { selectedClient } = useAuth();
  const { dataSets } = useDataSetStore();
  const { state, manager } = useUploadManager();
  const [archive, setArchive] = useState('');
  const [name, setName] = useState('');
  const [folderId, setFolderId] = useState('');
  const [tab, setTab] = useState<'current' | 'history'>('current');
  const userId = useSignedInUserId();
  const busy = state.status === 'uploading' || state.status === 'paused';
  useBusyReason('an upload', busy);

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
    if (retry)
      emitUploadEvent('info', 'upload_retry_requested', {
        source,
        upload_id: e.upload_id,
        parts: e.total_parts,
        parts_failed: e.failed_parts,
      });
    const saved = state.pendingUploads.find((s) => s.upload_id === e.upload_id);
    if (!saved) {
      emitUploadEvent('error', 'upload_blocked', { source, upload_id: e.upload_id, reason: 'state_missing' });
      logger.error(
        retry ? 'Cannot retry: upload state not found' : 'Cannot resume: upload state not found in local storage',
      );
      return;
    }
    try {
      setTab('current');
      await manager.resumePendingUpload(saved);
    } catch (error) {
      emitUploadEvent('error', 'upload_blocked', {
        source,
        upload_id: e.upload_id,
        reason: classifyUploadError(error),
        detail: redactUploadError(error),
      });
      logger.error(retry ? 'Failed to retry parts:' : 'Failed to resume from history:', redactUploadError(error));
    }
  }

  // The offer of a paused upload that cannot be resumed: its archive and data set name go into
  // the upload form, to be checked and sent as a new upload.
  function uploadAgain(r: RefusedUpload) {
    setArchive(r.archive_path);
    setName(r.dataset_name || dataSetNameOfArchive(r.archive_path));
    manager.dismissRefused(r.upload_id);
  }

  const hint = selectedClient
    ? ` It will be uploaded for ${selectedClient} — use Switch client in the header to upload for a different client.`
    : '';

  const signOut = () => void forceSignOutAndLeave(() => navigate(ROUTES.login));

  return {
    archive,
    browse,
    busy,
    dataSets,
    folderId,
    fromHistory,
    hint,
    manager,
    name,
    navigate,
    setFolderId,
    setName,
    setTab,
    signOut,
    state,
    tab,
    uploadAgain,
    userId,
  };
}

// The signed-in user's id (the token's subject), once the session answers; empty until then.
function useSignedInUserId(): string {
  const [userId, setUserId] = useState('');
  useEffect(() => {
    sessionTokens()
      .then((t) => {
        const sub = t.idToken ? decodeJwtClaims(t.idToken)?.sub : undefined;
        if (typeof sub === 'string') setUserId(sub);
        else if (t.idToken) logger.warn('Failed to extract user ID from token');
      })
      .catch((e) => logger.warn('Failed to get auth session:', e));
  }, []);
  return userId;
}
