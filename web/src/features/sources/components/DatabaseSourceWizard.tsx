// The wizard that makes database sources in bulk: choose (or create) a saved SQL connection, tick
// tables and views of its database, preview each and configure its columns, then hand one new
// source per ticked table to the page.

import { Box, Button, Stack } from '@mui/material';
import { useEffect, useMemo, useState } from 'react';
import { BusyButton } from '../../../components/BusyButton';
import { ConfirmDialog } from '../../../components/ConfirmDialog';
import type { DatabaseSource, DataSource, SqlConnection } from '../../../lib/model/records';
import { pendingSources, type TableEntry } from '../utils/databaseSources';
import { StepIndicator, type Step } from './WizardStepIndicator';
import { ConnectionPicker } from './WizardConnectionPicker';
import { TableSelector } from './WizardTableSelector';
import { ConfigureStep } from './WizardConfigureStep';

interface DatabaseSourceWizardProps {
  datasetId: string;
  onComplete: (sources: DataSource[]) => Promise<void> | void;
  onCancel: () => void;
  // Told whether the wizard holds choices that leaving it would lose (tables ticked).
  onUnsavedChange?: (unsaved: boolean) => void;
}

export function DatabaseSourceWizard({ onComplete, onCancel, onUnsavedChange }: DatabaseSourceWizardProps) {
  const [step, setStep] = useState<Step>('connection');
  const [connection, setConnection] = useState<SqlConnection | null>(null);
  const [entries, setEntries] = useState<TableEntry[]>([]);
  const ticked = entries.some((e) => e.selected);
  useEffect(() => onUnsavedChange?.(ticked), [ticked, onUnsavedChange]);
  useEffect(() => () => onUnsavedChange?.(false), [onUnsavedChange]);
  const [pending, setPending] = useState<DatabaseSource[]>([]);
  const [confirm, setConfirm] = useState<SqlConnection | null>(null);

  useEffect(() => {
    if (connection) setPending((p) => pendingSources(connection, entries, p, new Date()));
  }, [entries, connection]);

  // A deleted connection takes the tables ticked in it along.
  const forget = () => {
    setConnection(null);
    setEntries([]);
    setPending([]);
  };
  const choose = (c: SqlConnection) => {
    if (connection && connection.id !== c.id && entries.length) setConfirm(c);
    else setConnection(c);
  };
  const done = useMemo(
    () => ({ connection: connection !== null, tables: entries.some((e) => e.selected), configure: false }),
    [connection, entries],
  );

  return (
    <Box>
      <StepIndicator step={step} done={done} onStep={setStep} />
      {step === 'connection' && <ConnectionPicker chosen={connection} onChoose={choose} onForget={forget} />}
      {step === 'tables' && connection && (
        <TableSelector connection={connection} entries={entries} setEntries={setEntries} />
      )}
      {step === 'configure' && connection && (
        <ConfigureStep connection={connection} entries={entries} pending={pending} setPending={setPending} />
      )}
      <Stack direction="row" sx={{ justifyContent: 'space-between', mt: 3 }}>
        {step === 'connection' ? (
          <Button onClick={onCancel}>Cancel</Button>
        ) : (
          <Button onClick={() => setStep(step === 'configure' ? 'tables' : 'connection')}>Back</Button>
        )}
        {step === 'connection' && (
          <Button
            variant="contained"
            disabled={!connection}
            onClick={() => setStep('tables')}
            data-testid="wizard-next"
          >
            Next: Select Tables
          </Button>
        )}
        {step === 'tables' && (
          <Button
            variant="contained"
            disabled={!done.tables}
            onClick={() => setStep('configure')}
            data-testid="wizard-next"
          >
            Next: Configure ({entries.filter((e) => e.selected).length} selected)
          </Button>
        )}
        {step === 'configure' && <CreateButton pending={pending} onComplete={onComplete} />}
      </Stack>
      <ConfirmDialog
        open={confirm !== null}
        title="Change connection"
        message="Changing the connection will clear your table selections. Continue?"
        confirmLabel="Continue"
        onCancel={() => setConfirm(null)}
        onConfirm={() => {
          setEntries([]);
          setPending([]);
          setConnection(confirm);
          setConfirm(null);
        }}
      />
    </Box>
  );
}

// Creates the configured sources; not while one of them has no name.
function CreateButton({
  pending,
  onComplete,
}: {
  pending: DatabaseSource[];
  onComplete: DatabaseSourceWizardProps['onComplete'];
}) {
  const [creating, setCreating] = useState(false);
  const n = pending.length;
  const blankName = pending.some((p) => !p.name.trim());
  return (
    <BusyButton
      variant="contained"
      busy={creating}
      busyLabel="Creating..."
      disabled={n === 0 || blankName}
      data-testid="wizard-create"
      onClick={async () => {
        setCreating(true);
        try {
          await onComplete(pending);
        } finally {
          setCreating(false);
        }
      }}
    >
      {`Create ${n} Data Source${n === 1 ? '' : 's'}`}
    </BusyButton>
  );
}
