// How a group's members compare with its schema, as one coloured badge: not analysed, blocking,
// differing or aligned.

import { Chip, Tooltip } from '@mui/material';

interface GroupHealth {
  total: number;
  aligned: number;
  blocking: number;
  analysed: boolean;
}

export function healthOf(h: GroupHealth): {
  text: string;
  color: 'default' | 'error' | 'warning' | 'success';
  tooltip: string;
} {
  if (!h.analysed) return { text: 'Not analysed', color: 'default', tooltip: 'Open the group to analyse its members' };
  if (h.blocking > 0)
    return { text: `✗ ${h.blocking} blocking`, color: 'error', tooltip: 'Members with a missing required column' };
  const differing = h.total - h.aligned;
  if (differing > 0)
    return {
      text: `⚠ ${differing} ${differing === 1 ? 'differs' : 'differ'}`,
      color: 'warning',
      tooltip: 'Members that differ from the canonical schema',
    };
  return { text: '✓ Aligned', color: 'success', tooltip: 'All members match the canonical schema' };
}

export function GroupHealthBadge(h: GroupHealth) {
  const { text, color, tooltip } = healthOf(h);
  return (
    <Tooltip title={tooltip}>
      <Chip
        size="small"
        label={text}
        color={color}
        variant={color === 'default' ? 'outlined' : 'filled'}
        sx={{ fontWeight: 600 }}
        data-testid="group-health"
      />
    </Tooltip>
  );
}
