// The "Shared templates" tab: the team folder where templates are saved and loaded, chosen with the
// folder dialog or cleared.

import { Button, Stack, Tooltip, Typography } from '@mui/material';
import { PanelHeading } from './PanelHeading';
import { useTemplateFolder } from '../hooks/useTemplateFolder';

export function TemplatesPanel({ onFolderChange }: { onFolderChange?: (folder: string | null) => void }) {
  const { change, choose, folder } = useTemplateFolder(onFolderChange);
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
              sx={{
                flex: 1,
                minWidth: 0,
                overflow: 'hidden',
                textOverflow: 'ellipsis',
                whiteSpace: 'nowrap',
                fontFamily: 'monospace',
              }}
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
