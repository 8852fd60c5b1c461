// The form of one saved SQL connection: the settings its database engine reads (a SQLite database
// is a file chosen with the file picker), a connection test through the native side, and saving,
// which only a successful test of the settings as shown allows. Each outcome is shown beside the
// button that led to it.

import { Button, Checkbox, FormControlLabel, MenuItem, Stack, TextField, Tooltip, Typography } from '@mui/material';
import { BusyButton } from '../../../components/BusyButton';
import { DB_TYPES } from '../utils/connectionForm';
import { ConnectionSection } from './ConnectionSection';
import { Outcome } from './Outcome';
import { TestBadge } from './TestBadge';
import { selectTestId } from '../../../components/selectTestId';
import { useSqlConnectionForm, type ConnectionFormInput } from '../hooks/useSqlConnectionForm';
import { DatabaseFileField, ServerFields, fieldMakers } from './ConnectionServerFields';

interface SqlConnectionFormProps extends ConnectionFormInput {
  onCancel: () => void;
}

export function SqlConnectionForm({ initialValues, onSave, onCancel }: SqlConnectionFormProps) {
  const { browse, dispatch, edit, fields, save, saveStatus, saving, state, test, testStatus, testing, v } =
    useSqlConnectionForm({ initialValues, onSave });

  const { text, choice } = fieldMakers(v, edit);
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
        footer={<TestFooter state={state} testing={testing} testStatus={testStatus} test={test} />}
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
          <DatabaseFileField value={v.database} onChange={(database) => edit({ database })} browse={browse} />
        ) : fields.connectionString && v.useConnectionString ? (
          text('connectionString', 'Connection String *', 'Enter your database connection string', {
            multiline: true,
            rows: 3,
          })
        ) : (
          <ServerFields v={v} fields={fields} edit={edit} text={text} choice={choice} />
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

interface TestFooterProps {
  state: ReturnType<typeof useSqlConnectionForm>['state'];
  testing: boolean;
  testStatus: ReturnType<typeof useSqlConnectionForm>['testStatus'];
  test: () => void;
}

// The connection test's button and what the last test said.
function TestFooter({ state, testing, testStatus, test }: TestFooterProps) {
  return (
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
  );
}
