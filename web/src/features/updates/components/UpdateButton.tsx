// The home page header's button that reopens the update prompt while a newer version is known.

import SystemUpdateAlt from '@mui/icons-material/SystemUpdateAlt';
import { Button, Tooltip } from '@mui/material';
import { useUpdates } from '../hooks/UpdateProvider';
import { updateButtonText } from '../utils/updateText';

export function UpdateButton() {
  const { hasUpdate, version, managed, refused, retryLater, waiting, openPrompt } = useUpdates();
  if (!hasUpdate || !version) return null;
  const { label, tooltip } = updateButtonText(version, managed, refused !== null, waiting, retryLater);
  return (
    <Tooltip title={tooltip}>
      <Button
        size="small"
        color={refused ? 'warning' : 'success'}
        variant="outlined"
        startIcon={<SystemUpdateAlt />}
        onClick={openPrompt}
      >
        {label}
      </Button>
    </Tooltip>
  );
}
