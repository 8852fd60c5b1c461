// Saved states of paused or interrupted uploads, each with Resume and Discard.

import { Button, List, ListItem, ListItemText, Stack } from '@mui/material';
import { fileNameOf } from '../../../lib/model/exportNaming';
import type { BackendUploadState } from '../utils/pendingUploads';
import { formatBytes } from '../utils/uploadText';

export function PendingUploadList({
  states,
  disabled,
  onResume,
  onDiscard,
}: {
  states: BackendUploadState[];
  disabled?: boolean;
  onResume: (s: BackendUploadState) => void;
  onDiscard: (id: string) => void;
}) {
  return (
    <List dense disablePadding data-testid="pending-uploads">
      {states.map((s) => (
        <ListItem
          key={s.upload_id}
          divider
          secondaryAction={
            <Stack direction="row" spacing={1}>
              <Button size="small" variant="contained" disabled={disabled} onClick={() => onResume(s)}>
                Resume
              </Button>
              <Button size="small" variant="outlined" disabled={disabled} onClick={() => onDiscard(s.upload_id)}>
                Discard
              </Button>
            </Stack>
          }
          sx={{ pr: 22 }}
        >
          <ListItemText
            primary={fileNameOf(s.archive_path ?? '') || fileNameOf(s.object_key ?? '') || 'Unknown'}
            secondary={`${s.total_parts ?? 0} parts • ${formatBytes(Number(s.total_bytes ?? 0))}${s.dataset_name ? ` — ${s.dataset_name}` : ''}`}
            slotProps={{ primary: { sx: { overflowWrap: 'anywhere' } } }}
          />
        </ListItem>
      ))}
    </List>
  );
}
