// "CSV Decryption": pick exported CSV files, the data set they came from and the password used,
// read their headers, choose columns and decrypt them with the data set's current and former
// data keys; files that fail with a password are tried once more with the legacy password key.

import { Alert, AlertTitle, Button, Checkbox, FormControlLabel, MenuItem, Stack, TextField, Typography } from '@mui/material';
import { useState } from 'react';
import { BackHomeButton } from '../../../components/BackHomeButton';
import { PageFrame } from '../../../components/PageFrame';
import { openFilesDialog, selectFolderDialog } from '../../../lib/platform/dialogs';
import { useShellEvent } from '../../../lib/platform/useShellEvent';
import { onDecryptProgress, type DecryptProgress } from '../api/decryptCommands';
import { logger } from '../../../lib/telemetry/logger';
import { ROUTES } from '../../../lib/router/routes';
import { useSpaRouter } from '../../../lib/router/SpaRouter';
import { useDataSetStore } from '../../../lib/stores/useDataSetStore';
import { forceSignOutAndLeave, getIdToken } from '../../../lib/session/session';
import { useAuth } from '../../../lib/session/AuthProvider';
import { formatDateTime } from '../../../lib/model/dateDisplay';
import { formatCount } from '../../../lib/text/numbers';
import { plural } from '../../../lib/text/plural';
import { offeredDataSets, type DecryptBatchResult } from '../utils/decrypt';
import { readFileHeaders } from '../api/fileHeaders';
import { decryptFiles } from '../api/decryptRun';
import { ChosenFiles } from './ChosenFiles';
import { ColumnPicker, type ColumnChoice } from './ColumnPicker';
import { DecryptCard } from './DecryptCard';
import { DecryptProgressCard } from './DecryptProgressCard';
import { DecryptResultCard } from './DecryptResultCard';

type Progress = DecryptProgress;

const DELIMITERS = [
  { label: 'Comma (,)', value: ',' },
  { label: 'Semicolon (;)', value: ';' },
  { label: 'Tab (\\t)', value: '\t' },
  { label: 'Pipe (|)', value: '|' },
];

const DECRYPT_LOGS = { ok: 'Decrypt progress listener setup successfully', failed: 'Failed to setup progress listener:' };

