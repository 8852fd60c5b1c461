// The decrypt page's chosen input files, each with its button to remove it.

import CloseIcon from '@mui/icons-material/Close';
import { IconButton, List, ListItem, ListItemText } from '@mui/material';
import { fileNameOf } from '../../../lib/model/exportNaming';

export function ChosenFiles({
  files,
  disabled,
  onRemove,
}: {
  files: string[];
  disabled: boolean;
  onRemove: (path: string) => void;
}) {
  return (
    <List dense disablePadding>
      {files.map((f) => (
        <ListItem
          key={f}
          divider
          secondaryAction={
            <IconButton size="small" aria-label={`Remove ${f}`} disabled={disabled} onClick={() => onRemove(f)}>
              <CloseIcon fontSize="small" />
            </IconButton>
          }
        >
          <ListItemText
            primary={fileNameOf(f)}
            secondary={f}
            slotProps={{ secondary: { sx: { overflowWrap: 'anywhere' } } }}
          />
        </ListItem>
      ))}
    </List>
  );
}
