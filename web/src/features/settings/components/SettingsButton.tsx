// The header's settings entry. The settings dialog has not landed in this build yet, so the
// button says so instead of opening it.

import SettingsOutlined from '@mui/icons-material/SettingsOutlined';
import { Button, Tooltip } from '@mui/material';

export function SettingsButton() {
  return (
    <Tooltip title="Settings are not available in this build yet">
      <span>
        <Button size="small" color="secondary" startIcon={<SettingsOutlined />} disabled>
          Settings
        </Button>
      </span>
    </Tooltip>
  );
}
