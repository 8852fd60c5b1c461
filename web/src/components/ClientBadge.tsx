// The chosen client in a page header, with a button to switch client when the account has
// several; switching waits until no export or upload is running.

import SwapHoriz from '@mui/icons-material/SwapHoriz';
import { Box, Button, Chip, Stack, Tooltip } from '@mui/material';
import { useActivity } from '../lib/activity/ActivityProvider';
import { useAuth } from '../lib/session/AuthProvider';

export function ClientBadge() {
  const { selectedClient, canSwitchClient, switchClient } = useAuth();
  const { isBusy, busyReason } = useActivity();
  if (!selectedClient) return null;
  const tooltip = isBusy
    ? `Finish ${busyReason || 'the task in progress'} before switching client`
    : 'Switch to a different client';
  return (
    <Stack direction="row" spacing={0.75} data-testid="client-badge" sx={{ alignItems: 'center' }}>
      <Chip
        variant="outlined"
        label={
          <span>
            <Box component="span" sx={{ color: 'text.secondary', fontWeight: 500 }}>
              Client:
            </Box>{' '}
            <Box component="span" sx={{ fontWeight: 650 }}>
              {selectedClient}
            </Box>
          </span>
        }
        sx={{ borderRadius: 999, bgcolor: '#f1f5fb', borderColor: '#d6e0f0', height: 32 }}
      />
      {canSwitchClient && (
        <Tooltip title={tooltip}>
          {/* The wrapper keeps the tooltip working while the button is disabled. */}
          <span>
            <Button size="small" startIcon={<SwapHoriz />} disabled={isBusy} onClick={switchClient}>
              Switch
            </Button>
          </span>
        </Tooltip>
      )}
    </Stack>
  );
}
