// The ticked list of sources in the group dialogs: one check box per source, named by the source's
// name (and type, when shown); a source that cannot be picked is disabled with the reason as its
// tooltip.

import { Box, Checkbox, FormControlLabel, List, ListItem, Tooltip, Typography } from '@mui/material';
import type { DataSource } from '../../../lib/model/records';
import { sourceTypeText } from '../../../lib/model/storedSources';

interface SourcePickListProps {
  sources: DataSource[];
  picked: string[];
  onToggle: (id: string) => void;
  showType?: boolean;
  // Why a source cannot be picked now, or null when it can.
  blockedWhy?: (source: DataSource) => string | null;
  maxHeight: number;
}

export function SourcePickList({ sources, picked, onToggle, showType, blockedWhy, maxHeight }: SourcePickListProps) {
  return (
    <List dense sx={{ border: 1, borderColor: 'divider', borderRadius: 1, maxHeight, overflow: 'auto' }}>
      {sources.map((s) => {
        const why = blockedWhy?.(s) ?? null;
        const item = (
          <FormControlLabel
            disabled={why !== null}
            sx={{ width: '100%', m: 0, px: 1, py: 0.25 }}
            control={<Checkbox size="small" checked={picked.includes(s.id)} onChange={() => onToggle(s.id)} />}
            label={
              <Box component="span" sx={{ display: 'flex', flexDirection: 'column' }}>
                <span>{s.name}</span>
                {showType && (
                  <Typography component="span" variant="caption" color="text.secondary">
                    {sourceTypeText(s)}
                  </Typography>
                )}
              </Box>
            }
            data-testid="pick-member"
          />
        );
        return (
          <ListItem key={s.id} disablePadding>
            {why ? (
              <Tooltip title={why}>
                <Box sx={{ width: '100%' }}>{item}</Box>
              </Tooltip>
            ) : (
              item
            )}
          </ListItem>
        );
      })}
    </List>
  );
}
