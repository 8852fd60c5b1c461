// "New Data Source Group": a group from ticked ungrouped sources of one type (with the reference
// that seeds its schema), or, in the program, straight from picked CSV or Excel files.

import { Alert, Box, Button, Dialog, DialogActions, DialogContent, DialogTitle, FormControlLabel, Radio, Stack, TextField, Tooltip, Typography } from '@mui/material';
import { useState } from 'react';
import { BusyButton } from '../../../components/BusyButton';
import { isDesktopShell } from '../../../lib/desktopShell';
import type { DataSet, DataSource } from '../../../lib/model/records';
import { groupRoute } from '../../../lib/router/routes';
import { useSpaRouter } from '../../../lib/router/SpaRouter';
import { dataSetStore } from '../../../lib/stores/dataSetStore';
import { buildSourcesFromFiles, pickSourceFiles } from '../../groups/api/memberColumns';
import { sourceTypeOfPath } from '../../groups/utils/files';
import { latestSource } from '../utils/listing';
import { bulkMessage } from '../utils/bulkMessages';
import { SourcePickList } from './SourcePickList';

export function NewGroupDialog({ dataSet, ungrouped, onClose }: { dataSet: DataSet; ungrouped: DataSource[]; onClose: () => void }) {
  const { navigate } = useSpaRouter();
  const desktop = isDesktopShell();
  const [name, setName] = useState('');
  const [picked, setPicked] = useState<string[]>([]);
  // The reference the user picked; without one it is the most recent of the selected sources.
  const [reference, setReference] = useState<string | null>(null);
  const [busy, setBusy] = useState<'creating' | 'importing' | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const selected = picked.map((id) => ungrouped.find((s) => s.id === id)!).filter(Boolean);
  const lockedType = selected[0]?.type ?? null;
  const chosenReference = reference && picked.includes(reference) ? reference : (latestSource(selected)?.id ?? null);

  function toggle(id: string) {
    setPicked(picked.includes(id) ? picked.filter((x) => x !== id) : [...picked, id]);
  }

  function create() {
    setBusy('creating');
    const group = dataSetStore.createGroup(dataSet.id, {
      name: name.trim(),
      sourceType: lockedType!,
      memberSourceIds: picked,
      referenceSourceId: chosenReference ?? undefined,
    });
    setBusy(null);
    onClose();
    if (group) navigate(groupRoute(dataSet.id, group.id));
  }

  async function createFromFiles() {
    if (!name.trim()) {
      setMessage('Enter a group name first.');
      return;
    }
    let paths: string[] | null;
    try {
      paths = await pickSourceFiles(true, 'any');
    } catch {
      setMessage('Could not open the file picker.');
      return;
    }
    if (!paths) return;
    const types = paths.map(sourceTypeOfPath);
    if (types.some((t) => t === null || t !== types[0])) {
      setMessage('Pick files of a single type — all CSV or all Excel.');
      return;
    }
    setMessage(null);
    setBusy('importing');
    try {
      const type = types[0]!;
      const result = await buildSourcesFromFiles(paths, { sourceType: type, canonicalSchema: [] }, dataSet.dataSources.map((s) => s.name));
      let group = null;
      if (result.sources.length > 0 && result.seededSchema)
        group = dataSetStore.createGroupFromNewSources(
          dataSet.id,
          {
            name: name.trim(),
            sourceType: type,
            memberSourceIds: result.sources.map((s) => s.id),
            memberMappings: result.mappings,
            canonicalSchema: result.seededSchema,
            referenceSourceId: result.seedSourceId,
          },
          result.sources,
        );
      const text = bulkMessage('create', paths.length, result.sources.length - result.failures.length, result.failures.length);
      if (text) setMessage(text);
      else onClose();
      if (group && result.failures.length === 0) navigate(groupRoute(dataSet.id, group.id));
    } finally {
      setBusy(null);
    }
  }

  return (
    <Dialog open onClose={busy ? undefined : onClose} maxWidth="sm" fullWidth aria-labelledby="new-group-title" data-testid="new-group-dialog">
      <DialogTitle id="new-group-title">New Data Source Group</DialogTitle>
      <DialogContent>
        <Stack spacing={2.5} sx={{ pt: 1 }}>
          <TextField
            label="Group name"
            placeholder="e.g. CCA Adult Critical Care (monthly)"
            value={name}
            onChange={(e) => setName(e.target.value)}
            autoFocus
            slotProps={{ inputLabel: { shrink: true }, htmlInput: { 'data-testid': 'group-name' } }}
          />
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
                {desktop ? 'No ungrouped sources to pick from — name the group and use “+ Create from files”.' : 'No ungrouped sources available.'}
              </Typography>
            ) : (
              <Box sx={{ mt: 1 }}>
                <SourcePickList
                  sources={ungrouped}
                  picked={picked}
                  onToggle={toggle}
                  showType
                  blockedWhy={(s) => (lockedType !== null && s.type !== lockedType ? 'Different type — groups are single-type (v1)' : null)}
                  maxHeight={240}
                />
              </Box>
            )}
          </Box>
          {selected.length > 0 && (
            <Box>
              <Typography variant="body2" sx={{ fontWeight: 600 }}>
                Reference source
              </Typography>
              <Typography variant="body2" color="text.secondary" sx={{ mt: 0.5, mb: 1 }}>
                Its columns seed the canonical schema; other members are compared against it. Defaults to the most recent member.
              </Typography>
              <Stack>
                {selected.map((s) => (
                  <FormControlLabel key={s.id} control={<Radio size="small" checked={chosenReference === s.id} onChange={() => setReference(s.id)} />} label={s.name} />
                ))}
              </Stack>
            </Box>
          )}
          {message && (
            <Alert severity="warning" data-testid="new-group-message">
              {message}
            </Alert>
          )}
        </Stack>
      </DialogContent>
      <DialogActions sx={{ px: 3, pb: 2.5, gap: 1, flexWrap: 'wrap' }}>
        {desktop && (
          <Tooltip title="Pick CSV or Excel files to create this group from">
            <span>
              <BusyButton variant="outlined" busy={busy === 'importing'} busyLabel="Importing…" disabled={busy !== null || !name.trim()} onClick={createFromFiles}>
                + Create from files
              </BusyButton>
            </span>
          </Tooltip>
        )}
        <Box sx={{ flexGrow: 1 }} />
        <Button variant="outlined" color="inherit" onClick={onClose} disabled={busy !== null}>
          Cancel
        </Button>
        <BusyButton variant="contained" busy={busy === 'creating'} busyLabel="Creating…" disabled={!name.trim() || picked.length === 0 || busy !== null} onClick={create} data-testid="create-group">
          Create group
        </BusyButton>
      </DialogActions>
    </Dialog>
  );
}
