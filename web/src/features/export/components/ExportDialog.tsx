// "Export Dataset": choose the sources (a group written as one file listed with its members and
// what its file will hold), the format and an optional password, run the export
// (progress from the run and from the native "export-progress" events), show the outcome, keep the
// data keys and detected column settings on the data set, and offer the archive's upload. Only the
// close button and Escape close it, and neither while an export or an upload runs; the focus
// moves to the progress and then to the outcome, so that it stays in sight.

import CloseIcon from '@mui/icons-material/Close';
import {
  Alert, Box, Button, Checkbox, CircularProgress, Dialog, DialogContent, DialogTitle, Divider, FormControlLabel, IconButton, LinearProgress, Link, List,
  ListItem, Paper, Radio, RadioGroup, Stack, TextField, Tooltip, Typography,
} from '@mui/material';
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { ConfirmDialog } from '../../../components/ConfirmDialog';
import { useBusyReason } from '../../../lib/activity/ActivityProvider';
import { loadNativeConfig } from '../../../lib/config/nativeConfig';
import { isDesktopShell } from '../../../lib/desktopShell';
import { openInFileManager } from '../../../lib/platform/files';
import { useShellEvent } from '../../../lib/platform/useShellEvent';
import { onExportProgress } from '../api/exportCommands';
import { logger } from '../../../lib/telemetry/logger';
import type { DataSet, DataSource } from '../../../lib/model/records';
import { dataSetStore } from '../../../lib/stores/dataSetStore';
import { useConnectionStore } from '../../../lib/stores/useConnectionStore';
import { ArchiveUploadPanel } from '../../uploads/components/ArchiveUploadPanel';
import { streamingExportService, type ExportProgressUpdate } from '../api/exportService';
import { exportNameProblem, type ExportFormat } from '../../../lib/model/exportNaming';
import { counted } from '../../../lib/text/plural';
import { failureText, keyChange, partialText, resultSeverity, sourceLocation, successText } from '../utils/exportText';
import { exportLayout, groupFilePlan, pseudonymisation } from '../utils/groupFiles';
import { isBlankPassword } from '../../../lib/model/passwordKey';

// What the summary says of the ticked sources' pseudonymisation (never "Enabled" when no column is).
const PSEUDONYMISATION = { configured: 'Enabled', detected: 'Enabled for the identifiers detected on export', none: 'None (no column is pseudonymised)' };

const EXPORT_LOGS = { ok: 'Export progress listener setup successfully', failed: 'Failed to setup export progress listener (this is normal in development):' };

interface Shown {
  current: number;
  total: number;
  status: string;
  source?: ExportProgressUpdate['currentDataSource'];
  // How many sources this run exports (the ticked ones, not every source of the data set).
  sources?: number;
}

export interface ExportDialogProps {
  dataSet: DataSet;
  onClose: () => void;
  onExportComplete?: (dataSet: DataSet, success: boolean, text: string) => void;
}

