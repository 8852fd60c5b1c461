// Beside the dialog's title: the program version, the update state in its tone colour and, for an
// installation managed by IT, a note saying so; the tooltip carries the longer status text.

import { Box, Tooltip, Typography } from '@mui/material';
import { useUpdatesIfPresent } from '../../updates/hooks/UpdateProvider';
import { badgeTooltip, updateStatus, type Tone } from '../utils/updateBadge';

const TONE_COLOR: Record<Tone, string> = {
  neutral: 'text.secondary',
  info: 'primary.main',
  good: 'success.main',
  warn: 'warning.main',
};

const Dot = () => (
  <Box component="span" aria-hidden sx={{ color: 'text.disabled', mx: 0.75 }}>
    ·
  </Box>
);

export function VersionBadge({ version }: { version: string | null }) {
  const updates = useUpdatesIfPresent();
  const status = updates
    ? updateStatus(
        updates.checkState,
        updates.version,
        updates.managed,
        updates.refused !== null,
        updates.waiting,
        updates.retryLater,
      )
    : null;
  const managed = updates?.managed ?? false;
  const tooltip = badgeTooltip(status, managed, updates?.installDir ?? null);
  const badge = (
    <Typography
      component="span"
      variant="body2"
      data-testid="version-badge"
      tabIndex={tooltip ? 0 : undefined}
      sx={{
        display: 'inline-flex',
        alignItems: 'center',
        px: 1.25,
        py: 0.25,
        borderRadius: 999,
        bgcolor: 'action.hover',
        color: 'text.secondary',
        whiteSpace: 'nowrap',
      }}
    >
      Version {version ?? 'Unknown'}
      {status && (
        <>
          <Dot />
          <Box component="span" sx={{ color: TONE_COLOR[status.tone], fontWeight: 600 }}>
            {status.label}
          </Box>
        </>
      )}
      {managed && (
        <>
          <Dot />
          IT-managed
        </>
      )}
    </Typography>
  );
  if (!tooltip) return badge;
  return <Tooltip title={<Box sx={{ whiteSpace: 'pre-line' }}>{tooltip}</Box>}>{badge}</Tooltip>;
}
