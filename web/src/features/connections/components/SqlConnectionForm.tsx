// The form of one saved SQL connection: the settings its database engine reads (a SQLite database
// is a file chosen with the file picker), a connection test through the native side, and saving,
// which only a successful test of the settings as shown allows. Each outcome is shown beside the
// button that led to it.

import FolderOpenOutlined from '@mui/icons-material/FolderOpenOutlined';
import {
  Box,
  Button,
  Checkbox,
  FormControlLabel,
  MenuItem,
  Stack,
  TextField,
  Tooltip,
  Typography,
} from '@mui/material';
import { BusyButton } from '../../../components/BusyButton';
import { TrustCertificateField } from './TrustCertificateField';
import {
  AUTH_METHODS,
  CONNECTION_METHODS,
  DB_TYPES,
  SSL_MODES,
  type ConnectionFormValues,
} from '../utils/connectionForm';
import { ConnectionSection } from './ConnectionSection';
import { NumberField } from './NumberField';
import { Outcome } from './Outcome';
import { TestBadge } from './TestBadge';
import { selectTestId } from '../../../components/selectTestId';
import { useSqlConnectionForm, type ConnectionFormInput } from '../hooks/useSqlConnectionForm';

interface SqlConnectionFormProps extends ConnectionFormInput {
  onCancel: () => void;
}

// The values' keys that hold a text.
type TextKey = {
  [K in keyof ConnectionFormValues]: ConnectionFormValues[K] extends string ? K : never;
}[keyof ConnectionFormValues];

export function SqlConnectionForm({ initialValues, onSave, onCancel }: SqlConnectionFormProps) {
  const { browse, dispatch, edit, fields, save, saveStatus, saving, state, test, testStatus, testing, v } =
    useSqlConnectionForm({ initialValues, onSave });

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
  // Six columns on wide windows: host and port 4+2, three fields of 2 a row, the sign-in pair 3+3.
  const grid = { display: 'grid', gap: 2.5, gridTemplateColumns: { xs: '1fr', md: 'repeat(6, 1fr)' } } as const;
  const span = (n: number) => ({ gridColumn: { md: `span ${n}` }, minWidth: 0 });
  const canSave = !saving && !!state.test?.success && !!v.name.trim();

  return (
    <Stack spacing={3} data-testid="connection-form">
      <ConnectionSection title="Connection Details">
        {text('name', 'Connection Name *', 'e.g. Production HR Database', { autoFocus: !initialValues })}
      </ConnectionSection>

      <ConnectionSection title="Database Type">
        <TextField
          select
          label="Database Type"
          value={v.dbType}
          onChange={(e) => dispatch({ type: 'chooseType', dbType: e.target.value })}
          slotProps={{ select: selectTestId('conn-dbType') }}
        >
          {DB_TYPES.map((o) => (
            <MenuItem key={o.value} value={o.value} data-value={o.value}>
              {o.label}
            </MenuItem>
          ))}
        </TextField>
      </ConnectionSection>

      <ConnectionSection
        title="Connection Configuration"
        footer={
          <Stack direction="row" sx={{ alignItems: 'center', flexWrap: 'wrap', columnGap: 2, rowGap: 1 }}>
            <BusyButton
              variant="contained"
              color="secondary"
              busy={testing}
              busyLabel="Testing..."
              onClick={test}
              data-testid="test-connection"
            >
              Test Connection
            </BusyButton>
            {state.test && <TestBadge result={state.test} />}
            {state.test && !state.test.success && state.test.error_details && (
              <Typography
                variant="body2"
                color="error"
                sx={{ flexBasis: '100%', overflowWrap: 'anywhere' }}
                data-testid="test-error"
              >
                {state.test.error_details}
              </Typography>
            )}
            {!state.test && !testing && !testStatus && (
              <Typography variant="body2" color="text.secondary">
                A successful test is needed before the connection can be saved.
              </Typography>
            )}
            <Outcome status={testStatus} testId={testStatus?.kind === 'error' ? 'test-problem' : 'test-success'} />
          </Stack>
        }
      >
        {fields.connectionString && (
          <FormControlLabel
            control={
              <Checkbox
                checked={v.useConnectionString}
                onChange={(e) => edit({ useConnectionString: e.target.checked })}
              />
            }
            label="Use connection string"
            sx={{ mb: 1.5 }}
            data-testid="conn-use-connection-string"
          />
        )}
        {fields.file ? (
          <Stack direction={{ xs: 'column', sm: 'row' }} spacing={1.5} sx={{ alignItems: { sm: 'flex-start' } }}>
            <TextField
              label="Database file *"
              placeholder="/path/to/database.sqlite"
              value={v.database}
              onChange={(e) => edit({ database: e.target.value })}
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
        ) : fields.connectionString && v.useConnectionString ? (
          text('connectionString', 'Connection String *', 'Enter your database connection string', {
            multiline: true,
            rows: 3,
          })
        ) : (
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
        )}
      </ConnectionSection>

      <Stack direction="row" spacing={1.5} sx={{ justifyContent: 'flex-end', flexWrap: 'wrap', rowGap: 1.5 }}>
        <Outcome status={saveStatus} testId="save-problem" />
        <Button size="large" variant="outlined" color="inherit" onClick={onCancel}>
          Cancel
        </Button>
        <Tooltip
          title={
            canSave ? '' : state.test?.success ? 'Name the connection first' : 'Test the connection successfully first'
          }
        >
          <span>
            <BusyButton
              size="large"
              variant="contained"
              busy={saving}
              busyLabel="Saving..."
              disabled={!canSave}
              onClick={save}
              data-testid="save-connection"
            >
              Save Connection
            </BusyButton>
          </span>
        </Tooltip>
      </Stack>
    </Stack>
  );
}
