// "Cloud Uploads": the running upload with pause, resume and cancel, paused and interrupted uploads
// to resume or discard, the upload of an archive chosen by hand, and the upload history.

import CloudUploadOutlined from '@mui/icons-material/CloudUploadOutlined';
import { Box, Button, Paper, Stack, Tab, Tabs, TextField, Typography } from '@mui/material';
import { BackHomeButton } from '../../../components/BackHomeButton';
import { PageFrame } from '../../../components/PageFrame';
import { ClientBadge } from '../../../components/ClientBadge';
import { datasetFolderRef } from '../utils/uploadText';
import { PendingUploadList } from './PendingUploadList';
import { RefusedUploadList } from './RefusedUploadList';
import { UploadFolderPicker } from './UploadFolderPicker';
import { UploadHistoryTable } from './UploadHistoryTable';
import { UploadRunView } from './UploadRunView';
import { useUploadsPage } from '../hooks/useUploadsPage';

export function UploadsPage() {
  const page = useUploadsPage();
  const { fromHistory, setTab, signOut, tab, userId } = page;
  return (
    <PageFrame
      title="Cloud Uploads"
      pageTitle="Cloud Uploads"
      titleIsHeading
      leading={<BackHomeButton />}
      actions={
        <>
          <ClientBadge />
          <Button variant="outlined" onClick={signOut}>
            Sign Out
          </Button>
        </>
      }
    >
      <Tabs value={tab} onChange={(_e, v) => setTab(v)} sx={{ mb: 3, borderBottom: 1, borderColor: 'divider' }}>
        <Tab value="current" label="Current Uploads" data-testid="tab-current" />
        <Tab value="history" label="Upload History" data-testid="tab-history" />
      </Tabs>
      {tab === 'history' ? (
        <UploadHistoryTable
          userId={userId}
          onResume={(e) => fromHistory(e, 'history')}
          onRetry={(e) => fromHistory(e, 'failed_parts')}
        />
      ) : (
        <CurrentUploads page={page} />
      )}
    </PageFrame>
  );
}

type UploadsPageState = ReturnType<typeof useUploadsPage>;

// The current tab: the running upload, what was refused or left pending, and the archive chooser.
function CurrentUploads({ page }: { page: UploadsPageState }) {
  const { archive, browse, busy, dataSets, folderId, hint, manager, name, setFolderId, setName, state, uploadAgain } =
    page;
  return (
    <Stack spacing={3}>
      <UploadRunView state={state} manager={manager} place="page" />
      {state.refused.length > 0 && (
        <RefusedUploadList
          refused={state.refused}
          onUploadAgain={uploadAgain}
          onDismiss={(id) => manager.dismissRefused(id)}
        />
      )}
      {state.pendingUploads.length > 0 && (
        <Paper variant="outlined" sx={{ p: 2.5 }}>
          <Typography variant="h6" component="h2">
            Pending Uploads
          </Typography>
          <Typography variant="body2" color="text.secondary" sx={{ mb: 1 }}>
            These uploads were paused or interrupted. You can resume or discard them.
          </Typography>
          <PendingUploadList
            states={state.pendingUploads}
            disabled={busy}
            onResume={(s) => void manager.resumePendingUpload(s)}
            onDiscard={(id) => manager.clearPendingUpload(id)}
          />
        </Paper>
      )}
      {!busy && (
        <ArchiveChooser
          archive={archive}
          browse={browse}
          dataSets={dataSets}
          folderId={folderId}
          hint={hint}
          name={name}
          setFolderId={setFolderId}
          setName={setName}
          onUpload={(a, n, f) => void manager.startUpload(a, n, f)}
        />
      )}
      {!busy &&
        state.status !== 'completed' &&
        state.status !== 'failed' &&
        state.pendingUploads.length === 0 &&
        !archive && (
          <Box sx={{ textAlign: 'center', py: 4, color: 'text.secondary' }}>
            <CloudUploadOutlined sx={{ fontSize: 56, mb: 1 }} />
            <Typography variant="h6" component="p">
              No uploads in progress
            </Typography>
            <Typography variant="body2">
              Uploads start automatically from the export dialog, or select an archive file above.
            </Typography>
          </Box>
        )}
    </Stack>
  );
}

interface ArchiveChooserProps {
  archive: string;
  browse: () => Promise<void>;
  dataSets: UploadsPageState['dataSets'];
  folderId: string;
  hint: string;
  name: string;
  setFolderId: (id: string) => void;
  setName: (name: string) => void;
  onUpload: (archive: string, name: string, folder: ReturnType<typeof datasetFolderRef>) => void;
}

// The upload of an archive chosen by hand, into a data set's folder when one is picked.
function ArchiveChooser(p: ArchiveChooserProps) {
  const { archive, browse, dataSets, folderId, hint, name, setFolderId, setName, onUpload } = p;
  return (
    <Paper variant="outlined" sx={{ p: 2.5 }}>
      <Typography variant="h6" component="h2">
        Upload Archive
      </Typography>
      <Typography variant="body2" color="text.secondary" sx={{ mb: 2 }}>
        Select a previously exported .tgz archive to upload to cloud storage.{hint}
      </Typography>
      <Stack spacing={2}>
        <Stack direction="row" spacing={1}>
          <TextField
            size="small"
            fullWidth
            label="Archive File"
            placeholder="No file selected"
            value={archive}
            slotProps={{ htmlInput: { readOnly: true }, inputLabel: { shrink: true } }}
          />
          <Button variant="outlined" onClick={() => void browse()}>
            Browse...
          </Button>
        </Stack>
        <TextField
          size="small"
          label="Dataset Name"
          placeholder="Enter dataset name"
          value={name}
          onChange={(e) => setName(e.target.value)}
          slotProps={{ inputLabel: { shrink: true } }}
        />
        <UploadFolderPicker dataSets={dataSets} value={folderId} onChange={setFolderId} />
        <Button
          variant="contained"
          fullWidth
          disabled={!archive || !name}
          onClick={() => onUpload(archive, name, datasetFolderRef(dataSets.find((d) => d.id === folderId)))}
        >
          Upload to S3
        </Button>
      </Stack>
    </Paper>
  );
}
