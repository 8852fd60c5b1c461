// One export run of the export dialog: its progress (from the run and from the native
// "export-progress" events), its outcome, and what it keeps on the data set: the data keys it
// reports (at once), the column settings it detected and the client it ran under; and the opening
// of its output folder.

import { useEffect, useMemo, useRef, useState } from 'react';
import { isDesktopShell } from '../../../lib/desktopShell';
import { loadNativeConfig } from '../../../lib/config/nativeConfig';
import { openInFileManager } from '../../../lib/platform/files';
import type { DataSet, DataSource, SqlConnection } from '../../../lib/model/records';
import type { ExportFormat } from '../../../lib/model/exportNaming';
import { useShellEvent } from '../../../lib/platform/useShellEvent';
import { dataSetStore } from '../../../lib/stores/dataSetStore';
import { noteSignInFailure } from '../../../lib/stores/useRunPassword';
import { signInOf } from '../../../lib/model/runPassword';
import { logger } from '../../../lib/telemetry/logger';
import { onExportProgress } from '../api/exportCommands';
import { streamingExportService, type DataSetExportSummary, type ExportProgressUpdate } from '../api/exportService';
import { failureText, keyChange, partialText, resultSeverity, successText } from '../utils/exportText';
import type { GroupFile } from '../utils/groupFiles';

// The progress as the dialog shows it, with the source being exported.
export interface ShownProgress {
  current: number;
  total: number;
  status: string;
  source?: ExportProgressUpdate['currentDataSource'];
  // How many sources this run exports (the ticked ones, not every source of the data set).
  sources?: number;
}

const EXPORT_LOGS = {
  ok: 'Export progress listener setup successfully',
  failed: 'Failed to setup export progress listener (this is normal in development):',
};

export function useExportRun(
  dataSet: DataSet,
  onExportComplete?: (dataSet: DataSet, success: boolean, text: string) => void,
) {
  const [running, setRunning] = useState(false);
  const shown = useRunProgress();
  const [result, setResult] = useState<{ text: string; severity: 'success' | 'warning' } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [outputFolder, setOutputFolder] = useState('');
  const [archivePath, setArchivePath] = useState('');
  const [archiveError, setArchiveError] = useState('');

  // Keys the run reports are stored at once; every key the data set held goes into its history.
  const keyPersist = useMemo(
    () => (key: string) => {
      const current = dataSetStore.getState().allDataSets.find((d) => d.id === dataSet.id) ?? dataSet;
      const change = keyChange(dataSet, current, key);
      if (!change) return;
      logger.info('💾 Saving in-use encryption key to dataset (before export completes)');
      dataSetStore.updateDataSet(dataSet.id, change);
    },
    [dataSet],
  );

  async function start(
    chosen: DataSource[],
    format: ExportFormat,
    password: string,
    groups: GroupFile[],
    connections: SqlConnection[],
  ) {
    setResult(null);
    setError(null);
    setArchivePath('');
    setArchiveError('');
    shown.starting();
    if (chosen.length === 0) {
      setError('No data sources selected for export');
      shown.clear();
      return;
    }
    shown.begin(chosen.length);
    setRunning(true);
    try {
      const summary = await streamingExportService.exportDataSet(
        { ...dataSet, dataSources: chosen },
        {
          outputDirectory: '',
          includeHeaders: true,
          delimiter: ',',
          encoding: 'utf-8',
          exportFormat: format,
          encryptionPassword: password || undefined,
          datasetId: dataSet.id,
        },
        shown.update,
        connections,
        keyPersist,
      );
      keepRunOutcome(dataSet, chosen, summary, connections);
      if (summary.success || summary.partial) {
        setOutputFolder(summary.outputDirectory);
        setArchivePath(summary.archivePath);
        setArchiveError(summary.archiveError ?? '');
      }
      const text = outcomeText(summary, groups);
      if (summary.success || summary.partial) setResult({ text, severity: resultSeverity(summary) });
      else setError(text);
      onExportComplete?.(dataSet, summary.success, text);
    } catch (e) {
      const message = (e instanceof Error && e.message) || 'Unknown error occurred';
      setError(`Export failed: ${message}`);
      onExportComplete?.(dataSet, false, message);
    } finally {
      setRunning(false);
      shown.clear();
    }
  }

  const openFolder = () => openExportFolder(outputFolder);

  return {
    running,
    progress: shown.progress,
    result,
    error,
    outputFolder,
    archivePath,
    archiveError,
    start,
    openFolder,
  };
}

