// The SQL Server connection of the import page: server (or named pipe), database, sign-in, SSL mode
// and certificate trust, with the connection test.

import { Box, Button, MenuItem, Stack, TextField } from '@mui/material';
import { SSL_MODES } from '../../connections/utils/connectionForm';
import { TrustCertificateField } from '../../connections/components/TrustCertificateField';
import { portOf, type ImportConnection } from '../utils/importForm';
import { Section } from './ImportSection';
import { selectTestId } from '../../../components/selectTestId';

const isAuthMethod = (v: string): v is ImportConnection['auth_method'] =>
  v === 'sql' || v === 'windows' || v === 'integrated';
const isConnectionMethod = (v: string): v is ImportConnection['connection_method'] =>
  v === 'tcp' || v === 'named_pipes';

interface FieldsProps {
  connection: ImportConnection;
  onChange: (fields: Partial<ImportConnection>) => void;
}

export function ImportConnectionFields({ connection, onChange: set, onTest }: FieldsProps & { onTest: () => void }) {
  return (
    <Section title="3. Database Configuration">
      <Stack spacing={2}>
        <ServerAddressFields connection={connection} onChange={set} />
        <TextField
          label="Database *"
          placeholder="Database name"
          value={connection.database}
          onChange={(e) => set({ database: e.target.value })}
        />
        <TextField
          select
          label="Authentication Method"
          value={connection.auth_method}
          onChange={(e) => isAuthMethod(e.target.value) && set({ auth_method: e.target.value })}
        >
          <MenuItem value="sql">SQL Server Authentication</MenuItem>
          <MenuItem value="windows">Windows Authentication</MenuItem>
          <MenuItem value="integrated">Integrated Security</MenuItem>
        </TextField>
        <TextField
          select
          label="Connection Method"
          value={connection.connection_method}
          onChange={(e) => isConnectionMethod(e.target.value) && set({ connection_method: e.target.value })}
        >
          <MenuItem value="tcp">TCP/IP</MenuItem>
          <MenuItem value="named_pipes">Named Pipes</MenuItem>
        </TextField>
        {connection.auth_method === 'sql' && <SqlSignInFields connection={connection} onChange={set} />}
        <TextField
          select
          label="SSL Mode"
          value={connection.ssl_mode}
          onChange={(e) => set({ ssl_mode: e.target.value })}
          slotProps={{ select: selectTestId('import-sslMode') }}
        >
          {SSL_MODES.map((m) => (
            <MenuItem key={m.value} value={m.value}>
              {m.label}
            </MenuItem>
          ))}
        </TextField>
        <TrustCertificateField
          testId="import-trust-certificate"
          checked={connection.trust_server_certificate}
          onChange={(trust_server_certificate) => set({ trust_server_certificate })}
        />
        <Box>
          <Button variant="outlined" onClick={onTest}>
            Test Connection
          </Button>
        </Box>
      </Stack>
    </Section>
  );
}

// Where the server is reached: its host and port over TCP/IP, or its named pipe.
function ServerAddressFields({ connection, onChange: set }: FieldsProps) {
  if (connection.connection_method === 'tcp')
    return (
      <Stack direction="row" spacing={2}>
        <TextField
          label="Host *"
          placeholder="localhost"
          value={connection.host}
          onChange={(e) => set({ host: e.target.value })}
          fullWidth
        />
        <TextField
          label="Port *"
          type="number"
          placeholder="1433"
          // Typed freely; shown again as the connection holds it when the field comes back.
          defaultValue={String(connection.port)}
          onChange={(e) => set({ port: portOf(e.target.value) })}
          sx={{ width: 160 }}
        />
      </Stack>
    );
  return (
    <TextField
      label="Named Pipe Path *"
      placeholder="\\.\pipe\MSSQL$SQLEXPRESS\sql\query"
      value={connection.named_pipe_path}
      onChange={(e) => set({ named_pipe_path: e.target.value })}
    />
  );
}

// The user name and password of a SQL Server sign-in.
function SqlSignInFields({ connection, onChange: set }: FieldsProps) {
  return (
    <Stack direction="row" spacing={2}>
      <TextField
        label="Username *"
        placeholder="Username"
        value={connection.username}
        onChange={(e) => set({ username: e.target.value })}
        fullWidth
      />
      <TextField
        label="Password *"
        type="password"
        placeholder="Password"
        value={connection.password}
        onChange={(e) => set({ password: e.target.value })}
        fullWidth
      />
    </Stack>
  );
}
