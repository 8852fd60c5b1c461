// The parts of the connection form that depend on the database engine: the SQLite file with its
// picker, and the server's address, database, sign-in and connection options laid on a grid.

import FolderOpenOutlined from '@mui/icons-material/FolderOpenOutlined';
import { Box, Button, MenuItem, Stack, TextField } from '@mui/material';
import type { ReactNode } from 'react';
import { TrustCertificateField } from './TrustCertificateField';
import { AUTH_METHODS, CONNECTION_METHODS, SSL_MODES, type ConnectionFormValues } from '../utils/connectionForm';
import { NumberField } from './NumberField';
import { selectTestId } from '../../../components/selectTestId';
import type { useSqlConnectionForm } from '../hooks/useSqlConnectionForm';

type Edit = (patch: Partial<ConnectionFormValues>) => void;
type Fields = ReturnType<typeof useSqlConnectionForm>['fields'];

// The values' keys that hold a text.
type TextKey = {
  [K in keyof ConnectionFormValues]: ConnectionFormValues[K] extends string ? K : never;
}[keyof ConnectionFormValues];

// The makers of the form's text and choice fields, each bound to one of the values.
export function fieldMakers(v: ConnectionFormValues, edit: Edit) {
  const text = (key: TextKey, label: string, placeholder: string, extra: object = {}) => (
    <TextField
      label={label}
      placeholder={placeholder}
      value={v[key]}
      onChange={(e) => edit({ [key]: e.target.value })}
      slotProps={{ inputLabel: { shrink: true }, htmlInput: { 'data-testid': `conn-${key}` } }}
      {...extra}
    />
  );
  const choice = (key: TextKey, label: string, options: { value: string; label: string }[]) => (
    <TextField
      select
      label={label}
      value={v[key]}
      onChange={(e) => edit({ [key]: e.target.value })}
      slotProps={{ select: selectTestId(`conn-${key}`) }}
    >
      {options.map((o) => (
        <MenuItem key={o.value} value={o.value}>
          {o.label}
        </MenuItem>
      ))}
    </TextField>
  );
  return { text, choice };
}

export function DatabaseFileField({
  value,
  onChange,
  browse,
}: {
  value: string;
  onChange: (path: string) => void;
  browse: () => Promise<void>;
}) {
  return (
    <Stack direction={{ xs: 'column', sm: 'row' }} spacing={1.5} sx={{ alignItems: { sm: 'flex-start' } }}>
      <TextField
        label="Database file *"
        placeholder="/path/to/database.sqlite"
        value={value}
        onChange={(e) => onChange(e.target.value)}
        helperText="The SQLite database file to read"
        sx={{ flexGrow: 1 }}
        slotProps={{
          inputLabel: { shrink: true },
          htmlInput: { 'data-testid': 'conn-database-file', spellCheck: false },
        }}
      />
      <Button
        variant="outlined"
        startIcon={<FolderOpenOutlined />}
        onClick={() => void browse()}
        sx={{ minHeight: 56, flexShrink: 0 }}
        data-testid="conn-browse"
      >
        Browse…
      </Button>
    </Stack>
  );
}

// Six columns on wide windows: host and port 4+2, three fields of 2 a row, the sign-in pair 3+3.
const grid = { display: 'grid', gap: 2.5, gridTemplateColumns: { xs: '1fr', md: 'repeat(6, 1fr)' } } as const;
const span = (n: number) => ({ gridColumn: { md: `span ${n}` }, minWidth: 0 });

interface ServerFieldsProps {
  v: ConnectionFormValues;
  fields: Fields;
  edit: Edit;
  text: (key: TextKey, label: string, placeholder: string, extra?: object) => ReactNode;
  choice: (key: TextKey, label: string, options: { value: string; label: string }[]) => ReactNode;
}

export function ServerFields({ v, fields, edit, text, choice }: ServerFieldsProps) {
  return (
    <Box sx={grid}>
      {fields.windowsLogin && v.connection_method === 'named_pipes' ? (
        <Box sx={span(6)}>
          {text('named_pipe_path', 'Named Pipe Path *', '\\\\.\\pipe\\MSSQL$SQLEXPRESS\\sql\\query')}
        </Box>
      ) : (
        <>
          <Box sx={span(4)}>{text('host', 'Host *', 'localhost')}</Box>
          <Box sx={span(2)}>
            <NumberField
              label="Port *"
              value={v.port}
              fallback={5432}
              onChange={(port) => edit({ port })}
              testId="conn-port"
            />
          </Box>
        </>
      )}
      <Box sx={span(2)}>{text('database', 'Database *', 'database_name')}</Box>
      {fields.windowsLogin && (
        <>
          <Box sx={span(2)}>{choice('auth_method', 'Authentication Method', AUTH_METHODS)}</Box>
          <Box sx={span(2)}>{choice('connection_method', 'Connection Method', CONNECTION_METHODS)}</Box>
        </>
      )}
      {fields.credentials && (!fields.windowsLogin || v.auth_method === 'sql') && (
        <>
          <Box sx={span(3)}>{text('username', 'Username *', 'username', { autoComplete: 'off' })}</Box>
          <Box sx={span(3)}>
            {text('password', 'Password *', 'password', { type: 'password', autoComplete: 'new-password' })}
          </Box>
        </>
      )}
      {fields.schema !== null && <Box sx={span(2)}>{text('schema', 'Schema', fields.schema)}</Box>}
      {fields.sslMode && <Box sx={span(2)}>{choice('sslMode', 'SSL Mode', SSL_MODES)}</Box>}
      {fields.timeout && (
        <Box sx={span(2)}>
          <NumberField
            label="Timeout (seconds)"
            value={v.connectionTimeout}
            fallback={30}
            min={1}
            onChange={(connectionTimeout) => edit({ connectionTimeout })}
            testId="conn-timeout"
          />
        </Box>
      )}
      {fields.trustCertificate && (
        <TrustCertificateField
          sx={span(6)}
          testId="conn-trust-certificate"
          checked={v.trustServerCertificate}
          onChange={(trustServerCertificate) => edit({ trustServerCertificate })}
        />
      )}
    </Box>
  );
}
