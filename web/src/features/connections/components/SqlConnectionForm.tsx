// The form of one saved SQL connection: the settings its database engine reads (a SQLite database
// is a file chosen with the file picker), a connection test through the native side, and saving,
// which only a successful test of the settings as shown allows. Each outcome is shown beside the
// button that led to it.

import FolderOpenOutlined from '@mui/icons-material/FolderOpenOutlined';
import { Box, Button, Checkbox, FormControlLabel, MenuItem, Stack, TextField, Tooltip, Typography } from '@mui/material';
import { useReducer, useState } from 'react';
import { BusyButton } from '../../../components/BusyButton';
import { pickFiles } from '../../../lib/platform/dialogs';
import { testDatabaseConnection } from '../api/databaseCommands';
import { TrustCertificateField } from './TrustCertificateField';
import { logger } from '../../../lib/telemetry/logger';
import type { SqlConnection, SqlConnectionFields } from '../../../lib/model/records';
import { AUTH_METHODS, CONNECTION_METHODS, DB_TYPES, SQLITE_FILE_FILTERS, SSL_MODES, engineFields, failedTest, formReducer, initialFormValues, recordToSave, saveProblem, testConfigOf, testProblem, type ConnectionFormValues } from '../utils/connectionForm';
import { ConnectionSection } from './ConnectionSection';
import { NumberField } from './NumberField';
import { Outcome, type Status } from './Outcome';
import { TestBadge } from './TestBadge';
import { selectTestId } from '../../../components/selectTestId';

export interface SqlConnectionFormProps {
  initialValues?: SqlConnection | null;
  onSave: (record: SqlConnectionFields) => Promise<void> | void;
  onCancel: () => void;
}

