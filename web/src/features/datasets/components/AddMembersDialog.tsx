// "Add members to" a group: ticked ungrouped sources of the group's type, or, for file groups in
// the program, picked files that become members mapped to the group's schema.

import {
  Alert,
  Box,
  Button,
  Dialog,
  DialogActions,
  DialogContent,
  DialogTitle,
  Stack,
  Typography,
} from '@mui/material';
import { BusyButton } from '../../../components/BusyButton';
import type { DataSet, DataSourceGroup } from '../../../lib/model/records';
import { SourcePickList } from './SourcePickList';
import { useAddMembers } from '../hooks/useAddMembers';

export function AddMembersDialog({
  dataSet,
  group,
  onClose,
}: {
  dataSet: DataSet;
  group: DataSourceGroup;
  onClose: () => void;
}) {
  const { add, addFiles, busy, eligible, fileGroup, message, newSourcePage, picked, setPicked } = useAddMembers(
    dataSet,
    group,
    onClose,
  );
  return (
    <Dialog open onClose={busy ? undefined : onClose} maxWidth="sm" fullWidth aria-labelledby="add-members-title">
      <DialogTitle id="add-members-title" sx={{ overflowWrap: 'anywhere' }}>
        Add members to &quot;{group.name}&quot;
      </DialogTitle>
      <DialogContent>
        <Stack spacing={2}>
          <Typography variant="body2" color="text.secondary">
            Showing ungrouped {group.sourceType} sources only.
          </Typography>
          {eligible.length === 0 ? (
            <Typography variant="body2" sx={{ p: 1.5, bgcolor: '#f8fafc', borderRadius: 1 }}>
              No eligible ungrouped {group.sourceType} sources.
            </Typography>
          ) : (
            <SourcePickList
              sources={eligible}
              picked={picked}
              onToggle={(id) => setPicked((p) => (p.includes(id) ? p.filter((x) => x !== id) : [...p, id]))}
              maxHeight={260}
            />
          )}
          {fileGroup && (
            <Typography variant="body2" color="text.secondary">
              Tip: use + Add files to import several {group.sourceType} files at once — each becomes a member,
              auto-mapped to this group.
            </Typography>
          )}
          {message && <Alert severity="warning">{message}</Alert>}
        </Stack>
      </DialogContent>
      <DialogActions sx={{ px: 3, pb: 2.5, gap: 1 }}>
        {fileGroup ? (
          <BusyButton
            variant="outlined"
            busy={busy === 'importing'}
            busyLabel="Importing…"
            disabled={busy !== null}
            onClick={addFiles}
          >
            + Add files
          </BusyButton>
        ) : (
          <Button variant="outlined" onClick={newSourcePage} disabled={busy !== null}>
            + New data source
          </Button>
        )}
        <Box sx={{ flexGrow: 1 }} />
        <Button variant="outlined" color="inherit" onClick={onClose} disabled={busy !== null}>
          Cancel
        </Button>
        <BusyButton
          variant="contained"
          busy={busy === 'adding'}
          busyLabel="Adding…"
          disabled={picked.length === 0 || busy !== null}
          onClick={add}
        >
          {picked.length ? `Add ${picked.length}` : 'Add'}
        </BusyButton>
      </DialogActions>
    </Dialog>
  );
}
