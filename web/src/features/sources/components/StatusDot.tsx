// The outcome of a database source's connection test, as a dot with its text; a failure says its
// reason in words (the editor words it: "Could not connect to … : …").

import { Box, Stack, Typography } from '@mui/material';
import { type ConnectionTestResult } from '../../connections/utils/connectionForm';

export function StatusDot({ result }: { result: ConnectionTestResult | null }) {
  if (!result) return null;
  const ok = result.success;
  return (
    <Stack direction="row" spacing={1} sx={{ alignItems: 'baseline' }} data-testid="connection-status">
      <Box
        sx={{ width: 10, height: 10, borderRadius: '50%', bgcolor: ok ? 'success.main' : 'error.main', flexShrink: 0 }}
      />
      <Typography variant="body2" sx={{ overflowWrap: 'anywhere' }}>
        {ok
          ? result.connection_time_ms > 0
            ? `Connected (${result.connection_time_ms}ms)`
            : 'Connection linked'
          : (result.error_details ?? 'Connection failed')}
      </Typography>
    </Stack>
  );
}
