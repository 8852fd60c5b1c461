// The connection settings an older database source keeps itself.

import { Box, Checkbox, FormControlLabel, MenuItem, Stack, TextField } from '@mui/material';
import { DB_TYPES, defaultPortFor, engineFields } from '../../connections/utils/connectionForm';
import type { InlineFields } from '../utils/databaseSources';

// The connection settings kept on an older source itself: the fields its engine reads.
export function InlineConnection({ f, set }: { f: InlineFields; set: (c: Partial<InlineFields>) => void }) {
  const fields = engineFields(f.dbType);
  const text = (key: keyof InlineFields, label: string, extra: object = {}) => (
    <TextField
      size="small"
      label={label}
      value={String(f[key] ?? '')}
      onChange={(e) =>
        set({
          [key]:
            key === 'port' || key === 'connectionTimeout' ? Number.parseInt(e.target.value, 10) || 0 : e.target.value,
        })
      }
      fullWidth
      {...extra}
    />
  );
  return (
    <Stack spacing={2}>
      <TextField
        size="small"
        select
        label="Database Type"
        value={f.dbType}
        onChange={(e) => set({ dbType: e.target.value, port: defaultPortFor(e.target.value) })}
        sx={{ maxWidth: 320 }}
      >
        {DB_TYPES.map((t) => (
          <MenuItem key={t.value} value={t.value}>
            {t.label}
          </MenuItem>
        ))}
      </TextField>
      {fields.connectionString && (
        <FormControlLabel
          control={
            <Checkbox
              checked={f.useConnectionString}
              onChange={(e) => set({ useConnectionString: e.target.checked })}
            />
          }
          label="Use connection string"
        />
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
