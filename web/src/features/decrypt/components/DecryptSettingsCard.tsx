// The decrypt page's settings: the data set the files were exported from (those of the current
// client, one without a data key offered but disabled) and the password used on export.

import { MenuItem, Stack, TextField } from '@mui/material';
import type { DataSet } from '../../../lib/model/records';
import { formatDateTime } from '../../../lib/model/dateDisplay';
import { DecryptCard } from './DecryptCard';

interface Props {
  offered: DataSet[];
  selectedClient: string | null;
  dataSetId: string;
  onDataSet: (id: string) => void;
  password: string;
  onPassword: (password: string) => void;
  busy: boolean;
}

export function DecryptSettingsCard({
  offered,
  selectedClient,
  dataSetId,
  onDataSet,
  password,
  onPassword,
  busy,
}: Props) {
  return (
    <DecryptCard title="Decryption Settings">
      <Stack spacing={2}>
        <TextField
          select
          size="small"
          label="Source Dataset *"
          value={dataSetId}
          disabled={busy}
          onChange={(e) => onDataSet(e.target.value)}
          data-testid="decrypt-dataset"
          slotProps={{ select: { displayEmpty: true }, inputLabel: { shrink: true } }}
          helperText={
            offered.length
              ? `Showing datasets for the current client${selectedClient ? ` (${selectedClient})` : ''} only — pick the exact dataset these files were exported from. A key from a different client or dataset will fail to decrypt.`
              : 'No datasets found for this client. If the files were exported under a different client, switch to that client first.'
          }
        >
          <MenuItem value="">Select the dataset these files were exported from...</MenuItem>
          {offered.map((d) => (
            <MenuItem key={d.id} value={d.id} disabled={!d.encryptedDataKey}>
              {d.name} · {d.createdAt instanceof Date ? formatDateTime(d.createdAt) : ''}
              {d.encryptedDataKey ? '' : ' — no encryption key'}
            </MenuItem>
          ))}
        </TextField>
        <TextField
          size="small"
          type="password"
          label="Password (if used during encryption)"
          placeholder="Leave blank if no password was used"
          value={password}
          disabled={busy}
          onChange={(e) => onPassword(e.target.value)}
          autoComplete="off"
          slotProps={{ inputLabel: { shrink: true }, htmlInput: { 'data-testid': 'decrypt-password' } }}
        />
      </Stack>
    </DecryptCard>
  );
}
