// The buttons above a source's preview.

import { Button, Stack } from '@mui/material';
import { BusyButton } from '../../../components/BusyButton';

export interface PreviewActionsProps {
  loading: boolean;
  disabled: boolean;
  onPreview: () => void;
  // While the preview runs, it can be stopped (when given).
  onStop?: () => void;
  // While the rows are being counted, the count can be stopped.
  counting?: boolean;
  onCancelCount?: () => void;
  // A shown preview can be hidden (when given).
  onHide?: () => void;
}

// The buttons above a source's preview: stop the preview or the row count, hide the preview,
// preview the data.
export function PreviewActions(p: PreviewActionsProps) {
  return (
    <Stack direction="row" spacing={1}>
      {p.loading && p.onStop && (
        <Button color="warning" variant="outlined" onClick={p.onStop} data-testid="stop-preview">
          Stop
        </Button>
      )}
      {p.counting && (
        <Button color="warning" onClick={p.onCancelCount} data-testid="cancel-count">
          Cancel count
        </Button>
      )}
      {p.onHide && (
        <Button onClick={p.onHide} data-testid="hide-preview">
          Hide Preview
        </Button>
      )}
      <BusyButton
        variant="contained"
        busy={p.loading}
        busyLabel="Loading..."
        disabled={p.disabled}
        onClick={p.onPreview}
        data-testid="preview-data"
      >
        Preview Data
      </BusyButton>
    </Stack>
  );
}
