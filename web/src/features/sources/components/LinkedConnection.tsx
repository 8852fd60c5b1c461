// The saved connection a database source reads through.

import { Box, MenuItem, TextField, Typography } from '@mui/material';
import type { SqlConnection } from '../../../lib/model/records';

// The saved connection a source reads through, with the choice of another.
export function LinkedConnection({
  linked,
  connections,
  onChoose,
}: {
  linked: SqlConnection;
  connections: SqlConnection[];
  onChoose: (id: string) => void;
}) {
  return (
    <>
      <TextField
        select
        size="small"
        label="Active Connection"
        value={linked.id}
        onChange={(e) => onChoose(e.target.value)}
        fullWidth
      >
        {connections.map((c) => (
          <MenuItem key={c.id} value={c.id}>
            {`${c.name} (${c.dbType} - ${c.host}:${c.port}/${c.database})`}
          </MenuItem>
        ))}
      </TextField>
      <Box sx={{ display: 'grid', gridTemplateColumns: { xs: '1fr 1fr', md: 'repeat(4, 1fr)' }, gap: 2 }}>
        {[
          ['Type', linked.dbType],
          ['Host', `${linked.host}:${linked.port}`],
          ['Database', linked.database],
          ...(linked.schema ? [['Schema', linked.schema]] : []),
        ].map(([k, v]) => (
          <Box key={k}>
            <Typography variant="caption" color="text.secondary">
              {k}
            </Typography>
            <Typography sx={{ overflowWrap: 'anywhere' }}>{v}</Typography>
          </Box>
        ))}
      </Box>
    </>
  );
}
