// The outcome of a database source's connection test, as a dot with its text.

import { Box, Stack, Tooltip, Typography } from '@mui/material';
import { type ConnectionTestResult } from '../../connections/utils/connectionForm';

export function StatusDot({ result }: { result: ConnectionTestResult | null }) {
  if (!result) return null;
  const ok = result.success;
  return (
    <Stack direction="row" spacing={1} sx={{ alignItems: 'center' }} data-testid="connection-status">
      <Box sx={{ width: 10, height: 10, borderRadius: '50%', bgcolor: ok ? 'success.main' : 'error.main' }} />
      <Typography variant="body2">
        {ok
          ? result.connection_time_ms > 0
            ? `Connected (${result.connection_time_ms}ms)`
            : 'Connection linked'
          : 'Connection failed'}
      </Typography>
      {!ok && result.error_details && (
        <Tooltip title={result.error_details}>
          <Box component="span" sx={{ cursor: 'help', color: 'text.secondary' }}>
            ?
          </Box>
        </Tooltip>
      )}
    </Stack>
  );
}
