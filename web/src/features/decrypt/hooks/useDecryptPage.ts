// The decrypt page's state and steps: the chosen files and output folder, the data set and
// password, the CSV options, the columns read from the files' headers, the run with its progress
// and result, and the page's one error or success message (each logged as it is shown). It
// answers one view model per card of the page.

import { useState } from 'react';
import { openFilesDialog, selectFolderDialog } from '../../../lib/platform/dialogs';
import { useShellEvent } from '../../../lib/platform/useShellEvent';
import { messageOf } from '../../../lib/errors';
import { ROUTES } from '../../../lib/router/routes';
import { useSpaRouter } from '../../../lib/router/SpaRouter';
import { useDataSetStore } from '../../../lib/stores/useDataSetStore';
import { forceSignOutAndLeave, getIdToken } from '../../../lib/session/session';
import { useAuth } from '../../../lib/session/AuthProvider';
import { plural } from '../../../lib/text/plural';
import { onDecryptProgress, type DecryptProgress } from '../api/decryptCommands';
import { readFileHeaders } from '../api/fileHeaders';
import { decryptFiles } from '../api/decryptRun';
import {
  decryptButtonText,
  decryptOutcomeText,
  decryptRefusal,
  headerReadText,
  offeredDataSets,
  type ColumnChoice,
  type DecryptBatchResult,
} from '../utils/decrypt';
import { useDecryptMessages } from './useDecryptMessages';

const DECRYPT_LOGS = {
  ok: 'Decrypt progress listener setup successfully',
  failed: 'Failed to setup progress listener:',
};

export function useDecryptPage() {
  const { navigate } = useSpaRouter();
  const { selectedClient } = useAuth();
  const { allDataSets } = useDataSetStore();
  const offered = offeredDataSets(allDataSets, selectedClient);
  const [dataSetId, setDataSetId] = useState('');
  const [password, setPassword] = useState('');
  const [decrypting, setDecrypting] = useState(false);
  const [progress, setProgress] = useState<DecryptProgress | null>(null);
  const [result, setResult] = useState<DecryptBatchResult | null>(null);
  // The columns the result's decryption was asked for.
  const [decryptedColumns, setDecryptedColumns] = useState<string[]>([]);
  const said = useDecryptMessages();
  const { error, success, setError, setSuccess, clearError, clearSuccess } = said;
  const { files, folder, chooseFiles, removeFile, chooseFolder } = useDecryptInputs(said, (withProgress) => {
    read.setColumns([]);
    setResult(null);
    if (withProgress) setProgress(null);
  });
  const read = useHeaderReading(files, said);
  const { delimiter, hasHeaders, columns, reading } = read;
  const busy = reading || decrypting;

  useShellEvent(onDecryptProgress, setProgress, DECRYPT_LOGS, 100);

  async function decrypt() {
    const chosenColumns = columns.filter((c) => c.selected).map((c) => c.name);
    const dataSet = allDataSets.find((d) => d.id === dataSetId);
    const refusal = decryptRefusal(files, dataSetId, dataSet, chosenColumns);
    if (refusal || !dataSet?.encryptedDataKey) return setError(refusal ?? 'Selected dataset not found');
    setDecrypting(true);
    clearError();
    clearSuccess();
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
      const outcome = decryptOutcomeText(answer);
      if (outcome.failed) setError(outcome.message, outcome.details);
      else setSuccess(outcome.message);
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
    messages: { error, success, onDismissError: clearError, onDismissSuccess: clearSuccess },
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
    csvOptions: { delimiter, onDelimiter: read.setDelimiter, hasHeaders, onHasHeaders: read.setHasHeaders, busy },
    analysis: { disabled: busy || !files.length, reading, status: read.status, onAnalyze: () => void read.analyze() },
    // The columns read from the files' headers, once there are any.
    columns:
      columns.length > 0 ? { columns, fileCount: files.length, disabled: busy, onChange: read.setColumns } : null,
    start: {
      disabled: decrypting || !selectedCount || !dataSetId,
      label: decryptButtonText(decrypting, selectedCount, files.length),
      onStart: () => void decrypt(),
    },
    progress: progress && { progress, result },
    result: result && { result, folder, columns: decryptedColumns },
  };
}

// The files to decrypt and the folder to write into, each chosen with the platform's dialog. A new
// choice of files drops what was read from the old ones (`onChanged(true)` also drops the progress).
function useDecryptInputs(said: ReturnType<typeof useDecryptMessages>, onChanged: (withProgress: boolean) => void) {
  const { setError, setSuccess, clearError, clearSuccess } = said;
  const [files, setFiles] = useState<string[]>([]);
  const [folder, setFolder] = useState('');

  async function chooseFiles() {
    clearError();
    clearSuccess();
    try {
      const chosen = await openFilesDialog();
      if (chosen.length) {
        setFiles(chosen);
        onChanged(true);
        setSuccess(`${chosen.length} ${plural(chosen.length, 'file', 'files')} selected`);
      }
    } catch (e) {
      setError('Error selecting files', messageOf(e));
    }
  }

  function removeFile(path: string) {
    setFiles(files.filter((x) => x !== path));
    onChanged(false);
  }

  async function chooseFolder() {
    clearError();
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

  return { files, folder, chooseFiles, removeFile, chooseFolder };
}

// The CSV options and the columns read from the chosen files' headers, with the reading's status.
function useHeaderReading(files: string[], said: ReturnType<typeof useDecryptMessages>) {
  const { setError, setSuccess } = said;
  const [delimiter, setDelimiter] = useState(',');
  const [hasHeaders, setHasHeaders] = useState(true);
  const [columns, setColumns] = useState<ColumnChoice[]>([]);
  const [reading, setReading] = useState(false);
  const [readStatus, setReadStatus] = useState('');

  async function analyze() {
    if (!files.length) return setError('Please select at least one CSV file first');
    setReading(true);
    try {
      const { names, problems } = await readFileHeaders(files, delimiter, hasHeaders, setReadStatus);
      if (names.length) setColumns(names.map((name) => ({ name, selected: false })));
      const found = headerReadText(names, problems, files.length);
      if (found.failed) setError(found.message, found.details);
      else setSuccess(found.message);
    } catch (e) {
      setError('Error analyzing files', messageOf(e));
    } finally {
      setReading(false);
      setReadStatus('');
    }
  }

  return {
    delimiter,
    setDelimiter,
    hasHeaders,
    setHasHeaders,
    columns,
    setColumns,
    reading,
    status: readStatus,
    analyze,
  };
}