export function ExportDialog({ dataSet, onClose, onExportComplete }: ExportDialogProps) {
  const { connections } = useConnectionStore();
  const [selected, setSelected] = useState<string[]>(() => dataSet.dataSources.map((s) => s.id));
  const [format, setFormat] = useState<ExportFormat>('ndjson');
  const [password, setPassword] = useState('');
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState<Shown | null>(null);
  const [result, setResult] = useState<{ text: string; severity: 'success' | 'warning' } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [outputFolder, setOutputFolder] = useState('');
  const [archivePath, setArchivePath] = useState('');
  const [archiveError, setArchiveError] = useState('');
  const [bucket, setBucket] = useState('');
  const [uploading, setUploading] = useState(false);
  // The archive whose upload is paused in this dialog, and whether a new export waits for the
  // user to read what happens to it.
  const [pausedUpload, setPausedUpload] = useState<string | null>(null);
  const [askingToStart, setAskingToStart] = useState(false);
  const source = useRef<Shown['source']>(undefined);
  const runSources = useRef(0);
  const progressBox = useRef<HTMLDivElement>(null);
  const outcomeBox = useRef<HTMLDivElement>(null);
  useBusyReason('an export', running);
  const busy = running || uploading;

  // The start button is disabled while the run lasts, so the focus goes to the progress, and then
  // to the outcome once there is one.
  useEffect(() => {
    if (running) progressBox.current?.focus();
  }, [running]);
  useEffect(() => {
    if (!running && (result || error)) outcomeBox.current?.focus();
  }, [running, result, error]);

  const sourceIds = dataSet.dataSources.map((s) => s.id).join('|');
  useEffect(() => setSelected(dataSet.dataSources.map((s) => s.id)), [sourceIds]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    loadNativeConfig().then((c) => {
      const name = c.aws?.s3?.bucketName ?? '';
      if (name) logger.info('S3 bucket name loaded from config:', name);
      setBucket(name);
    });
  }, []);

  useShellEvent(
    onExportProgress,
    (p) => {
      if (/completed|finished|done/.test(p.status ?? '')) return;
      setProgress({ current: p.current_row, total: Math.max(1, p.total_rows), status: p.status || 'Processing...', source: source.current, sources: runSources.current });
    },
    EXPORT_LOGS,
    100,
  );

  const chosen = dataSet.dataSources.filter((s) => selected.includes(s.id));
  // Groups written as one file are listed with their members inside them.
  const layout = useMemo(() => exportLayout(dataSet, format), [dataSet, format]);
  const unconfigured = chosen.filter((s) => !s.configuration?.importConfiguration).length;
  const pseudonymises = pseudonymisation(layout, selected);
  const blank = isBlankPassword(password);
  const pct = progress ? (progress.total ? Math.min(100, Math.round((progress.current / progress.total) * 100)) : 0) : 0;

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

  async function start() {
    setResult(null);
    setError(null);
    setArchivePath('');
    setArchiveError('');
    setPausedUpload(null);
    setProgress({ current: 0, total: 100, status: 'Starting export...' });
    if (chosen.length === 0) {
      setError('No data sources selected for export');
      setProgress(null);
      return;
    }
    runSources.current = chosen.length;
    setRunning(true);
    try {
      const summary = await streamingExportService.exportDataSet(
        { ...dataSet, dataSources: chosen },
        { outputDirectory: '', includeHeaders: true, delimiter: ',', encoding: 'utf-8', exportFormat: format, encryptionPassword: password || undefined, datasetId: dataSet.id },
        (u) => {
          if (u.currentDataSource) source.current = u.currentDataSource;
          if (typeof u.current === 'number' && typeof u.total === 'number')
            setProgress({ current: u.current, total: Math.max(1, u.total), status: u.status || 'Processing...', source: source.current, sources: runSources.current });
        },
        connections,
        keyPersist,
      );
      for (const r of summary.exportResults)
        if (r.success && r.detectedImportConfiguration) {
          logger.info(`💾 Saving the column configuration detected on export for ${r.dataSourceName}`);
          dataSetStore.updateDataSourceConfig(dataSet.id, r.dataSourceId, { importConfiguration: r.detectedImportConfiguration });
        }
      if (summary.success || summary.partial) {
        if (summary.clientId && summary.clientId !== dataSet.clientId) {
          logger.info('💾 Saving client binding to dataset');
          dataSetStore.updateDataSet(dataSet.id, { clientId: summary.clientId });
        }
        setOutputFolder(summary.outputDirectory);
        setArchivePath(summary.archivePath);
        setArchiveError(summary.archiveError ?? '');
      }
      const text = summary.success ? successText(summary, layout.groups) : summary.partial ? partialText(summary, layout.groups) : failureText(summary);
      if (summary.success || summary.partial) setResult({ text, severity: resultSeverity(summary) });
      else setError(text);
      onExportComplete?.(dataSet, summary.success, text);
    } catch (e) {
      const message = (e instanceof Error && e.message) || 'Unknown error occurred';
      setError(`Export failed: ${message}`);
      onExportComplete?.(dataSet, false, message);
    } finally {
      setRunning(false);
      setProgress(null);
      source.current = undefined;
    }
  }

  async function openFolder() {
    if (!isDesktopShell()) return;
    try {
      await openInFileManager(outputFolder);
      logger.info(`Opened folder: ${outputFolder}`);
    } catch (e) {
      logger.error('Failed to open folder:', e);
    }
  }

  // One source with its check box: its name, where its rows come from and its columns.
  const sourceRow = (s: DataSource) => {
    const cols = s.configuration?.importConfiguration?.columns.length;
    return (
      <FormControlLabel
        sx={{ alignItems: 'flex-start', m: 0, width: '100%' }}
        control={<Checkbox size="small" disabled={running} checked={selected.includes(s.id)} onChange={() => setSelected(selected.includes(s.id) ? selected.filter((x) => x !== s.id) : [...selected, s.id])} slotProps={{ input: { 'aria-label': s.name } }} />}
        label={
          <Box sx={{ pt: 0.75, minWidth: 0 }}>
            <Typography variant="body2" sx={{ fontWeight: 600 }}>{s.name}</Typography>
            {sourceLocation(s, connections).map((line) => (
              <Typography key={line} variant="caption" component="div" color="text.secondary" sx={{ overflowWrap: 'anywhere' }}>
                {line}
              </Typography>
            ))}
            <Typography variant="caption" component="div" color="text.secondary">
              {cols ? `Columns: ${cols} configured` : 'Columns: detected on export (all columns; identifiers pseudonymised automatically)'}
            </Typography>
          </Box>
        }
      />
    );
  };

  const row = (label: string, value: React.ReactNode) => (
    <Stack direction="row" spacing={1} sx={{ justifyContent: 'space-between' }}>
      <Typography variant="body2" color="text.secondary">{label}</Typography>
      <Typography variant="body2" component="div" sx={{ textAlign: 'right' }}>{value}</Typography>
    </Stack>
  );

  // A name the archive cannot carry is refused before anything runs.
  const nameProblem = exportNameProblem(dataSet.name);
  // A running upload would lose its panel (and with it its outcome) to a new export.
  const canStart = !running && !uploading && chosen.length > 0 && !blank && !nameProblem;
  // A paused upload stays saved when a new export replaces its panel: the user is told first.
  const requestStart = () => {
    if (!canStart) return;
    if (pausedUpload) setAskingToStart(true);
    else void start();
  };
  // Enter in the password field starts the export when the form allows it.
  const startOnEnter = (e: KeyboardEvent) => {
    if (e.key !== 'Enter' || e.nativeEvent.isComposing) return;
    e.preventDefault();
    requestStart();
  };
  const focusRing = { '&:focus': { outline: '3px solid', outlineColor: 'primary.main', outlineOffset: 2 } };

  return (
    <Dialog
      open
      // A click beside the dialog would throw away the outcome and the upload: only the close
      // button and Escape close it, and not while the export or an upload runs.
      onClose={(_e, reason) => {
        if (reason !== 'backdropClick' && !busy) onClose();
      }}
      maxWidth="md"
      fullWidth
      data-testid="export-dialog"
      aria-labelledby="export-title"
    >
      <DialogTitle id="export-title" sx={{ pr: 7 }}>
        Export Dataset: {dataSet.name}
        <Tooltip title={busy ? `Close (not while ${running ? 'the export' : 'the upload'} runs)` : 'Close'}>
          <span style={{ position: 'absolute', right: 12, top: 12 }}>
            <IconButton aria-label="Close export dialog" onClick={onClose} disabled={busy}>
              <CloseIcon />
            </IconButton>
          </span>
        </Tooltip>
      </DialogTitle>
      <DialogContent dividers>
        <Stack spacing={2.5}>
          <Box>
            <Typography variant="h6" component="h2">Streaming Export - {dataSet.name}</Typography>
            <Typography variant="body2" color="text.secondary">Export dataset using memory-efficient streaming approach</Typography>
          </Box>

          <Paper variant="outlined" sx={{ p: 2 }}>
            <Typography variant="subtitle2" sx={{ mb: 1 }}>Export Configuration</Typography>
            <Stack spacing={0.5}>
              {row('Sources to export:', `${chosen.length} of ${dataSet.dataSources.length}`)}
              {row('Method:', 'Streaming (Memory Efficient)')}
              {row('Include headers:', 'Yes')}
              {row('Pseudonymization:', PSEUDONYMISATION[pseudonymises])}
              {row('Encryption:', pseudonymises !== 'none' ? '🔐 Auto-enabled (AWS KMS)' : 'Not Required (no pseudonymization)')}
            </Stack>
          </Paper>

          <Box>
            <Stack direction="row" sx={{ justifyContent: 'space-between', alignItems: 'center' }}>
              <Typography variant="subtitle2">Data Sources:</Typography>
              <Stack direction="row" spacing={1}>
                <Button size="small" disabled={running} onClick={() => setSelected(dataSet.dataSources.map((s) => s.id))}>Select All</Button>
                <Button size="small" disabled={running} onClick={() => setSelected([])}>Select None</Button>
              </Stack>
            </Stack>
            <List dense disablePadding sx={{ border: 1, borderColor: 'divider', borderRadius: 1, maxHeight: 300, overflow: 'auto' }}>
              {layout.groups.map((g) => (
                <ListItem key={g.group.id} divider data-testid="export-group" sx={{ display: 'block' }}>
                  <Typography variant="body2" sx={{ fontWeight: 600, pt: 0.75 }}>Group: {g.group.name}</Typography>
                  <Typography variant="caption" component="div" color="text.secondary">Its ticked members are exported together, into one file.</Typography>
                  <List dense disablePadding sx={{ pl: 2 }}>
                    {g.members.map((m) => (
                      <ListItem key={m.id} disableGutters>{sourceRow(m)}</ListItem>
                    ))}
                  </List>
                  <Typography variant="body2" sx={{ pb: 0.75 }}>{groupFilePlan(g, selected)}</Typography>
                </ListItem>
              ))}
              {layout.sources.map((s) => (
                <ListItem key={s.id} divider>{sourceRow(s)}</ListItem>
              ))}
            </List>
            <Typography variant="caption" color="text.secondary">{chosen.length} of {dataSet.dataSources.length} data sources selected for export</Typography>
          </Box>

          {unconfigured > 0 && (
            <Alert severity="info">
              {unconfigured === 1 ? '1 selected source has no column configuration.' : `${unconfigured} selected sources have no column configuration.`} The export will read their columns, export all of them, and pseudonymise the ones it detects as patient identifiers. The configuration it uses is saved on each source afterwards, so you can review it.
            </Alert>
          )}

          <Box>
            <Typography variant="subtitle2">Export Format</Typography>
            <RadioGroup row value={format} onChange={(e) => setFormat(e.target.value as ExportFormat)}>
              <FormControlLabel value="ndjson" disabled={running} control={<Radio size="small" />} label="NDJSON (Newline Delimited JSON)" data-testid="format-ndjson" />
              <FormControlLabel value="csv" disabled={running} control={<Radio size="small" />} label="CSV (Comma Separated Values)" data-testid="format-csv" />
            </RadioGroup>
            <Typography variant="caption" color="text.secondary">
              {format === 'ndjson'
                ? 'NDJSON format with nested objects for pseudonymized columns. Best for data pipelines and MongoDB imports.'
                : 'CSV format with separate columns for pseudonymized data (_hash, _encrypted, _anonymized). Best for spreadsheet applications.'}
            </Typography>
          </Box>

          <TextField
            type="password"
            label="Encryption Password (Optional)"
            placeholder="Leave empty for AWS KMS key only"
            value={password}
            disabled={running}
            onChange={(e) => setPassword(e.target.value)}
            onKeyDown={startOnEnter}
            error={blank}
            helperText={blank ? 'A password of spaces only cannot lock the export. Enter a real password or leave the field empty.' : 'If provided, your password will be combined with the AWS KMS key for dual-key encryption. If left empty, only the AWS KMS key will be used.'}
            autoComplete="new-password"
            slotProps={{ htmlInput: { 'data-testid': 'export-password' }, inputLabel: { shrink: true } }}
          />

          {progress && (
            <Paper variant="outlined" sx={{ p: 2, ...focusRing }} data-testid="export-progress" ref={progressBox} tabIndex={-1} role="status">
              <Stack direction="row" sx={{ justifyContent: 'space-between' }}>
                <Typography variant="subtitle2">Export Progress</Typography>
                <Typography variant="subtitle2">{pct}%</Typography>
              </Stack>
              <LinearProgress variant="determinate" value={pct} sx={{ my: 1, height: 8, borderRadius: 4 }} />
              <Typography variant="body2">{progress.status} ({progress.current}/{progress.total})</Typography>
              {progress.source && (
                <Typography variant="caption" color="text.secondary">
                  Exporting: {progress.source.name} ({progress.source.type.toUpperCase()}) - Source {progress.source.index} of {progress.sources ?? chosen.length}
                </Typography>
              )}
            </Paper>
          )}

          <Box>
            <Button variant="contained" size="large" fullWidth disabled={!canStart} onClick={requestStart} data-testid="export-start"
              startIcon={running ? <CircularProgress size={18} color="inherit" /> : undefined}>
              {running ? 'Exporting with Streaming...' : `Start Streaming Export (${counted(chosen.length, 'source')})`}
            </Button>
            {chosen.length === 0 && <Typography variant="caption" color="error">Please select at least one data source to export</Typography>}
            {nameProblem && <Alert severity="error" sx={{ mt: 1.5 }} data-testid="export-name-problem">{nameProblem}</Alert>}
            {uploading && !running && (
              <Typography variant="caption" color="text.secondary" data-testid="export-start-waits">
                A new export can start once the upload below has finished or is paused.
              </Typography>
            )}
          </Box>

          {result && (
            <Alert severity={result.severity} data-testid="export-result" ref={outcomeBox} tabIndex={-1} sx={focusRing}>
              <Typography sx={{ fontWeight: 600 }}>Export Result</Typography>
              <Typography variant="body2" component="pre" sx={{ whiteSpace: 'pre-wrap', fontFamily: 'inherit', m: 0, overflowWrap: 'anywhere' }}>{result.text}</Typography>
              {outputFolder && (
                <Typography variant="body2" sx={{ mt: 1, overflowWrap: 'anywhere' }}>
                  Output folder:{' '}
                  <Tooltip title="Click to open folder in file manager">
                    <Link component="button" onClick={() => void openFolder()} sx={{ verticalAlign: 'baseline' }}>{outputFolder}</Link>
                  </Tooltip>
                </Typography>
              )}
            </Alert>
          )}
          {error && (
            <Alert severity="error" data-testid="export-error" ref={result ? undefined : outcomeBox} tabIndex={-1} sx={focusRing}>
              <Typography sx={{ fontWeight: 600 }}>Export Error</Typography>
              <Typography variant="body2" component="pre" sx={{ whiteSpace: 'pre-wrap', fontFamily: 'inherit', m: 0, overflowWrap: 'anywhere' }}>{error}</Typography>
            </Alert>
          )}

          {result && archivePath && bucket && (
            <ArchiveUploadPanel archivePath={archivePath} dataSetName={dataSet.name} dataSet={dataSet} onUploadingChange={setUploading} onPausedChange={setPausedUpload} />
          )}
          {result && (!archivePath || !bucket) && (
            <Alert severity="info" data-testid="upload-unavailable">
              {archivePath
                ? 'No upload is offered: this installation names no storage bucket to upload to.'
                : `No upload is offered: no archive was made${archiveError ? ` (${archiveError})` : ''}. Fix the cause and export again to make one.`}
            </Alert>
          )}

          <Divider />
          <Box>
            <Typography variant="subtitle2">Streaming Export Benefits:</Typography>
            <Typography variant="caption" color="text.secondary" component="ul" sx={{ m: 0, pl: 2.5 }}>
              <li>Memory efficient - processes data in small chunks</li>
              <li>Better progress tracking</li>
              <li>No timeout issues on large files</li>
              <li>Supports files larger than available RAM</li>
            </Typography>
          </Box>
        </Stack>
      </DialogContent>
      <ConfirmDialog
        open={askingToStart}
        title="Start a new export?"
        message={`The upload of ${pausedUpload ?? 'the archive'} is paused. It stays paused and saved when the new export starts: resume it later from the paused uploads shown after the export, or on the Cloud Uploads page. Its archive stays where it is.`}
        confirmLabel="Start new export"
        onCancel={() => setAskingToStart(false)}
        onConfirm={() => {
          setAskingToStart(false);
          void start();
        }}
      />
    </Dialog>
  );
}
