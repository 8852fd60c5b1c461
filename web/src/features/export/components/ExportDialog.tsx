// "Export Dataset": choose the sources (a group written as one file listed with its members and
// what its file will hold), the format and an optional password, run the export
// (progress from the run and from the native "export-progress" events), show the outcome, keep the
// data keys and detected column settings on the data set, and offer the archive's upload. Only the
// close button and Escape close it, and neither while an export or an upload runs; the focus
// moves to the progress and then to the outcome, so that it stays in sight. A chosen database
// source without a password for this run says so, with the field to enter it.

import CloseIcon from '@mui/icons-material/Close';
import {
  Alert,
  Box,
  Button,
  CircularProgress,
  Dialog,
  DialogContent,
  DialogTitle,
  Divider,
  IconButton,
  Stack,
  TextField,
  Tooltip,
  Typography,
} from '@mui/material';
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { ConfirmDialog } from '../../../components/ConfirmDialog';
import { useBusyReason } from '../../../lib/activity/ActivityProvider';
import type { DataSet } from '../../../lib/model/records';
import { useConnectionStore } from '../../../lib/stores/useConnectionStore';
import { ArchiveUploadPanel } from '../../uploads/components/ArchiveUploadPanel';
import { exportNameProblem, type ExportFormat } from '../../../lib/model/exportNaming';
import { counted } from '../../../lib/text/plural';
import { exportLayout, pseudonymisation } from '../utils/groupFiles';
import { isBlankPassword } from '../../../lib/model/passwordKey';
import { PasswordForThisRun } from '../../../components/PasswordForThisRun';
import { useRunPassword, type SignIn } from '../../../lib/stores/useRunPassword';
import { ExportSourceList } from './ExportSourceList';
import { useExportRun, useUploadBucket } from '../hooks/useExportRun';
import { ExportConfigurationSummary } from './ExportConfigurationSummary';
import { ExportErrorAlert } from './ExportErrorAlert';
import { ExportFormatChoice } from './ExportFormatChoice';
import { ExportProgressPanel } from './ExportProgressPanel';
import { ExportResultAlert } from './ExportResultAlert';
import { StreamingBenefits } from './StreamingBenefits';

interface ExportDialogProps {
  dataSet: DataSet;
  onClose: () => void;
  onExportComplete?: (dataSet: DataSet, success: boolean, text: string) => void;
}