export function DecryptPage() {
  const { navigate } = useSpaRouter();
  const { selectedClient } = useAuth();
  const { allDataSets } = useDataSetStore();
  const offered = offeredDataSets(allDataSets, selectedClient);
  const [files, setFiles] = useState<string[]>([]);
  const [folder, setFolder] = useState('');
  const [dataSetId, setDataSetId] = useState('');
  const [password, setPassword] = useState('');
  const [delimiter, setDelimiter] = useState(',');
  const [hasHeaders, setHasHeaders] = useState(true);
  const [columns, setColumns] = useState<ColumnChoice[]>([]);
  const [reading, setReading] = useState(false);
  const [readStatus, setReadStatus] = useState('');
  const [decrypting, setDecrypting] = useState(false);
  const [progress, setProgress] = useState<Progress | null>(null);
  const [result, setResult] = useState<DecryptBatchResult | null>(null);
  const [error, setErrorState] = useState<{ message: string; details?: string } | null>(null);
  const [success, setSuccessState] = useState<string | null>(null);
  const busy = reading || decrypting;

  const setError = (message: string, details?: string) => {
    logger.error(message, details ?? '');
    setSuccessState(null);
    setErrorState({ message, details });
  };
  const setSuccess = (message: string) => {
    logger.info(message);
    setErrorState(null);
    setSuccessState(message);
  };

  useShellEvent(onDecryptProgress, setProgress, DECRYPT_LOGS, 100);

  async function chooseFiles() {
    setErrorState(null);
    setSuccessState(null);
    try {
      const chosen = await openFilesDialog();
      if (chosen.length) {
        setFiles(chosen);
        setColumns([]);
        setResult(null);
        setProgress(null);
        setSuccess(`${chosen.length} ${plural(chosen.length, 'file', 'files')} selected`);
      }
    } catch {
      setError('Error selecting files');
    }
  }

  async function chooseFolder() {
    setErrorState(null);
    try {
      const chosen = await selectFolderDialog();
      if (chosen) {
        setFolder(chosen);
        setSuccess('Output folder selected');
      }
    } catch {
      setError('Error selecting output folder');
    }
  }

  async function analyze() {
    if (!files.length) return setError('Please select at least one CSV file first');
    setReading(true);
    try {
      const { names, problems } = await readFileHeaders(files, delimiter, hasHeaders, setReadStatus);
      if (!names.length) setError('No columns found', problems.length ? problems.join('; ') : 'None of the selected files could be read.');
      else {
        setColumns(names.map((name) => ({ name, selected: false })));
        if (problems.length) setError(`Read ${names.length} unique columns, but ${problems.length} file(s) could not be analyzed`, problems.join('; '));
        else setSuccess(`Found ${names.length} unique columns across ${files.length} ${plural(files.length, 'file', 'files')}`);
      }
    } catch {
      setError('Error analyzing files');
    } finally {
      setReading(false);
      setReadStatus('');
    }
  }

  async function decrypt() {
    const chosenColumns = columns.filter((c) => c.selected).map((c) => c.name);
    if (!files.length) return setError('Please select at least one input file');
    if (!dataSetId) return setError('Please select the dataset these files were exported from');
    const dataSet = allDataSets.find((d) => d.id === dataSetId);
    if (!dataSet) return setError('Selected dataset not found');
    if (!dataSet.encryptedDataKey) return setError('This dataset does not have an encryption key. It may not have been used for encrypted exports yet.');
    if (!chosenColumns.length) return setError('Please select at least one column to decrypt');
    setDecrypting(true);
    setErrorState(null);
    setSuccessState(null);
    setResult(null);
    setProgress(null);
    try {
      const idToken = await getIdToken();
      if (!idToken) return setError('Failed to get authentication token. Please ensure you are logged in.');
      const answer = await decryptFiles(
        { files, folder, delimiter, hasHeaders, columns: chosenColumns, idToken, clientId: selectedClient, encryptedDataKey: dataSet.encryptedDataKey, dataSet },
        password,
      );
      setResult(answer);
      if (answer.success)
        setSuccess(`Decrypted ${formatCount(answer.total_rows_processed)} rows across ${answer.total_files} ${plural(answer.total_files, 'file', 'files')}`);
      else setError('Some files failed to decrypt', `${answer.succeeded_files} of ${answer.total_files} files succeeded`);
    } catch (e) {
      setError('Error during decryption', e instanceof Error ? e.message : String(e));
    } finally {
      setDecrypting(false);
    }
  }

  const selectedCount = columns.filter((c) => c.selected).length;
  const filesText = files.length ? `${files.length} ${plural(files.length, 'file', 'files')} selected` : '';
  return (
    <PageFrame
      title="CSV Decryption"
      pageTitle="Decrypt files"
      titleIsHeading
      maxWidth="md"
      leading={<BackHomeButton />}
      actions={<Button variant="outlined" onClick={() => void forceSignOutAndLeave(() => navigate(ROUTES.login))}>Sign Out</Button>}
    >
      <Stack spacing={2.5}>
        {error && (
          <Alert severity="error" onClose={() => setErrorState(null)} slotProps={{ closeButton: { 'aria-label': 'Dismiss error' } }} data-testid="decrypt-error">
            <AlertTitle>{error.message}</AlertTitle>
            {error.details}
          </Alert>
        )}
        {success && (
          <Alert severity="success" onClose={() => setSuccessState(null)} slotProps={{ closeButton: { 'aria-label': 'Dismiss success message' } }} data-testid="decrypt-success">
            {success}
          </Alert>
        )}

        <DecryptCard title="Input CSV Files">
          <Stack spacing={1}>
            <Stack direction="row" spacing={1}>
              <TextField size="small" fullWidth value={filesText} placeholder="No files selected" slotProps={{ htmlInput: { readOnly: true, 'aria-label': 'Input CSV Files' } }} />
              <Button variant="outlined" onClick={() => void chooseFiles()} disabled={busy} data-testid="decrypt-browse-files">Browse</Button>
            </Stack>
            {files.length > 0 && (
              <ChosenFiles
                files={files}
                disabled={busy}
                onRemove={(f) => {
                  setFiles(files.filter((x) => x !== f));
                  setColumns([]);
                  setResult(null);
                }}
              />
            )}
          </Stack>
        </DecryptCard>

        <DecryptCard title="Output Folder (optional - defaults to each file's folder)">
          <Stack spacing={0.75}>
            <Stack direction="row" spacing={1}>
              <TextField size="small" fullWidth value={folder} placeholder="Same as each input file's location" slotProps={{ htmlInput: { readOnly: true, 'aria-label': 'Output folder' } }} />
              <Button variant="outlined" onClick={() => void chooseFolder()} disabled={busy}>Browse</Button>
            </Stack>
            <Typography variant="caption" color="text.secondary">Output will be saved in a &quot;decrypted&quot; subfolder</Typography>
          </Stack>
        </DecryptCard>

        <DecryptCard title="Decryption Settings">
          <Stack spacing={2}>
            <TextField
              select
              size="small"
              label="Source Dataset *"
              value={dataSetId}
              disabled={busy}
              onChange={(e) => setDataSetId(e.target.value)}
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
              onChange={(e) => setPassword(e.target.value)}
              autoComplete="off"
              slotProps={{ inputLabel: { shrink: true }, htmlInput: { 'data-testid': 'decrypt-password' } }}
            />
          </Stack>
        </DecryptCard>

        <DecryptCard title="CSV Options">
          <Stack direction={{ xs: 'column', sm: 'row' }} spacing={2} sx={{ alignItems: { sm: 'center' } }}>
            <TextField select size="small" label="Delimiter" value={delimiter} disabled={busy} onChange={(e) => setDelimiter(e.target.value)} sx={{ minWidth: 200 }}>
              {DELIMITERS.map((d) => <MenuItem key={d.label} value={d.value}>{d.label}</MenuItem>)}
            </TextField>
            <FormControlLabel control={<Checkbox checked={hasHeaders} disabled={busy} onChange={(e) => setHasHeaders(e.target.checked)} />} label="Files have headers" />
          </Stack>
        </DecryptCard>

        <Stack direction="row" spacing={2} sx={{ alignItems: 'center' }}>
          <Button variant="outlined" onClick={() => void analyze()} disabled={busy || !files.length} data-testid="decrypt-analyze">
            {reading ? 'Analyzing...' : 'Analyze Files'}
          </Button>
          {readStatus && <Typography variant="body2" color="text.secondary">{readStatus}</Typography>}
        </Stack>

        {columns.length > 0 && <ColumnPicker columns={columns} fileCount={files.length} disabled={busy} onChange={setColumns} />}

        <Button variant="contained" size="large" disabled={decrypting || !selectedCount || !dataSetId} onClick={() => void decrypt()} data-testid="decrypt-start">
          {decrypting ? 'Decrypting...' : `Decrypt ${selectedCount} ${plural(selectedCount, 'Column', 'Columns')} in ${files.length} ${plural(files.length, 'File', 'Files')}`}
        </Button>

        {progress && <DecryptProgressCard progress={progress} result={result} />}

        {result && <DecryptResultCard result={result} folder={folder} />}
      </Stack>
    </PageFrame>
  );
}