// The run's progress as the dialog shows it, from the run's own updates and from the native
// "export-progress" events (those that say the export is done are not shown), with the source
// being exported and how many sources the run exports.
function useRunProgress() {
  const [progress, setProgress] = useState<ShownProgress | null>(null);
  const source = useRef<ShownProgress['source']>(undefined);
  const runSources = useRef(0);

  const show = (current: number, total: number, status: string | undefined) =>
    setProgress({
      current,
      total: Math.max(1, total),
      status: status || 'Processing...',
      source: source.current,
      sources: runSources.current,
    });

  useShellEvent(
    onExportProgress,
    (p) => {
      if (/completed|finished|done/.test(p.status ?? '')) return;
      show(p.current_row, p.total_rows, p.status);
    },
    EXPORT_LOGS,
    100,
  );

  return {
    progress,
    // Before anything is known of the run.
    starting: () => setProgress({ current: 0, total: 100, status: 'Starting export...' }),
    begin: (sources: number) => {
      runSources.current = sources;
    },
    update: (u: ExportProgressUpdate) => {
      if (u.currentDataSource) source.current = u.currentDataSource;
      if (typeof u.current === 'number' && typeof u.total === 'number') show(u.current, u.total, u.status);
    },
    clear: () => {
      setProgress(null);
      source.current = undefined;
    },
  };
}

// What the dialog says of a finished run: its success, what part of it failed, or its failure.
function outcomeText(summary: DataSetExportSummary, groups: GroupFile[]): string {
  if (summary.success) return successText(summary, groups);
  return summary.partial ? partialText(summary, groups) : failureText(summary);
}

// What a finished run keeps: a database source whose server refused its password asks for it
// again where it is listed; the column settings the run detected are stored on their sources; and
// the client a run that wrote files ran under becomes the data set's.
function keepRunOutcome(
  dataSet: DataSet,
  chosen: DataSource[],
  summary: DataSetExportSummary,
  connections: SqlConnection[],
) {
  for (const r of summary.exportResults) {
    const s = chosen.find((c) => c.id === r.dataSourceId);
    if (!r.success && s?.type === 'database')
      noteSignInFailure(signInOf(s.id, s.configuration, connections)?.key ?? null, r.error ?? '');
  }
  for (const r of summary.exportResults)
    if (r.success && r.detectedImportConfiguration) {
      logger.info(`💾 Saving the column configuration detected on export for ${r.dataSourceName}`);
      dataSetStore.updateDataSourceConfig(dataSet.id, r.dataSourceId, {
        importConfiguration: r.detectedImportConfiguration,
      });
    }
  if ((summary.success || summary.partial) && summary.clientId && summary.clientId !== dataSet.clientId) {
    logger.info('💾 Saving client binding to dataset');
    dataSetStore.updateDataSet(dataSet.id, { clientId: summary.clientId });
  }
}

// The upload bucket the native configuration names ("" when none), logged once read.
export function useUploadBucket(): string {
  const [bucket, setBucket] = useState('');
  useEffect(() => {
    loadNativeConfig().then((c) => {
      const name = c.aws?.s3?.bucketName ?? '';
      if (name) logger.info('S3 bucket name loaded from config:', name);
      setBucket(name);
    });
  }, []);
  return bucket;
}

// Opens the export's output folder in the file manager (in the desktop shell), logged.
async function openExportFolder(outputFolder: string): Promise<void> {
  if (!isDesktopShell()) return;
  try {
    await openInFileManager(outputFolder);
    logger.info(`Opened folder: ${outputFolder}`);
  } catch (e) {
    logger.error('Failed to open folder:', e);
  }
}
