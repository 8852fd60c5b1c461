// The button row at the foot of an account form: a way back on the left, the form's submit
// button on the right.

import { Button, Stack } from '@mui/material';
import { BusyButton } from '../../../components/BusyButton';

interface FormActionsProps {
  back: string;
  onBack: () => void;
  submit: string;
  busy: boolean;
  busyLabel: string;
  disabled: boolean;
  testId: string;
}

export function FormActions({ back, onBack, submit, busy, busyLabel, disabled, testId }: FormActionsProps) {
  return (
    <Stack direction="row" spacing={1.5}>
      <Button variant="outlined" size="large" onClick={onBack} sx={{ flex: 1 }}>
        {back}
      </Button>
      <BusyButton
        type="submit"
        variant="contained"
        size="large"
        busy={busy}
        busyLabel={busyLabel}
        disabled={disabled}
        sx={{ flex: 2 }}
        data-testid={testId}
      >
        {submit}
      </BusyButton>
    </Stack>
  );
}
