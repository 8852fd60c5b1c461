// The Members tab: each member's name and file, and, in the program, re-linking a member whose
// file has moved.

import LinkOutlined from '@mui/icons-material/LinkOutlined';
import { Box, Chip, Link, Paper, Stack, Tooltip, Typography } from '@mui/material';
import { BusyButton } from '../../../components/BusyButton';
import type { DataSet, DataSource, DataSourceGroup } from '../../../lib/model/records';
import { datasetRoute } from '../../../lib/router/routes';
import { filePathOf } from '../../../lib/model/storedSources';
import { useMembers } from '../hooks/useMembers';

interface MembersTabProps {
  dataSet: DataSet;
  group: DataSourceGroup;
  members: DataSource[];
  referenceId: string | null;
  onRelinked: () => void;
}

export function MembersTab({ dataSet, group, members, referenceId, onRelinked }: MembersTabProps) {
  const { desktop, fileGroup, navigate, relink, relinking } = useMembers({ dataSet, group, onRelinked });
  return (
    <Stack spacing={2}>
      <Typography color="text.secondary">
        Add or remove members from the{' '}
        <Link
          component="button"
          onClick={() => navigate(datasetRoute(dataSet.id))}
          sx={{ verticalAlign: 'baseline', fontSize: 'inherit' }}
        >
          dataset page
        </Link>
        . If a source file has moved, re-link it here.
      </Typography>
      <Paper variant="outlined">
        {members.map((m, i) => (
          <Stack
            key={m.id}
            direction="row"
            sx={{
              alignItems: 'center',
              gap: 2,
              px: 2,
              py: 1.5,
              borderTop: i === 0 ? 0 : 1,
              borderColor: 'divider',
              flexWrap: 'wrap',
            }}
            data-testid="member-row"
          >
            <Box sx={{ minWidth: 0, flex: '1 1 300px' }}>
              <Stack direction="row" spacing={1} sx={{ alignItems: 'center' }}>
                <Typography sx={{ fontWeight: 600, overflowWrap: 'anywhere' }}>{m.name}</Typography>
                {m.id === referenceId && <Chip size="small" label="reference" color="warning" variant="outlined" />}
              </Stack>
              {fileGroup && (
                <Typography
                  variant="body2"
                  color="text.secondary"
                  sx={{
                    fontFamily: "'DejaVu Sans Mono', monospace",
                    fontSize: 12.5,
                    overflowWrap: 'anywhere',
                    mt: 0.25,
                  }}
                >
                  {filePathOf(m) || 'No file linked'}
                </Typography>
              )}
            </Box>
            {fileGroup && desktop && (
              <Tooltip title="Pick a new file location for this member">
                <span>
                  <BusyButton
                    size="small"
                    variant="outlined"
                    startIcon={<LinkOutlined />}
                    busy={relinking === m.id}
                    busyLabel="Re-linking…"
                    disabled={relinking !== null}
                    onClick={() => relink(m)}
                  >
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
