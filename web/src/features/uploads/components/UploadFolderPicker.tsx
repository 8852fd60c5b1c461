// "Save under Data Set (optional)": the data set whose folder the backend files the archive under,
// and the folder that gives.

import { MenuItem, Stack, TextField, Typography } from '@mui/material';
import { formatFinancialYear } from '../../../lib/model/financialYear';
import type { DataSet } from '../../../lib/model/records';
import { folderText } from '../utils/uploadText';

export function UploadFolderPicker({
  dataSets,
  value,
  onChange,
  disabled,
}: {
  dataSets: DataSet[];
  value: string;
  onChange: (id: string) => void;
  disabled?: boolean;
}) {
  const sorted = [...dataSets].sort((a, b) => b.financialYear - a.financialYear || a.name.localeCompare(b.name));
  const chosen = sorted.find((d) => d.id === value) ?? null;
  return (
    <Stack spacing={0.75}>
      <TextField
        select
        size="small"
        label="Save under Data Set (optional)"
        value={chosen ? chosen.id : ''}
        onChange={(e) => onChange(e.target.value)}
        disabled={disabled}
        data-testid="upload-folder"
        slotProps={{ select: { displayEmpty: true }, inputLabel: { shrink: true } }}
      >
        <MenuItem value="">None - use today&apos;s date folder</MenuItem>
        {sorted.map((d) => (
          <MenuItem key={d.id} value={d.id}>
            {d.name} ({formatFinancialYear(d.financialYear)})
          </MenuItem>
        ))}
      </TextField>
      <Typography variant="caption" color="text.secondary">
        Folder: {folderText(chosen)}. A file with the same name already in this folder is replaced.
      </Typography>
    </Stack>
  );
}
