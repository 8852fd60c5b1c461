// "New Data Source Group": a group from ticked ungrouped sources of one type (with the reference
// that seeds its schema), or, in the program, straight from picked CSV or Excel files.

import {
  Alert,
  Box,
  Button,
  Dialog,
  DialogActions,
  DialogContent,
  DialogTitle,
  FormControlLabel,
  Radio,
  Stack,
  TextField,
  Tooltip,
  Typography,
} from '@mui/material';
import { BusyButton } from '../../../components/BusyButton';
import type { DataSet, DataSource } from '../../../lib/model/records';
import { SourcePickList } from './SourcePickList';
import { useNewGroup } from '../hooks/useNewGroup';

export function NewGroupDialog({
  dataSet,
  ungrouped,
  onClose,
}: {
  dataSet: DataSet;
  ungrouped: DataSource[];
  onClose: () => void;
}) {
  const group = useNewGroup(dataSet, ungrouped, onClose);
  const { busy, message, name } = group;
  return (
    <Dialog
      open
      onClose={busy ? undefined : onClose}
      maxWidth="sm"
      fullWidth
      aria-labelledby="new-group-title"
      data-testid="new-group-dialog"
    >
      <DialogTitle id="new-group-title">New Data Source Group</DialogTitle>
      <DialogContent>
        <Stack spacing={2.5} sx={{ pt: 1 }}>
          <TextField
            label="Group name"
            placeholder="e.g. CCA Adult Critical Care (monthly)"
            value={name}
            onChange={(e) => group.setName(e.target.value)}
            autoFocus
            slotProps={{ inputLabel: { shrink: true }, htmlInput: { 'data-testid': 'group-name' } }}
          />
          <MembersChoice ungrouped={ungrouped} group={group} />
          {group.selected.length > 0 && (
            <ReferenceChoice selected={group.selected} chosen={group.chosenReference} onChoose={group.setReference} />
          )}
          {message && (
            <Alert severity="warning" data-testid="new-group-message">
              {message}
            </Alert>
          )}
        </Stack>
      </DialogContent>
      <DialogActions sx={{ px: 3, pb: 2.5, gap: 1, flexWrap: 'wrap' }}>
        {group.desktop && (
          <Tooltip title="Pick CSV or Excel files to create this group from">
            <span>
              <BusyButton
                variant="outlined"
                busy={busy === 'importing'}
                busyLabel="Importing…"
                disabled={busy !== null || !name.trim()}
                onClick={group.createFromFiles}
              >
                + Create from files
              </BusyButton>
            </span>
          </Tooltip>
        )}
        <Box sx={{ flexGrow: 1 }} />
        <Button variant="outlined" color="inherit" onClick={onClose} disabled={busy !== null}>
          Cancel
        </Button>
        <BusyButton
          variant="contained"
          busy={busy === 'creating'}
          busyLabel="Creating…"
          disabled={!name.trim() || group.picked.length === 0 || busy !== null}
          onClick={group.create}
          data-testid="create-group"
        >
          Create group
        </BusyButton>
      </DialogActions>
    </Dialog>
  );
}

// "Members": the ungrouped sources to tick, those of another type than the first ticked blocked;
// or, when there are none, what to do instead.
function MembersChoice({ ungrouped, group }: { ungrouped: DataSource[]; group: ReturnType<typeof useNewGroup> }) {
  const { desktop, lockedType, picked } = group;
  return (
    <Box>
      <Typography variant="body2" sx={{ fontWeight: 600 }}>
        Members
        {picked.length > 0 && (
          <Box component="span" sx={{ fontWeight: 400, color: 'text.secondary' }}>
            {' '}
            ({picked.length} selected) · {lockedType}
          </Box>
        )}
      </Typography>
      <Typography variant="body2" color="text.secondary" sx={{ mt: 0.5 }}>
        A group contains sources of a single type. Selecting a source locks the group to its type.
        {desktop && ' Or skip this and create the group straight from files below.'}
      </Typography>
      {ungrouped.length === 0 ? (
        <Typography variant="body2" sx={{ mt: 1.5, p: 1.5, bgcolor: '#f8fafc', borderRadius: 1 }}>
          {desktop
            ? 'No ungrouped sources to pick from — name the group and use “+ Create from files”.'
            : 'No ungrouped sources available.'}
        </Typography>
      ) : (
        <Box sx={{ mt: 1 }}>
          <SourcePickList
            sources={ungrouped}
            picked={picked}
            onToggle={group.toggle}
            showType
            blockedWhy={(s) =>
              lockedType !== null && s.type !== lockedType ? 'Different type — groups are single-type (v1)' : null
            }
            maxHeight={240}
          />
        </Box>
      )}
    </Box>
  );
}

// "Reference source": which of the ticked sources seeds the group's schema.
function ReferenceChoice({
  selected,
  chosen,
  onChoose,
}: {
  selected: DataSource[];
  chosen: string | null;
  onChoose: (id: string) => void;
}) {
  return (
    <Box>
      <Typography variant="body2" sx={{ fontWeight: 600 }}>
        Reference source
      </Typography>
      <Typography variant="body2" color="text.secondary" sx={{ mt: 0.5, mb: 1 }}>
        Its columns seed the canonical schema; other members are compared against it. Defaults to the most recent
        member.
      </Typography>
      <Stack>
        {selected.map((s) => (
          <FormControlLabel
            key={s.id}
            control={<Radio size="small" checked={chosen === s.id} onChange={() => onChoose(s.id)} />}
            label={s.name}
          />
        ))}
      </Stack>
    </Box>
  );
}
