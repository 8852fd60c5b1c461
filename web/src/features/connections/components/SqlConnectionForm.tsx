// The form of one saved SQL connection: its settings, a connection test through the native side,
// and saving, which only a successful test of the settings as shown allows.

import { Alert, AlertTitle, Box, Button, Checkbox, FormControlLabel, MenuItem, Paper, Stack, TextField, Tooltip, Typography } from '@mui/material';
import { useEffect, useReducer, useState, type ReactNode } from 'react';
import { BusyButton } from '../../../components/BusyButton';
import { DesktopBridge } from '../../../lib/desktop/bridge';
import { logger } from '../../../lib/logger';
import type { SqlConnection, SqlConnectionFields } from '../../../lib/model/records';
import {
  AUTH_METHODS,
  CONNECTION_METHODS,
  DB_TYPES,
  SSL_MODES,
  failedTest,
  formReducer,
  initialFormValues,
  readWholeNumber,
  recordToSave,
  saveProblem,
  testConfigOf,
  testProblem,
  type ConnectionFormValues,
  type ConnectionTestResult,
} from '../utils/connectionForm';

export interface SqlConnectionFormProps {
  initialValues?: SqlConnection | null;
  onSave: (record: SqlConnectionFields) => Promise<void> | void;
  onCancel: () => void;
}

// The clickable part of a select carries the test id (the hidden input cannot be clicked).
const selectTestId = (id: string) => ({ SelectDisplayProps: { 'data-testid': id } as React.HTMLAttributes<HTMLDivElement> });

type Status = { kind: 'error'; message: string; details?: string } | { kind: 'success'; message: string } | null;

function Section({ title, children, footer }: { title: string; children: ReactNode; footer?: ReactNode }) {
  return (
    <Paper variant="outlined" component="section" aria-label={title}>
      <Box sx={{ p: { xs: 2, md: 3 } }}>
        <Typography variant="h4" component="h2" sx={{ mb: 2 }}>
          {title}
        </Typography>
        {children}
      </Box>
      {footer && <Box sx={{ px: { xs: 2, md: 3 }, py: 2, borderTop: 1, borderColor: 'divider', bgcolor: '#f8fafc' }}>{footer}</Box>}
    </Paper>
  );
}

function TestBadge({ result }: { result: ConnectionTestResult }) {
  const ok = result.success;
  return (
    <Stack direction="row" spacing={1} sx={{ alignItems: 'center' }} data-testid="test-badge">
      <Box
        sx={{ display: 'inline-flex', alignItems: 'center', gap: 1, px: 1.5, py: 0.5, borderRadius: 999, fontSize: 14, fontWeight: 600, bgcolor: ok ? '#ecfdf5' : '#fef2f2', color: ok ? 'success.main' : 'error.main' }}
      >
        <Box sx={{ width: 8, height: 8, borderRadius: '50%', bgcolor: ok ? 'success.main' : 'error.main' }} />
        {ok ? `Connected (${result.connection_time_ms}ms)` : 'Connection Failed'}
      </Box>
      {result.error_details && (
        <Tooltip title={result.error_details}>
          <Box component="span" tabIndex={0} aria-label={result.error_details} sx={{ width: 24, height: 24, borderRadius: '50%', border: 1, borderColor: 'divider', display: 'grid', placeItems: 'center', fontWeight: 700, cursor: 'help' }}>
            ?
          </Box>
        </Tooltip>
      )}
    </Stack>
  );
}

// A whole-number field that keeps what is typed (an emptied field stays empty while the value
// falls back), and follows value changes made elsewhere (a new database type's port).
function NumberField(p: { label: string; value: number; fallback: number; min?: number; onChange: (n: number) => void; testId: string }) {
  const [text, setText] = useState(String(p.value));
  useEffect(() => {
    if (readWholeNumber(text, p.fallback) !== p.value) setText(String(p.value));
  }, [p.value]); // follows outside changes only
  return (
    <TextField
      label={p.label}
      type="number"
      value={text}
      onChange={(e) => {
        setText(e.target.value);
        p.onChange(readWholeNumber(e.target.value, p.fallback));
      }}
      slotProps={{ inputLabel: { shrink: true }, htmlInput: { min: p.min, 'data-testid': p.testId } }}
    />
  );
}

