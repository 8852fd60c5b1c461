// The decrypt page's state and steps: the chosen files and output folder, the data set and
// password, the CSV options, the columns read from the files' headers, the run with its progress
// and result, and the page's one error or success message (each logged as it is shown). It
// answers one view model per card of the page.

import { useState } from 'react';
import { openFilesDialog, selectFolderDialog } from '../../../lib/platform/dialogs';
import { useShellEvent } from '../../../lib/platform/useShellEvent';
import { messageOf } from '../../../lib/errors';
import { logger } from '../../../lib/telemetry/logger';
import { ROUTES } from '../../../lib/router/routes';
import { useSpaRouter } from '../../../lib/router/SpaRouter';
import { useDataSetStore } from '../../../lib/stores/useDataSetStore';
import { forceSignOutAndLeave, getIdToken } from '../../../lib/session/session';
import { useAuth } from '../../../lib/session/AuthProvider';
import { formatCount } from '../../../lib/text/numbers';
import { plural } from '../../../lib/text/plural';
import { onDecryptProgress, type DecryptProgress } from '../api/decryptCommands';
import { readFileHeaders } from '../api/fileHeaders';
import { decryptFiles } from '../api/decryptRun';
import { decryptButtonText, offeredDataSets, type ColumnChoice, type DecryptBatchResult } from '../utils/decrypt';

const DECRYPT_LOGS = {
  ok: 'Decrypt progress listener setup successfully',
  failed: 'Failed to setup progress listener:',
};

export interface DecryptMessage {
  message: string;
  details?: string;
}

export function useDecryptPage() {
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
  const [progress, setProgress] = useState<DecryptProgress | null>(null);
  const [result, setResult] = useState<DecryptBatchResult | null>(null);
  // The columns the result's decryption was asked for.
  const [decryptedColumns, setDecryptedColumns] = useState<string[]>([]);
  const [error, setErrorState] = useState<DecryptMessage | null>(null);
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
    } catch (e) {
      setError('Error selecting files', messageOf(e));
    }
  }

  function removeFile(path: string) {
    setFiles(files.filter((x) => x !== path));
    setColumns([]);
    setResult(null);
  }

  async function chooseFolder() {
    setErrorState(null);
    try {
      const chosen = await selectFolderDialog();
      if (chosen) {
        setFolder(chosen);
        setSuccess('Output folder selected');
      }
    } catch (e) {
      setError('Error selecting output folder', messageOf(e));
    }
  }

  async function analyze() {
    if (!files.length) return setError('Please select at least one CSV file first');
    setReading(true);
    try {
      const { names, problems } = await readFileHeaders(files, delimiter, hasHeaders, setReadStatus);
      if (!names.length)
        setError(
          'No columns found',
          problems.length ? problems.join('; ') : 'None of the selected files could be read.',
        );
      else {
        setColumns(names.map((name) => ({ name, selected: false })));
        if (problems.length)
          setError(
            `Read ${names.length} unique columns, but ${problems.length} file(s) could not be analyzed`,
            problems.join('; '),
          );
        else
          setSuccess(
            `Found ${names.length} unique columns across ${files.length} ${plural(files.length, 'file', 'files')}`,
          );
      }
    } catch (e) {
      setError('Error analyzing files', messageOf(e));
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
    if (!dataSet.encryptedDataKey)
      return setError(
        'This dataset does not have an encryption key. It may not have been used for encrypted exports yet.',
      );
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
        {
          files,
          folder,
          delimiter,
          hasHeaders,
          columns: chosenColumns,
          idToken,
          clientId: selectedClient,
          encryptedDataKey: dataSet.encryptedDataKey,
          dataSet,
        },
        password,
      );
      setResult(answer);
      setDecryptedColumns(chosenColumns);
      if (answer.success)
        setSuccess(
          `Decrypted ${formatCount(answer.total_rows_processed)} rows across ${answer.total_files} ${plural(answer.total_files, 'file', 'files')}`,
        );
      else
        setError('Some files failed to decrypt', `${answer.succeeded_files} of ${answer.total_files} files succeeded`);
    } catch (e) {
      setError('Error during decryption', messageOf(e));
    } finally {
      setDecrypting(false);
    }
  }

  const signOut = () => void forceSignOutAndLeave(() => navigate(ROUTES.login));

  const selectedCount = columns.filter((c) => c.selected).length;
  return {
    signOut,
    messages: {
      error,
      success,
      onDismissError: () => setErrorState(null),
      onDismissSuccess: () => setSuccessState(null),
    },
    inputFiles: { files, busy, onBrowse: () => void chooseFiles(), onRemove: removeFile },
    outputFolder: { folder, busy, onBrowse: () => void chooseFolder() },
    settings: {
      offered,
      selectedClient,
      dataSetId,
      onDataSet: setDataSetId,
      password,
      onPassword: setPassword,
      busy,
    },
    csvOptions: { delimiter, onDelimiter: setDelimiter, hasHeaders, onHasHeaders: setHasHeaders, busy },
    analysis: { disabled: busy || !files.length, reading, status: readStatus, onAnalyze: () => void analyze() },
    // The columns read from the files' headers, once there are any.
    columns: columns.length > 0 ? { columns, fileCount: files.length, disabled: busy, onChange: setColumns } : null,
    start: {
      disabled: decrypting || !selectedCount || !dataSetId,
      label: decryptButtonText(decrypting, selectedCount, files.length),
      onStart: () => void decrypt(),
    },
    progress: progress && { progress, result },
    result: result && { result, folder, columns: decryptedColumns },
  };
}
