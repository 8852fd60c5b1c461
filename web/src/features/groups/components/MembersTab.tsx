// The Members tab: each member's name and file, and, in the program, re-linking a member whose
// file has moved.

import LinkOutlined from '@mui/icons-material/LinkOutlined';
import { Box, Chip, Link, Paper, Stack, Tooltip, Typography } from '@mui/material';
import { useState } from 'react';
import { BusyButton } from '../../../components/BusyButton';
import { isDesktopShell } from '../../../lib/desktopShell';
import type { DataSet, DataSource, DataSourceGroup } from '../../../lib/model/records';
import { datasetRoute } from '../../../lib/router/routes';
import { useSpaRouter } from '../../../lib/router/SpaRouter';
import { dataSetStore } from '../../../lib/stores/dataSetStore';
import { pickSourceFiles, relinkMember } from '../api/memberColumns';
import { pickerKindFor } from '../utils/files';
import { filePathOf, withFilePath } from '../../../lib/model/storedSources';

interface MembersTabProps {
  dataSet: DataSet;
  group: DataSourceGroup;
  members: DataSource[];
  referenceId: string | null;
  onRelinked: () => void;
}

export function MembersTab({ dataSet, group, members, referenceId, onRelinked }: MembersTabProps) {
  const { navigate } = useSpaRouter();
  const [relinking, setRelinking] = useState<string | null>(null);
  const fileGroup = group.sourceType === 'csv' || group.sourceType === 'excel';
  const desktop = isDesktopShell();

  async function relink(member: DataSource) {
    setRelinking(member.id);
    try {
      const paths = await pickSourceFiles(false, pickerKindFor(group.sourceType)).catch(() => null);
      if (!paths) return;
      const filePath = paths[0];
      dataSetStore.updateDataSourceConfig(dataSet.id, member.id, { filePath });
      const overrides = group.memberMappings?.[member.id]?.columnTypeOverrides;
      const mapping = await relinkMember(withFilePath(member, filePath), group.canonicalSchema, overrides);
      const current = dataSetStore.getState().allDataSets.find((d) => d.id === dataSet.id)?.dataSourceGroups?.find((g) => g.id === group.id);
      dataSetStore.updateGroup(dataSet.id, group.id, { memberMappings: { ...(current?.memberMappings ?? group.memberMappings), [member.id]: mapping } });
      onRelinked();
    } finally {
      setRelinking(null);
    }
  }

  return (
    <Stack spacing={2}>
      <Typography color="text.secondary">
        Add or remove members from the{' '}
        <Link component="button" onClick={() => navigate(datasetRoute(dataSet.id))} sx={{ verticalAlign: 'baseline', fontSize: 'inherit' }}>
          dataset page
        </Link>
        . If a source file has moved, re-link it here.
      </Typography>
      <Paper variant="outlined">
        {members.map((m, i) => (
          <Stack
            key={m.id}
            direction="row"
            sx={{ alignItems: 'center', gap: 2, px: 2, py: 1.5, borderTop: i === 0 ? 0 : 1, borderColor: 'divider', flexWrap: 'wrap' }}
            data-testid="member-row"
          >
            <Box sx={{ minWidth: 0, flex: '1 1 300px' }}>
              <Stack direction="row" spacing={1} sx={{ alignItems: 'center' }}>
                <Typography sx={{ fontWeight: 600, overflowWrap: 'anywhere' }}>{m.name}</Typography>
                {m.id === referenceId && <Chip size="small" label="reference" color="warning" variant="outlined" />}
              </Stack>
              {fileGroup && (
                <Typography variant="body2" color="text.secondary" sx={{ fontFamily: "'DejaVu Sans Mono', monospace", fontSize: 12.5, overflowWrap: 'anywhere', mt: 0.25 }}>
                  {filePathOf(m) || 'No file linked'}
                </Typography>
              )}
            </Box>
            {fileGroup && desktop && (
              <Tooltip title="Pick a new file location for this member">
                <span>
                  <BusyButton size="small" variant="outlined" startIcon={<LinkOutlined />} busy={relinking === m.id} busyLabel="Re-linking…" disabled={relinking !== null} onClick={() => relink(m)}>
                    Re-link file
                  </BusyButton>
                </span>
              </Tooltip>
            )}
          </Stack>
        ))}
      </Paper>
    </Stack>
  );
}
