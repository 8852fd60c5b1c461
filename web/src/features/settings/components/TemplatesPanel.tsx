// The "Shared templates" tab: the team folder where templates are saved and loaded, chosen with the
// folder dialog or cleared.

import { Button, Stack, Tooltip, Typography } from '@mui/material';
import { useState } from 'react';
import { selectFolderDialog } from '../../../lib/platform/dialogs';
import { logger } from '../../../lib/telemetry/logger';
import { getTemplateFolder, setTemplateFolder } from '../../templates/utils/templates';
import { PanelHeading } from './PanelHeading';

export function TemplatesPanel({ onFolderChange }: { onFolderChange?: (folder: string | null) => void }) {
  const [folder, setFolder] = useState<string | null>(getTemplateFolder);

  function change(next: string | null) {
    setTemplateFolder(next);
    setFolder(next);
    onFolderChange?.(next);
  }

  async function choose() {
    try {
      const picked = await selectFolderDialog(folder ?? undefined);
      if (!picked) return;
      change(picked);
      logger.info('Shared template folder set');
    } catch (error) {
      logger.warn('Failed to pick shared template folder:', error);
    }
  }

  return (
    <>
      <PanelHeading title="Shared templates" />
      <Typography variant="h6" component="h4" sx={{ mb: 1 }}>
        Shared template folder
      </Typography>
      <Typography variant="body2" color="text.secondary" sx={{ mb: 2 }}>
        A local or network folder used to save and load mapping templates, so a team can share dataset and connection
        configuration. Passwords are never written to a template; usernames stay on each machine.
      </Typography>
      {folder ? (
        <Stack direction="row" spacing={1} sx={{ alignItems: 'center' }}>
          <Tooltip title={folder}>
            <Typography
              variant="body2"
              data-testid="template-folder"
              sx={{ flex: 1, minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap', fontFamily: 'monospace' }}
            >
              {folder}
            </Typography>
          </Tooltip>
          <Button variant="outlined" onClick={choose}>
            Change
          </Button>
          <Button variant="outlined" onClick={() => change(null)}>
            Clear
          </Button>
        </Stack>
      ) : (
        <Button variant="outlined" onClick={choose} data-testid="choose-template-folder">
          Choose folder…
        </Button>
      )}
    </>
  );
}
