// A group on the data set page: its name (renamed in place), type, member count and health, the
// way to its mapping, and, expanded, its members with the reference star.

import Close from '@mui/icons-material/Close';
import DeleteOutlined from '@mui/icons-material/DeleteOutlined';
import ExpandMore from '@mui/icons-material/ExpandMore';
import Star from '@mui/icons-material/Star';
import StarBorder from '@mui/icons-material/StarBorder';
import {
  Box,
  Button,
  ButtonBase,
  Chip,
  Collapse,
  IconButton,
  InputBase,
  Stack,
  Tooltip,
  Typography,
} from '@mui/material';
import { useState } from 'react';
import { ConfirmDialog } from '../../../components/ConfirmDialog';
import type { DataSet, DataSourceGroup } from '../../../lib/model/records';
import { groupRoute } from '../../../lib/router/routes';
import { useSpaRouter } from '../../../lib/router/SpaRouter';
import { useDataSetEdits } from '../../../lib/stores/useDataSetStore';
import { GroupHealthBadge } from '../../groups/components/GroupHealthBadge';
import { counted } from '../utils/listing';
import { AddMembersDialog } from './AddMembersDialog';

function GroupName({ group, rename }: { group: DataSourceGroup; rename: (name: string) => void }) {
  const [draft, setDraft] = useState<string | null>(null);
  const commit = () => {
    const name = (draft ?? '').trim();
    if (name && name !== group.name) rename(name);
    setDraft(null);
  };
  if (draft === null)
    return (
      <Typography variant="h4" component="h3" sx={{ overflowWrap: 'anywhere' }}>
        <Tooltip title="Rename group">
          <ButtonBase
            onClick={() => setDraft(group.name)}
            sx={{
              font: 'inherit',
              textAlign: 'left',
              cursor: 'text',
              borderRadius: 1,
              px: 0.5,
              mx: -0.5,
              overflowWrap: 'anywhere',
              '&:hover': { bgcolor: '#f1f5f9' },
            }}
          >
            {group.name}
          </ButtonBase>
        </Tooltip>
      </Typography>
    );
  return (
    <InputBase
      autoFocus
      value={draft}
      onChange={(e) => setDraft(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === 'Enter') commit();
        if (e.key === 'Escape') setDraft(null);
      }}
      inputProps={{ 'aria-label': 'Group name' }}
      sx={{ fontSize: '1.125rem', fontWeight: 650, border: 1, borderColor: 'primary.main', borderRadius: 1, px: 1 }}
    />
  );
}

export function GroupCard({ dataSet, group }: { dataSet: DataSet; group: DataSourceGroup }) {
  const { navigate } = useSpaRouter();
  const edits = useDataSetEdits(dataSet.id);
  const [open, setOpen] = useState(false);
  const [asking, setAsking] = useState(false);
  const [adding, setAdding] = useState(false);
  const members = group.memberSourceIds.map((id) => dataSet.dataSources.find((s) => s.id === id)).filter((s) => !!s);
  const h = group.healthSummary;

  return (
    <Box sx={{ border: 1, borderColor: 'divider', borderRadius: 2, bgcolor: '#fbfcfe' }} data-testid="group-card">
      <Stack direction="row" sx={{ alignItems: 'center', gap: 1.5, p: 1.5, pl: 1, flexWrap: 'wrap' }}>
        <Tooltip title={open ? 'Collapse group' : 'Expand group'}>
          <IconButton
            aria-label={open ? 'Collapse group' : 'Expand group'}
            aria-expanded={open}
            onClick={() => setOpen((o) => !o)}
          >
            <ExpandMore sx={{ transform: open ? 'rotate(180deg)' : 'none', transition: 'transform 150ms' }} />
          </IconButton>
        </Tooltip>
        <Box sx={{ minWidth: 0, flex: '1 1 200px' }}>
          <GroupName group={group} rename={(name) => edits.updateGroup(group.id, { name })} />
          <Stack direction="row" spacing={1} sx={{ mt: 0.5, alignItems: 'center', flexWrap: 'wrap', rowGap: 0.5 }}>
            <Chip
              size="small"
              label={group.sourceType}
              sx={{ textTransform: 'uppercase', fontWeight: 600, fontSize: 11 }}
            />
            <Chip size="small" variant="outlined" label={counted(members.length, 'source')} />
            <GroupHealthBadge
              total={h?.totalMembers ?? members.length}
              aligned={h?.alignedMembers ?? 0}
              blocking={h?.blockingMembers ?? 0}
              analysed={!!h}
            />
          </Stack>
        </Box>
        <Tooltip title="Configure the canonical mapping for this group">
          <Button
            variant="contained"
            onClick={() => navigate(groupRoute(dataSet.id, group.id))}
            data-testid="manage-mapping"
          >
            Manage mapping →
          </Button>
        </Tooltip>
        <Tooltip title="Delete group">
          <IconButton aria-label="Delete group" color="error" onClick={() => setAsking(true)}>
            <DeleteOutlined />
          </IconButton>
        </Tooltip>
      </Stack>
      <Collapse in={open} unmountOnExit>
        <Box sx={{ borderTop: 1, borderColor: 'divider', px: 2, py: 1.5 }}>
          {members.length === 0 ? (
            <Typography color="text.secondary" sx={{ py: 1 }}>
              No members yet.
            </Typography>
          ) : (
            <Stack component="ul" sx={{ listStyle: 'none', p: 0, m: 0 }}>
              {members.map((m) => (
                <MemberLine
                  key={m.id}
                  name={m.name}
                  isReference={group.referenceSourceId === m.id}
                  onMakeReference={() => edits.updateGroup(group.id, { referenceSourceId: m.id })}
                  onRemove={() => edits.removeMember(group.id, m.id)}
                />
              ))}
            </Stack>
          )}
          <Button onClick={() => setAdding(true)} sx={{ mt: 1 }}>
            + Add members
          </Button>
        </Box>
      </Collapse>
      <ConfirmDialog
        open={asking}
        title="Delete group"
        message={`Delete group "${group.name}"? Its member sources will remain in the dataset (ungrouped).`}
        confirmLabel="Delete group"
        destructive
        onCancel={() => setAsking(false)}
        onConfirm={() => {
          setAsking(false);
          edits.deleteGroup(group.id);
        }}
      />
      {adding && <AddMembersDialog dataSet={dataSet} group={group} onClose={() => setAdding(false)} />}
    </Box>
  );
}

interface MemberLineProps {
  name: string;
  isReference: boolean;
  onMakeReference: () => void;
  onRemove: () => void;
}

// A member of the group: its name, whether it is the reference source, and its removal.
function MemberLine({ name, isReference, onMakeReference, onRemove }: MemberLineProps) {
  return (
    <Stack component="li" direction="row" spacing={1} sx={{ alignItems: 'center', py: 0.5 }}>
      <Tooltip title={isReference ? 'Reference source (seeds the canonical schema)' : 'Set as reference source'}>
        <IconButton
          aria-label={isReference ? 'Reference source' : 'Set as reference source'}
          onClick={onMakeReference}
          sx={{ color: isReference ? 'warning.main' : 'text.secondary' }}
        >
          {isReference ? <Star /> : <StarBorder />}
        </IconButton>
      </Tooltip>
      <Typography sx={{ flexGrow: 1, minWidth: 0, overflowWrap: 'anywhere' }}>{name}</Typography>
      {isReference && <Chip size="small" label="reference" color="warning" variant="outlined" />}
      <Tooltip title="Remove from group">
        <IconButton aria-label="Remove from group" onClick={onRemove}>
          <Close />
        </IconButton>
      </Tooltip>
    </Stack>
  );
}
