// The database source editor's connection parts: the linked connection with its choice, the
// settings an older source keeps itself, and the test's outcome.

import { Box, Checkbox, FormControlLabel, MenuItem, Stack, TextField, Tooltip, Typography } from '@mui/material';
import type { SqlConnection } from '../../../lib/model/records';
import { DB_TYPES, defaultPortFor, engineFields, type ConnectionTestResult } from '../../connections/utils/connectionForm';
import type { InlineFields } from '../utils/databaseSources';

export function StatusDot({ result }: { result: ConnectionTestResult | null }) {
  if (!result) return null;
  const ok = result.success;
  return (
    <Stack direction="row" spacing={1} sx={{ alignItems: 'center' }} data-testid="connection-status">
      <Box sx={{ width: 10, height: 10, borderRadius: '50%', bgcolor: ok ? 'success.main' : 'error.main' }} />
      <Typography variant="body2">{ok ? (result.connection_time_ms > 0 ? `Connected (${result.connection_time_ms}ms)` : 'Connection linked') : 'Connection failed'}</Typography>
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

// The connection settings kept on an older source itself: the fields its engine reads.
export function InlineConnection({ f, set }: { f: InlineFields; set: (c: Partial<InlineFields>) => void }) {
  const fields = engineFields(f.dbType);
  const text = (key: keyof InlineFields, label: string, extra: object = {}) => (
    <TextField size="small" label={label} value={String(f[key] ?? '')} onChange={(e) => set({ [key]: key === 'port' || key === 'connectionTimeout' ? Number.parseInt(e.target.value, 10) || 0 : e.target.value })} fullWidth {...extra} />
  );
  return (
    <Stack spacing={2}>
      <TextField size="small" select label="Database Type" value={f.dbType} onChange={(e) => set({ dbType: e.target.value, port: defaultPortFor(e.target.value) })} sx={{ maxWidth: 320 }}>
        {DB_TYPES.map((t) => (
          <MenuItem key={t.value} value={t.value}>
            {t.label}
          </MenuItem>
        ))}
      </TextField>
      {fields.connectionString && (
        <FormControlLabel control={<Checkbox checked={f.useConnectionString} onChange={(e) => set({ useConnectionString: e.target.checked })} />} label="Use connection string" />
      )}
      {fields.connectionString && f.useConnectionString ? (
        text('connectionString', 'Connection String')
      ) : (
        <>
          {fields.server && (
            <Stack direction="row" spacing={2}>
              {text('host', 'Host')}
              <Box sx={{ width: 160 }}>{text('port', 'Port', { type: 'number' })}</Box>
            </Stack>
          )}
          <Stack direction="row" spacing={2}>
            {text('database', fields.file ? 'Database file' : 'Database')}
            {fields.schema !== null && text('schema', 'Schema', { placeholder: fields.schema })}
          </Stack>
          {fields.credentials && (
            <Stack direction="row" spacing={2}>
              {text('username', 'Username')}
              {text('password', 'Password', { type: 'password' })}
            </Stack>
          )}
        </>
      )}
    </Stack>
  );
}

// The saved connection a source reads through, with the choice of another.
export function LinkedConnection({ linked, connections, onChoose }: { linked: SqlConnection; connections: SqlConnection[]; onChoose: (id: string) => void }) {
  return (
    <>
        <TextField select size="small" label="Active Connection" value={linked.id} onChange={(e) => onChoose(e.target.value)} fullWidth>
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
