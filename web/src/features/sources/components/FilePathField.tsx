// The path of a source's file, typed or chosen with Browse.

import { Button, Stack, TextField } from '@mui/material';

export function FilePathField({
  filePath,
  onFilePath,
  onBrowse,
}: {
  filePath: string;
  onFilePath: (path: string) => void;
  onBrowse: () => void;
}) {
  return (
    <Stack direction="row" spacing={1}>
      <TextField
        label="File Path *"
        value={filePath}
        onChange={(e) => onFilePath(e.target.value)}
        fullWidth
        slotProps={{ htmlInput: { 'data-testid': 'file-path' } }}
      />
      <Button variant="outlined" onClick={onBrowse} sx={{ flexShrink: 0 }}>
        Browse
      </Button>
    </Stack>
  );
}
