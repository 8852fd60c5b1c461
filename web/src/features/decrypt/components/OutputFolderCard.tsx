// The decrypt page's output folder: the one chosen (each input file's own when none is) and the
// button that browses for it.

import { Button, Stack, TextField, Typography } from '@mui/material';
import { DecryptCard } from './DecryptCard';

export function OutputFolderCard({ folder, busy, onBrowse }: { folder: string; busy: boolean; onBrowse: () => void }) {
  return (
    <DecryptCard title="Output Folder (optional - defaults to each file's folder)">
      <Stack spacing={0.75}>
        <Stack direction="row" spacing={1}>
          <TextField
            size="small"
            fullWidth
            value={folder}
            placeholder="Same as each input file's location"
            slotProps={{ htmlInput: { readOnly: true, 'aria-label': 'Output folder' } }}
          />
          <Button variant="outlined" onClick={onBrowse} disabled={busy}>
            Browse
          </Button>
        </Stack>
        <Typography variant="caption" color="text.secondary">
          Output will be saved in a &quot;decrypted&quot; subfolder
        </Typography>
      </Stack>
    </DecryptCard>
  );
}