export function SqlConnectionForm({ initialValues, onSave, onCancel }: SqlConnectionFormProps) {
  const [state, dispatch] = useReducer(formReducer, null, () => ({ values: initialFormValues(initialValues), test: null }));
  const [testing, setTesting] = useState(false);
  const [saving, setSaving] = useState(false);
  const [testStatus, setTestStatus] = useState<Status>(null);
  const [saveStatus, setSaveStatus] = useState<Status>(null);
  const v = state.values;
  const fields = engineFields(v.dbType);
  const edit = (changes: Partial<ConnectionFormValues>) => {
    dispatch({ type: 'edit', changes });
    // What a test or a save said no longer speaks for the settings once they change.
    setTestStatus(null);
    setSaveStatus(null);
  };
  const failed = (set: (s: Status) => void, message: string, details?: string) => {
    logger.error(message, details);
    set({ kind: 'error', message, details });
  };

  async function browse() {
    try {
      const chosen = await pickFiles(false, SQLITE_FILE_FILTERS);
      if (chosen) edit({ database: chosen[0] });
    } catch (error) {
      failed(setTestStatus, 'Could not open the file picker.', error instanceof Error ? error.message : String(error));
    }
  }

  async function test() {
    const problem = testProblem(v);
    if (problem) return failed(setTestStatus, problem);
    setTestStatus(null);
    setSaveStatus(null);
    dispatch({ type: 'testStarted' });
    setTesting(true);
    try {
      const result = await testDatabaseConnection(testConfigOf(v));
      dispatch({ type: 'tested', result });
      if (result.success) {
        const message = `Database connection successful! (${result.connection_time_ms}ms)`;
        logger.info(message);
        setTestStatus({ kind: 'success', message });
      }
    } catch (error) {
      logger.error('Database connection error:', error);
      dispatch({ type: 'tested', result: failedTest(error) });
    } finally {
      setTesting(false);
    }
  }

  async function save() {
    const problem = saveProblem(v, state.test);
    if (problem) return failed(setSaveStatus, problem);
    setSaveStatus(null);
    setSaving(true);
    try {
      await onSave(recordToSave(v, new Date()));
    } catch (error) {
      failed(setSaveStatus, 'Failed to save connection', error instanceof Error ? error.message : String(error));
    } finally {
      setSaving(false);
    }
  }

  const text = (key: keyof ConnectionFormValues, label: string, placeholder: string, extra: object = {}) => (
    <TextField
      label={label}
      placeholder={placeholder}
      value={v[key] as string}
      onChange={(e) => edit({ [key]: e.target.value })}
      slotProps={{ inputLabel: { shrink: true }, htmlInput: { 'data-testid': `conn-${key}` } }}
      {...extra}
    />
  );
  const choice = (key: keyof ConnectionFormValues, label: string, options: { value: string; label: string }[]) => (
    <TextField select label={label} value={v[key] as string} onChange={(e) => edit({ [key]: e.target.value })} slotProps={{ select: selectTestId(`conn-${key}`) }}>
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
        <TextField select label="Database Type" value={v.dbType} onChange={(e) => dispatch({ type: 'chooseType', dbType: e.target.value })} slotProps={{ select: selectTestId('conn-dbType') }}>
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
            <BusyButton variant="contained" color="secondary" busy={testing} busyLabel="Testing..." onClick={test} data-testid="test-connection">
              Test Connection
            </BusyButton>
            {state.test && <TestBadge result={state.test} />}
            {state.test && !state.test.success && state.test.error_details && (
              <Typography variant="body2" color="error" sx={{ flexBasis: '100%', overflowWrap: 'anywhere' }} data-testid="test-error">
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
            control={<Checkbox checked={v.useConnectionString} onChange={(e) => edit({ useConnectionString: e.target.checked })} />}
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
              slotProps={{ inputLabel: { shrink: true }, htmlInput: { 'data-testid': 'conn-database-file', spellCheck: false } }}
            />
            <Button variant="outlined" startIcon={<FolderOpenOutlined />} onClick={() => void browse()} sx={{ minHeight: 56, flexShrink: 0 }} data-testid="conn-browse">
              Browse…
            </Button>
          </Stack>
        ) : fields.connectionString && v.useConnectionString ? (
          text('connectionString', 'Connection String *', 'Enter your database connection string', { multiline: true, rows: 3 })
        ) : (
          <Box sx={grid}>
            {fields.windowsLogin && v.connection_method === 'named_pipes' ? (
              <Box sx={span(6)}>{text('named_pipe_path', 'Named Pipe Path *', '\\\\.\\pipe\\MSSQL$SQLEXPRESS\\sql\\query')}</Box>
            ) : (
              <>
                <Box sx={span(4)}>{text('host', 'Host *', 'localhost')}</Box>
                <Box sx={span(2)}>
                  <NumberField label="Port *" value={v.port} fallback={5432} onChange={(port) => edit({ port })} testId="conn-port" />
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
                <Box sx={span(3)}>{text('password', 'Password *', 'password', { type: 'password', autoComplete: 'new-password' })}</Box>
              </>
            )}
            {fields.schema !== null && <Box sx={span(2)}>{text('schema', 'Schema', fields.schema)}</Box>}
            {fields.sslMode && <Box sx={span(2)}>{choice('sslMode', 'SSL Mode', SSL_MODES)}</Box>}
            {fields.timeout && (
              <Box sx={span(2)}>
                <NumberField label="Timeout (seconds)" value={v.connectionTimeout} fallback={30} min={1} onChange={(connectionTimeout) => edit({ connectionTimeout })} testId="conn-timeout" />
              </Box>
            )}
            {fields.trustCertificate && (
              <TrustCertificateField sx={span(6)} testId="conn-trust-certificate" checked={v.trustServerCertificate} onChange={(trustServerCertificate) => edit({ trustServerCertificate })} />
            )}
          </Box>
        )}
      </ConnectionSection>

      <Stack direction="row" spacing={1.5} sx={{ justifyContent: 'flex-end', flexWrap: 'wrap', rowGap: 1.5 }}>
        <Outcome status={saveStatus} testId="save-problem" />
        <Button size="large" variant="outlined" color="inherit" onClick={onCancel}>
          Cancel
        </Button>
        <Tooltip title={canSave ? '' : state.test?.success ? 'Name the connection first' : 'Test the connection successfully first'}>
          <span>
            <BusyButton size="large" variant="contained" busy={saving} busyLabel="Saving..." disabled={!canSave} onClick={save} data-testid="save-connection">
              Save Connection
            </BusyButton>
          </span>
        </Tooltip>
      </Stack>
    </Stack>
  );
}
