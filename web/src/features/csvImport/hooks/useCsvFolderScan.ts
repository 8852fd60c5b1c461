// The CSV files to import: the folder chosen, its scan (reading a number of rows to guess the
// column types), and the files found, each with its delimiter as chosen and its details shown or
// not. It answers the view models of the page's folder step and files step.

import { useState } from 'react';
import type { PageMessages } from '../../../components/hooks/usePageMessages';
import { messageOf } from '../../../lib/errors';
import { selectFolderDialog } from '../../../lib/platform/dialogs';
import { scanCsvFolder } from '../api/importCommands';
import { listOpensAtStart, previewRowsOf, scanSummary, type CsvFileInfo } from '../utils/importForm';

// `onNewFolder` hears of a folder chosen, before its files are scanned.
export function useCsvFolderScan({ showError, showSuccess, clear }: PageMessages, onNewFolder: () => void) {
  const [folder, setFolder] = useState('');
  const [files, setFiles] = useState<CsvFileInfo[]>([]);
  const [scanning, setScanning] = useState(false);
  const [previewRows, setPreviewRows] = useState(100);
  const [overrides, setOverrides] = useState<Record<string, string>>({});
  const [shown, setShown] = useState<Record<number, boolean>>({});
  const [listOpen, setListOpen] = useState(true);

  async function selectFolder() {
    clear();
    try {
      const picked = await selectFolderDialog();
      if (!picked) return;
      setFolder(picked);
      setFiles([]);
      onNewFolder();
      showSuccess('Folder selected successfully');
    } catch (error) {
      showError('Error selecting folder', messageOf(error));
    }
  }

  async function scan() {
    if (!folder) {
      showError('Please select a folder first');
      return;
    }
    setScanning(true);
    clear();
    showSuccess('Scanning folder for CSV files...');
    try {
      const found = await scanCsvFolder(folder, undefined, true, previewRows);
      setFiles(found);
      setListOpen(listOpensAtStart(found));
      showSuccess(scanSummary(found));
    } catch (error) {
      showError('Error scanning folder', messageOf(error));
      setFiles([]);
    } finally {
      setScanning(false);
    }
  }

  return {
    folder,
    files,
    overrides,
    previewRows,
    folderStep: {
      folder,
      onSelect: () => void selectFolder(),
      onPreviewRows: (typed: string) => setPreviewRows(previewRowsOf(typed)),
      scanning,
      canScan: !!folder && !scanning,
      onScan: () => void scan(),
    },
    filesStep: {
      // The list as scanned (a new scan, a new list).
      found: files,
      open: listOpen,
      onToggleList: () => setListOpen((o) => !o),
      entries: files.map((file, i) => ({
        file,
        delimiter: overrides[file.file_path] ?? (file.detected_delimiter || ','),
        onDelimiter: (d: string) => setOverrides((o) => ({ ...o, [file.file_path]: d })),
        details: !!shown[i],
        onToggle: () => setShown((s) => ({ ...s, [i]: !s[i] })),
      })),
    },
  };
}
