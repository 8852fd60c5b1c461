// The badge of a connection test: connected with its time, or failed, saying why in words beside
// it (the client's own text on hover).

import { Box, Stack, Tooltip, Typography } from '@mui/material';
import { databaseFailureInWords } from '../../../lib/model/databaseFailure';
import { type ConnectionTestResult } from '../utils/connectionForm';

export function TestBadge({ result }: { result: ConnectionTestResult }) {
  const ok = result.success;
  return (
    <Stack
      direction="row"
      spacing={1}
      sx={{ alignItems: 'center', flexWrap: 'wrap', rowGap: 1 }}
      data-testid="test-badge"
    >
      <Box
        sx={{
          display: 'inline-flex',
          alignItems: 'center',
          gap: 1,
          px: 1.5,
          py: 0.5,
          borderRadius: 999,
          fontSize: 14,
          fontWeight: 600,
          bgcolor: ok ? '#ecfdf5' : '#fef2f2',
          color: ok ? 'success.main' : 'error.main',
        }}
      >
        <Box sx={{ width: 8, height: 8, borderRadius: '50%', bgcolor: ok ? 'success.main' : 'error.main' }} />
        {ok ? `Connected (${result.connection_time_ms}ms)` : 'Connection Failed'}
      </Box>
      {result.error_details && (
        <Tooltip title={result.error_details}>
          <Box
            component="span"
            tabIndex={0}
            aria-label={result.error_details}
            sx={{
              width: 24,
              height: 24,
              borderRadius: '50%',
              border: 1,
              borderColor: 'divider',
              display: 'grid',
              placeItems: 'center',
              fontWeight: 700,
              cursor: 'help',
            }}
          >
            ?
          </Box>
        </Tooltip>
      )}
      {!ok && result.error_details && (
        <Typography variant="body2" role="status" sx={{ overflowWrap: 'anywhere' }} data-testid="test-failure">
          {databaseFailureInWords(result.error_details)}
        </Typography>
      )}
    </Stack>
  );
}
