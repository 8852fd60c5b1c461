// An ungrouped source on the data set page: its position, name, type, state and creation date,
// with edit and remove buttons. A click highlights it. A database source without a password for
// this run says so on its card, with the field to enter it.

import DeleteOutlined from '@mui/icons-material/DeleteOutlined';
import EditOutlined from '@mui/icons-material/EditOutlined';
import { Box, Card, Chip, IconButton, Stack, Tooltip, Typography } from '@mui/material';
import { alpha } from '@mui/material/styles';
import type { ReactNode } from 'react';
import { formatDay } from '../../../lib/model/dateDisplay';
import type { DataSource } from '../../../lib/model/records';
import { sourceTypeText } from '../../../lib/model/storedSources';

interface SourceCardProps {
  source: DataSource;
  position: number;
  selected: boolean;
  onSelect: () => void;
  onEdit: () => void;
  onRemove: () => void;
  // Its title's level: one below the heading the card stands under (the panel's, or "Ungrouped
  // sources" beside groups).
  headingLevel: 'h3' | 'h4';
  password?: ReactNode;
}

export function SourceCard({
  source,
  position,
  selected,
  onSelect,
  onEdit,
  onRemove,
  headingLevel,
  password,
}: SourceCardProps) {
  return (
    <Card
      tabIndex={0}
      onClick={onSelect}
      onKeyDown={(e) => e.target === e.currentTarget && e.key === 'Enter' && onSelect()}
      data-testid="source-card"
      sx={{
        p: 2,
        height: '100%',
        cursor: 'pointer',
        borderColor: selected ? 'primary.main' : 'divider',
        bgcolor: selected ? (t) => alpha(t.palette.primary.main, 0.03) : 'background.paper',
        '&:focus-visible': { outline: (t) => `3px solid ${alpha(t.palette.primary.main, 0.45)}`, outlineOffset: 2 },
      }}
    >
      <Stack direction="row" spacing={1.5} sx={{ alignItems: 'flex-start' }}>
        <Box
          sx={{
            width: 28,
            height: 28,
            flexShrink: 0,
            borderRadius: '50%',
            bgcolor: '#eef2f7',
            display: 'grid',
            placeItems: 'center',
            fontSize: 13,
            fontWeight: 700,
            color: 'text.secondary',
          }}
        >
          {position}
        </Box>
        <Box sx={{ minWidth: 0, flexGrow: 1 }}>
          <Typography variant="h5" component={headingLevel} sx={{ overflowWrap: 'anywhere' }}>
            {source.name}
          </Typography>
          <Stack direction="row" spacing={1} sx={{ mt: 1, alignItems: 'center', flexWrap: 'wrap', rowGap: 0.5 }}>
            <Chip
              size="small"
              label={sourceTypeText(source)}
              sx={{ textTransform: 'uppercase', fontWeight: 600, fontSize: 11 }}
            />
            <Chip
              size="small"
              variant="outlined"
              color={source.isActive ? 'success' : 'default'}
              label={source.isActive ? 'Active' : 'Inactive'}
            />
          </Stack>
          <Typography variant="body2" color="text.secondary" sx={{ mt: 1 }}>
            Added {source.createdAt instanceof Date ? formatDay(source.createdAt) : ''}
          </Typography>
          {selected && (
            <Typography variant="body2" color="primary" sx={{ mt: 0.5 }}>
              Click &quot;Edit&quot; to configure this data source
            </Typography>
          )}
        </Box>
        <Stack direction="row" onClick={(e) => e.stopPropagation()}>
          <Tooltip title="Edit data source">
            <IconButton aria-label="Edit data source" onClick={onEdit}>
              <EditOutlined />
            </IconButton>
          </Tooltip>
          <Tooltip title="Remove data source">
            <IconButton aria-label="Remove data source" color="error" onClick={onRemove}>
              <DeleteOutlined />
            </IconButton>
          </Tooltip>
        </Stack>
      </Stack>
      {password && <Box sx={{ mt: 1.5 }}>{password}</Box>}
    </Card>
  );
}
