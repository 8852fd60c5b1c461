// "Data Sources" of the data set page: its groups (each a card; a stored group that cannot be read
// is named with the reason), then its ungrouped sources, with the buttons that make a group or add
// a source.

import Add from '@mui/icons-material/Add';
import LayersOutlined from '@mui/icons-material/LayersOutlined';
import { Alert, Box, Button, Grid, Paper, Stack, Typography } from '@mui/material';
import { useState } from 'react';
import type { DataSet } from '../../../lib/model/records';
import { unreadableGroupText } from '../../../lib/model/storedJson';
import { datasetRoute, datasourceRoute } from '../../../lib/router/routes';
import { useSpaRouter } from '../../../lib/router/SpaRouter';
import { useDataSetEdits } from '../../../lib/stores/useDataSetStore';
import { useRunPassword } from '../../../lib/stores/useRunPassword';
import { PasswordForThisRun } from '../../../components/PasswordForThisRun';
import { GroupCard } from './GroupCard';
import { NewGroupDialog } from './NewGroupDialog';
import { SourceCard } from './SourceCard';

export function SourcesPanel({ dataSet }: { dataSet: DataSet }) {
  const { navigate } = useSpaRouter();
  const { removeSource } = useDataSetEdits(dataSet.id);
  const [selected, setSelected] = useState<string | null>(null);
  const [newGroup, setNewGroup] = useState(false);
  const runPassword = useRunPassword(dataSet.id);
  const groups = dataSet.dataSourceGroups ?? [];
  const grouped = new Set(groups.flatMap((g) => g.memberSourceIds));
  const ungrouped = dataSet.dataSources.filter((s) => !grouped.has(s.id));

  return (
    <Paper variant="outlined" component="section" aria-labelledby="sources-title" sx={{ p: { xs: 2, md: 3 } }}>
      <SourcesHeading
        name={dataSet.name}
        onNewGroup={() => setNewGroup(true)}
        onAddSource={() => navigate(`${datasetRoute(dataSet.id)}/datasource/new`)}
      />

      <Stack spacing={2}>
        {(dataSet.unreadableGroups ?? []).map((u, i) => (
          <Alert key={i} severity="warning" data-testid="unreadable-group">
            {unreadableGroupText(u)}
          </Alert>
        ))}
        {groups.map((g) => (
          <GroupCard key={g.id} dataSet={dataSet} group={g} />
        ))}
        {ungrouped.length > 0 ? (
          <Box>
            {groups.length > 0 && (
              <Typography variant="h5" component="h3" sx={{ mt: 1, mb: 1.5 }}>
                Ungrouped sources
              </Typography>
            )}
            <Grid container spacing={2}>
              {ungrouped.map((s, i) => {
                const prompt = runPassword.promptOf(s);
                return (
                  <Grid key={s.id} size={{ xs: 12, md: 6, lg: 4 }}>
                    <SourceCard
                      source={s}
                      position={i + 1}
                      selected={selected === s.id}
                      onSelect={() => setSelected(s.id)}
                      onEdit={() => navigate(datasourceRoute(dataSet.id, s.id))}
                      onRemove={() => removeSource(s.id)}
                      headingLevel={groups.length > 0 ? 'h4' : 'h3'}
                      password={prompt && <PasswordForThisRun prompt={prompt} />}
                    />
                  </Grid>
                );
              })}
            </Grid>
          </Box>
        ) : dataSet.dataSources.length > 0 ? (
          <Typography color="text.secondary">All data sources are organised into groups.</Typography>
        ) : (
          <Box
            sx={{ textAlign: 'center', py: 5, border: '1px dashed', borderColor: 'divider', borderRadius: 2 }}
            data-testid="no-sources"
          >
            <Typography variant="h4" component="p">
              No Data Sources
            </Typography>
            <Typography color="text.secondary" sx={{ mt: 1 }}>
              Click &quot;Add Source&quot; to add your first data source
            </Typography>
          </Box>
        )}
      </Stack>
      {newGroup && <NewGroupDialog dataSet={dataSet} ungrouped={ungrouped} onClose={() => setNewGroup(false)} />}
    </Paper>
  );
}

interface SourcesHeadingProps {
  name: string;
  onNewGroup: () => void;
  onAddSource: () => void;
}

function SourcesHeading({ name, onNewGroup, onAddSource }: SourcesHeadingProps) {
  return (
    <Stack
      direction="row"
      sx={{ justifyContent: 'space-between', alignItems: 'flex-start', gap: 2, flexWrap: 'wrap', mb: 2.5 }}
    >
      <Box sx={{ minWidth: 0 }}>
        <Typography variant="overline" color="text.secondary" sx={{ fontWeight: 700, letterSpacing: '0.06em' }}>
          Data Sources
        </Typography>
        <Typography variant="h3" component="h2" id="sources-title" sx={{ overflowWrap: 'anywhere' }}>
          Data Sources for &quot;{name}&quot;
        </Typography>
        <Typography variant="body2" color="text.secondary">
          Manage data sources for this DataSet
        </Typography>
      </Box>
      <Stack direction="row" spacing={1}>
        <Button variant="outlined" startIcon={<LayersOutlined />} onClick={onNewGroup} data-testid="new-group">
          New Group
        </Button>
        <Button variant="contained" startIcon={<Add />} onClick={onAddSource}>
          Add Source
        </Button>
      </Stack>
    </Stack>
  );
}