export function SqlConnectionForm({ initialValues, onSave, onCancel }: SqlConnectionFormProps) {
  const [state, dispatch] = useReducer(formReducer, null, () => ({ values: initialFormValues(initialValues), test: null }));
  const [testing, setTesting] = useState(false);
  const [saving, setSaving] = useState(false);
  const [status, setStatus] = useState<Status>(null);
  const v = state.values;
  const edit = (changes: Partial<ConnectionFormValues>) => {
    dispatch({ type: 'edit', changes });
    // The success of a test no longer speaks for the settings once they change.
    setStatus((st) => (st?.kind === 'success' ? null : st));
  };
  const showError = (message: string, details?: string) => {
    logger.error(message, details);
    setStatus({ kind: 'error', message, details });
  };

  async function test() {
    const problem = testProblem(v);
    if (problem) return showError(problem);
    setStatus(null);
    dispatch({ type: 'testStarted' });
    setTesting(true);
    try {
      const result = (await DesktopBridge.testDatabaseConnection(testConfigOf(v) as unknown as Record<string, unknown>)) as unknown as ConnectionTestResult;
      dispatch({ type: 'tested', result });
      if (result.success) {
        const message = `Database connection successful! (${result.connection_time_ms}ms)`;
        logger.info(message);
        setStatus({ kind: 'success', message });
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
    if (problem) return showError(problem);
    setSaving(true);
    try {
      await onSave(recordToSave(v, new Date()));
    } catch (error) {
      showError('Failed to save connection', error instanceof Error ? error.message : String(error));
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
      {status?.kind === 'error' && (
        <Alert severity="error" onClose={() => setStatus(null)} data-testid="form-error">
          <AlertTitle sx={{ mb: status.details ? 0.5 : 0 }}>{status.message}</AlertTitle>
          {status.details}
        </Alert>
      )}
      {status?.kind === 'success' && (
        <Alert severity="success" onClose={() => setStatus(null)} data-testid="form-success">
          {status.message}
        </Alert>
      )}

      <Section title="Connection Details">
        {text('name', 'Connection Name *', 'e.g. Production HR Database', { autoFocus: !initialValues })}
      </Section>

      <Section title="Database Type">
        <TextField select label="Database Type" value={v.dbType} onChange={(e) => dispatch({ type: 'chooseType', dbType: e.target.value })} slotProps={{ select: selectTestId('conn-dbType') }}>
          {DB_TYPES.map((o) => (
            <MenuItem key={o.value} value={o.value} data-value={o.value}>
              {o.label}
            </MenuItem>
          ))}
        </TextField>
      </Section>

      <Section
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
            {!state.test && !testing && (
              <Typography variant="body2" color="text.secondary">
                A successful test is needed before the connection can be saved.
              </Typography>
            )}
          </Stack>
        }
      >
        <FormControlLabel
          control={<Checkbox checked={v.useConnectionString} onChange={(e) => edit({ useConnectionString: e.target.checked })} />}
          label="Use connection string"
          sx={{ mb: 1.5 }}
        />
        {v.useConnectionString ? (
          text('connectionString', 'Connection String *', 'Enter your database connection string', { multiline: true, rows: 3 })
        ) : (
          <Box sx={grid}>
            {v.connection_method === 'named_pipes' ? (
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
            <Box sx={span(2)}>{choice('auth_method', 'Authentication Method', AUTH_METHODS)}</Box>
            <Box sx={span(2)}>{choice('connection_method', 'Connection Method', CONNECTION_METHODS)}</Box>
            {v.auth_method === 'sql' && (
              <>
                <Box sx={span(3)}>{text('username', 'Username *', 'username', { autoComplete: 'off' })}</Box>
                <Box sx={span(3)}>{text('password', 'Password *', 'password', { type: 'password', autoComplete: 'new-password' })}</Box>
              </>
            )}
            <Box sx={span(2)}>{text('schema', 'Schema', 'dbo')}</Box>
            <Box sx={span(2)}>{choice('sslMode', 'SSL Mode', SSL_MODES)}</Box>
            <Box sx={span(2)}>
              <NumberField label="Timeout (seconds)" value={v.connectionTimeout} fallback={30} min={1} onChange={(connectionTimeout) => edit({ connectionTimeout })} testId="conn-timeout" />
            </Box>
            {v.dbType === 'sqlserver' && (
              <Box sx={span(6)}>
                <FormControlLabel
                  control={<Checkbox checked={v.trustServerCertificate} onChange={(e) => edit({ trustServerCertificate: e.target.checked })} />}
                  label="Trust server certificate"
                />
                <Typography variant="body2" color="text.secondary" sx={{ ml: 4 }}>
                  Skips TLS certificate validation. Leave off unless connecting to a SQL Server with a self-signed certificate — enabling it weakens protection against man-in-the-middle attacks.
                </Typography>
              </Box>
            )}
          </Box>
        )}
      </Section>

      <Stack direction="row" spacing={1.5} sx={{ justifyContent: 'flex-end' }}>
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
