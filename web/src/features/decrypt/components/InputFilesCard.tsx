// The decrypt page's input files: the count chosen, the button that browses for them, and the
// chosen files, each with its button to remove it.

import { Button, Stack, TextField } from '@mui/material';
import { plural } from '../../../lib/text/plural';
import { ChosenFiles } from './ChosenFiles';
import { DecryptCard } from './DecryptCard';

export function InputFilesCard({
  files,
  busy,
  onBrowse,
  onRemove,
}: {
  files: string[];
  busy: boolean;
  onBrowse: () => void;
  onRemove: (path: string) => void;
}) {
  const filesText = files.length ? `${files.length} ${plural(files.length, 'file', 'files')} selected` : '';
  return (
    <DecryptCard title="Input CSV Files">
      <Stack spacing={1}>
        <Stack direction="row" spacing={1}>
          <TextField
            size="small"
            fullWidth
            value={filesText}
            placeholder="No files selected"
            slotProps={{ htmlInput: { readOnly: true, 'aria-label': 'Input CSV Files' } }}
          />
          <Button variant="outlined" onClick={onBrowse} disabled={busy} data-testid="decrypt-browse-files">
            Browse
          </Button>
        </Stack>
        {files.length > 0 && <ChosenFiles files={files} disabled={busy} onRemove={onRemove} />}
      </Stack>
    </DecryptCard>
  );
}
