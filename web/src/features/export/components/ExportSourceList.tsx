// The export dialog's list of sources to tick: groups written as one file with their members
// inside them and what the file will hold, then the other sources, each with where its rows come
// from and its columns.

import { Box, Button, Checkbox, FormControlLabel, List, ListItem, Stack, Typography } from '@mui/material';
import type { DataSet, DataSource, SqlConnection } from '../../../lib/model/records';
import { sourceLocation } from '../utils/exportText';
import { groupFilePlan, type ExportLayout } from '../utils/groupFiles';

interface ExportSourceListProps {
  dataSet: DataSet;
  layout: ExportLayout;
  connections: SqlConnection[];
  selected: string[];
  onSelected: (ids: string[]) => void;
  disabled: boolean;
}

export function ExportSourceList({
  dataSet,
  layout,
  connections,
  selected,
  onSelected,
  disabled,
}: ExportSourceListProps) {
  const rowProps = { connections, selected, onSelected, disabled };
  const chosen = dataSet.dataSources.filter((s) => selected.includes(s.id)).length;

  return (
    <Box>
      <Stack direction="row" sx={{ justifyContent: 'space-between', alignItems: 'center' }}>
        <Typography variant="subtitle2">Data Sources:</Typography>
        <Stack direction="row" spacing={1}>
          <Button size="small" disabled={disabled} onClick={() => onSelected(dataSet.dataSources.map((s) => s.id))}>
            Select All
          </Button>
          <Button size="small" disabled={disabled} onClick={() => onSelected([])}>
            Select None
          </Button>
        </Stack>
      </Stack>
      <List
        dense
        disablePadding
        sx={{ border: 1, borderColor: 'divider', borderRadius: 1, maxHeight: 300, overflow: 'auto' }}
      >
        {layout.groups.map((g) => (
          <ListItem key={g.group.id} divider data-testid="export-group" sx={{ display: 'block' }}>
            <Typography variant="body2" sx={{ fontWeight: 600, pt: 0.75 }}>
              Group: {g.group.name}
            </Typography>
            <Typography variant="caption" component="div" color="text.secondary">
              Its ticked members are exported together, into one file.
            </Typography>
            <List dense disablePadding sx={{ pl: 2 }}>
              {g.members.map((m) => (
                <ListItem key={m.id} disableGutters>
                  <SourceRow source={m} {...rowProps} />
                </ListItem>
              ))}
            </List>
            <Typography variant="body2" sx={{ pb: 0.75 }}>
              {groupFilePlan(g, selected)}
            </Typography>
          </ListItem>
        ))}
        {layout.sources.map((s) => (
          <ListItem key={s.id} divider>
            <SourceRow source={s} {...rowProps} />
          </ListItem>
        ))}
      </List>
      <Typography variant="caption" color="text.secondary">
        {chosen} of {dataSet.dataSources.length} data sources selected for export
      </Typography>
    </Box>
  );
}

type SourceRowProps = Pick<ExportSourceListProps, 'connections' | 'selected' | 'onSelected' | 'disabled'> & {
  source: DataSource;
};

// One source with its check box: its name, where its rows come from and its columns.
function SourceRow({ source: s, connections, selected, onSelected, disabled }: SourceRowProps) {
  const cols = s.configuration?.importConfiguration?.columns.length;
  return (
    <FormControlLabel
      sx={{ alignItems: 'flex-start', m: 0, width: '100%' }}
      control={
        <Checkbox
          size="small"
          disabled={disabled}
          checked={selected.includes(s.id)}
          onChange={() =>
            onSelected(selected.includes(s.id) ? selected.filter((x) => x !== s.id) : [...selected, s.id])
          }
          slotProps={{ input: { 'aria-label': s.name } }}
        />
      }
      label={
        <Box sx={{ pt: 0.75, minWidth: 0 }}>
          <Typography variant="body2" sx={{ fontWeight: 600 }}>
            {s.name}
          </Typography>
          {sourceLocation(s, connections).map((line) => (
            <Typography
              key={line}
              variant="caption"
              component="div"
              color="text.secondary"
              sx={{ overflowWrap: 'anywhere' }}
            >
              {line}
            </Typography>
          ))}
          <Typography variant="caption" component="div" color="text.secondary">
            {cols
              ? `Columns: ${cols} configured`
              : 'Columns: detected on export (all columns; identifiers pseudonymised automatically)'}
          </Typography>
        </Box>
      }
    />
  );
}
