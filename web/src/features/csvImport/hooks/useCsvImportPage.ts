// The CSV import page's state and work: the folder scan, the connection and its test, the import
// with its progress events, each outcome shown and logged. It answers one view model per step
// of the page: the folder, the files found, the connection, the options and the start.

import { useState } from 'react';
import { usePageMessages } from '../../../components/hooks/usePageMessages';
import { isDesktopShell } from '../../../lib/desktopShell';
import { importableFiles, importButtonText, INITIAL_OPTIONS, missingConnectionDetails } from '../utils/importForm';
import { useCsvFolderScan } from './useCsvFolderScan';
import { useCsvImportRun } from './useCsvImportRun';
import { useImportConnection } from './useImportConnection';

export function useCsvImportPage() {
  const desktop = isDesktopShell();
  const messages = usePageMessages();
  const run = useCsvImportRun(messages);
  const csv = useCsvFolderScan(messages, run.clearOutcome);
  const { connection, connectionStep } = useImportConnection(messages);
  const [options, setOptions] = useState(INITIAL_OPTIONS);
  const { folder, files } = csv;

  return {
    desktop,
    folderStep: csv.folderStep,
    filesStep: csv.filesStep,
    connectionStep,
    optionsStep: {
      options,
      onFlag: (key: 'create_tables' | 'overwrite_existing', on: boolean) => setOptions((o) => ({ ...o, [key]: on })),
      onTablePrefix: (table_prefix: string) => setOptions((o) => ({ ...o, table_prefix })),
    },
    startStep: {
      disabled: !folder || !importableFiles(files).length || run.importing || missingConnectionDetails(connection),
      label: importButtonText(files, run.importing),
      onStart: () =>
        run.start({ folder, files, overrides: csv.overrides, previewRows: csv.previewRows, connection, options }),
    },
    progress: run.progress,
    result: run.result,
    messages,
  };
}
