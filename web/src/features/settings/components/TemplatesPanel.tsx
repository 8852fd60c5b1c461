// The "Shared templates" tab. Shared templates have not landed in this build yet; the panel says
// so and leaves the folder unchanged.

import { Typography } from '@mui/material';
import { PanelHeading } from './PanelParts';

export function TemplatesPanel(_props: { onFolderChange?: (folder: string | null) => void }) {
  return (
    <>
      <PanelHeading title="Shared templates" />
      <Typography variant="body2" color="text.secondary">
        Shared templates are not available in this build yet.
      </Typography>
    </>
  );
}