export function ExportDialog({ dataSet, onClose, onExportComplete }: ExportDialogProps) {
  const { connections } = useConnectionStore();
  const [selected, setSelected] = useState<string[]>(() => dataSet.dataSources.map((s) => s.id));
  const [format, setFormat] = useState<ExportFormat>('ndjson');
  const [password, setPassword] = useState('');
  const bucket = useUploadBucket();
  const [uploading, setUploading] = useState(false);
  // The archive whose upload is paused in this dialog, and whether a new export waits for the
  // user to read what happens to it.
  const [pausedUpload, setPausedUpload] = useState<string | null>(null);
  const [askingToStart, setAskingToStart] = useState(false);
  const progressBox = useRef<HTMLDivElement>(null);
  const outcomeBox = useRef<HTMLDivElement>(null);
  const {
    running,
    progress,
    result,
    error,
    outputFolder,
    archivePath,
    archiveError,
    start: run,
    openFolder,
  } = useExportRun(dataSet, onExportComplete);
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

  // Sign-ins entered here for sources that keep their own settings (the data set given to the
  // dialog is the one it opened with).
  const [entered, setEntered] = useState<Record<string, SignIn>>({});
  const runPassword = useRunPassword(dataSet.id);
  const chosen = dataSet.dataSources
    .filter((s) => selected.includes(s.id))
    .map((s) =>
      s.type === 'database' && entered[s.id]
        ? {
            ...s,
            configuration: { ...s.configuration, username: entered[s.id].userName, password: entered[s.id].password },
          }
        : s,
    );
  // The chosen database sources that cannot sign in for this run, one prompt per saved connection.
  const prompts = runPassword.promptsOf(chosen, (source, signIn) => {
    if (source.type === 'database' && !source.configuration.connectionId)
      setEntered((e) => ({ ...e, [source.id]: signIn }));
  });
  // Groups written as one file are listed with their members inside them.
  const layout = useMemo(() => exportLayout(dataSet, format), [dataSet, format]);
  const unconfigured = chosen.filter((s) => !s.configuration?.importConfiguration).length;
  const pseudonymises = pseudonymisation(layout, selected);
  const blank = isBlankPassword(password);

  const start = () => {
    setPausedUpload(null);
    return run(chosen, format, password, layout.groups, connections);
  };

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
            <Typography variant="h6" component="h2">
              Streaming Export - {dataSet.name}
            </Typography>
            <Typography variant="body2" color="text.secondary">
              Export dataset using memory-efficient streaming approach
            </Typography>
          </Box>

          <ExportConfigurationSummary
            chosen={chosen.length}
            total={dataSet.dataSources.length}
            pseudonymises={pseudonymises}
          />

          <ExportSourceList
            dataSet={dataSet}
            layout={layout}
            connections={connections}
            selected={selected}
            onSelected={setSelected}
            disabled={running}
          />

          {prompts.map((p) => (
            <PasswordForThisRun key={p.key} prompt={p} />
          ))}

          {unconfigured > 0 && (
            <Alert severity="info">
              {unconfigured === 1
                ? '1 selected source has no column configuration.'
                : `${unconfigured} selected sources have no column configuration.`}{' '}
              The export will read their columns, export all of them, and pseudonymise the ones it detects as patient
              identifiers. The configuration it uses is saved on each source afterwards, so you can review it.
            </Alert>
          )}

          <ExportFormatChoice format={format} onFormat={setFormat} disabled={running} />

          <TextField
            type="password"
            label="Encryption Password (Optional)"
            placeholder="Leave empty for AWS KMS key only"
            value={password}
            disabled={running}
            onChange={(e) => setPassword(e.target.value)}
            onKeyDown={startOnEnter}
            error={blank}
            helperText={
              blank
                ? 'A password of spaces only cannot lock the export. Enter a real password or leave the field empty.'
                : 'If provided, your password will be combined with the AWS KMS key for dual-key encryption. If left empty, only the AWS KMS key will be used.'
            }
            autoComplete="new-password"
            slotProps={{ htmlInput: { 'data-testid': 'export-password' }, inputLabel: { shrink: true } }}
          />

          {progress && (
            <ExportProgressPanel
              progress={progress}
              sourceCount={progress.sources ?? chosen.length}
              boxRef={progressBox}
            />
          )}

          <Box>
            <Button
              variant="contained"
              size="large"
              fullWidth
              disabled={!canStart}
              onClick={requestStart}
              data-testid="export-start"
              startIcon={running ? <CircularProgress size={18} color="inherit" aria-hidden /> : undefined}
            >
              {running ? 'Exporting with Streaming...' : `Start Streaming Export (${counted(chosen.length, 'source')})`}
            </Button>
            {chosen.length === 0 && (
              <Typography variant="caption" color="error">
                Please select at least one data source to export
              </Typography>
            )}
            {nameProblem && (
              <Alert severity="error" sx={{ mt: 1.5 }} data-testid="export-name-problem">
                {nameProblem}
              </Alert>
            )}
            {uploading && !running && (
              <Typography variant="caption" color="text.secondary" data-testid="export-start-waits">
                A new export can start once the upload below has finished or is paused.
              </Typography>
            )}
          </Box>

          {result && (
            <ExportResultAlert
              result={result}
              outputFolder={outputFolder}
              onOpenFolder={() => void openFolder()}
              boxRef={outcomeBox}
            />
          )}
          {error && <ExportErrorAlert error={error} boxRef={result ? undefined : outcomeBox} />}

          {result && archivePath && bucket && (
            <ArchiveUploadPanel
              archivePath={archivePath}
              dataSetName={dataSet.name}
              dataSet={dataSet}
              onUploadingChange={setUploading}
              onPausedChange={setPausedUpload}
            />
          )}
          {result && (!archivePath || !bucket) && (
            <Alert severity="info" data-testid="upload-unavailable">
              {archivePath
                ? 'No upload is offered: this installation names no storage bucket to upload to.'
                : `No upload is offered: no archive was made${archiveError ? ` (${archiveError})` : ''}. Fix the cause and export again to make one.`}
            </Alert>
          )}

          <Divider />
          <StreamingBenefits />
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
