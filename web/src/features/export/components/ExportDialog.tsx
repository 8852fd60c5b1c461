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
import type { KeyboardEvent } from 'react';
import { ConfirmDialog } from '../../../components/ConfirmDialog';
import type { DataSet } from '../../../lib/model/records';
import { ArchiveUploadPanel } from '../../uploads/components/ArchiveUploadPanel';
import { counted } from '../../../lib/text/plural';
import { PasswordForThisRun } from '../../../components/PasswordForThisRun';
import { ExportSourceList } from './ExportSourceList';
import { useExportDialog } from '../hooks/useExportDialog';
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
  const d = useExportDialog(dataSet, onExportComplete);

  return (
    <Dialog
      open
      // A click beside the dialog would throw away the outcome and the upload: only the close
      // button and Escape close it, and not while the export or an upload runs.
      onClose={(_e, reason) => {
        if (reason !== 'backdropClick' && !d.busy) onClose();
      }}
      maxWidth="md"
      fullWidth
      data-testid="export-dialog"
      aria-labelledby="export-title"
    >
      <ExportDialogTitle name={dataSet.name} busy={d.busy} running={d.running} onClose={onClose} />
      <DialogContent dividers>
        <Stack spacing={2.5}>
          <ExportIntro name={dataSet.name} />

          <ExportConfigurationSummary
            chosen={d.chosen.length}
            total={dataSet.dataSources.length}
            pseudonymises={d.pseudonymises}
          />

          <ExportSourceList
            dataSet={dataSet}
            layout={d.layout}
            connections={d.connections}
            selected={d.selected}
            onSelected={d.setSelected}
            disabled={d.running}
          />

          {d.prompts.map((p) => (
            <PasswordForThisRun key={p.key} prompt={p} />
          ))}

          {d.unconfigured > 0 && <UnconfiguredNote count={d.unconfigured} />}

          <ExportFormatChoice format={d.format} onFormat={d.setFormat} disabled={d.running} />

          <ExportPasswordField
            password={d.password}
            onPassword={d.setPassword}
            disabled={d.running}
            blank={d.blank}
            onKeyDown={d.startOnEnter}
          />

          {d.progress && (
            <ExportProgressPanel
              progress={d.progress}
              sourceCount={d.progress.sources ?? d.chosen.length}
              boxRef={d.progressBox}
            />
          )}

          <StartBlock
            running={d.running}
            uploading={d.uploading}
            canStart={d.canStart}
            chosenCount={d.chosen.length}
            nameProblem={d.nameProblem}
            onStart={d.requestStart}
          />

          {d.result && (
            <ExportResultAlert
              result={d.result}
              outputFolder={d.outputFolder}
              onOpenFolder={() => void d.openFolder()}
              boxRef={d.outcomeBox}
            />
          )}
          {d.error && <ExportErrorAlert error={d.error} boxRef={d.result ? undefined : d.outcomeBox} />}

          {d.result && <UploadOffer dataSet={dataSet} d={d} />}

          <Divider />
          <StreamingBenefits />
        </Stack>
      </DialogContent>
      <StartConfirm
        open={d.askingToStart}
        pausedUpload={d.pausedUpload}
        onCancel={() => d.setAskingToStart(false)}
        onConfirm={() => {
          d.setAskingToStart(false);
          void d.start();
        }}
      />
    </Dialog>
  );
}

interface ExportPasswordFieldProps {
  password: string;
  onPassword: (password: string) => void;
  disabled: boolean;
  blank: boolean;
  onKeyDown: (e: KeyboardEvent) => void;
}

// The optional password that locks the export beside the data key.
function ExportPasswordField({ password, onPassword, disabled, blank, onKeyDown }: ExportPasswordFieldProps) {
  return (
    <TextField
      type="password"
      label="Encryption Password (Optional)"
      placeholder="Leave empty for AWS KMS key only"
      value={password}
      disabled={disabled}
      onChange={(e) => onPassword(e.target.value)}
      onKeyDown={onKeyDown}
      error={blank}
      helperText={
        blank
          ? 'A password of spaces only cannot lock the export. Enter a real password or leave the field empty.'
          : 'If provided, your password will be combined with the AWS KMS key for dual-key encryption. If left empty, only the AWS KMS key will be used.'
      }
      autoComplete="new-password"
      slotProps={{ htmlInput: { 'data-testid': 'export-password' }, inputLabel: { shrink: true } }}
    />
  );
}

interface StartBlockProps {
  running: boolean;
  uploading: boolean;
  canStart: boolean;
  chosenCount: number;
  nameProblem: string | null;
  onStart: () => void;
}

// The start button, and what keeps it from starting.
function StartBlock({ running, uploading, canStart, chosenCount, nameProblem, onStart }: StartBlockProps) {
  return (
    <Box>
      <Button
        variant="contained"
        size="large"
        fullWidth
        disabled={!canStart}
        onClick={onStart}
        data-testid="export-start"
        startIcon={running ? <CircularProgress size={18} color="inherit" aria-hidden /> : undefined}
      >
        {running ? 'Exporting with Streaming...' : `Start Streaming Export (${counted(chosenCount, 'source')})`}
      </Button>
      {chosenCount === 0 && (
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
  );
}

function UploadOffer({ dataSet, d }: { dataSet: DataSet; d: ReturnType<typeof useExportDialog> }) {
  const { archivePath, archiveError, bucket, setUploading: onUploadingChange, setPausedUpload: onPausedChange } = d;
  return (
    <>
      {archivePath && bucket && (
        <ArchiveUploadPanel
          archivePath={archivePath}
          dataSetName={dataSet.name}
          dataSet={dataSet}
          onUploadingChange={onUploadingChange}
          onPausedChange={onPausedChange}
        />
      )}
      {(!archivePath || !bucket) && (
        <Alert severity="info" data-testid="upload-unavailable">
          {archivePath
            ? 'No upload is offered: this installation names no storage bucket to upload to.'
            : `No upload is offered: no archive was made${archiveError ? ` (${archiveError})` : ''}. Fix the cause and export again to make one.`}
        </Alert>
      )}
    </>
  );
}

interface ExportDialogTitleProps {
  name: string;
  busy: boolean;
  running: boolean;
  onClose: () => void;
}

// The title with the close button, which waits while the export or an upload runs.
function ExportDialogTitle({ name, busy, running, onClose }: ExportDialogTitleProps) {
  return (
    <DialogTitle id="export-title" sx={{ pr: 7 }}>
      Export Dataset: {name}
      <Tooltip title={busy ? `Close (not while ${running ? 'the export' : 'the upload'} runs)` : 'Close'}>
        <span style={{ position: 'absolute', right: 12, top: 12 }}>
          <IconButton aria-label="Close export dialog" onClick={onClose} disabled={busy}>
            <CloseIcon />
          </IconButton>
        </span>
      </Tooltip>
    </DialogTitle>
  );
}

// What the export does with chosen sources that have no column configuration.
function UnconfiguredNote({ count }: { count: number }) {
  return (
    <Alert severity="info">
      {count === 1
        ? '1 selected source has no column configuration.'
        : `${count} selected sources have no column configuration.`}{' '}
      The export will read their columns, export all of them, and pseudonymise the ones it detects as patient
      identifiers. The configuration it uses is saved on each source afterwards, so you can review it.
    </Alert>
  );
}

interface StartConfirmProps {
  open: boolean;
  pausedUpload: string | null;
  onCancel: () => void;
  onConfirm: () => void;
}

// Before a new export replaces the panel of a paused upload: what happens to that upload.
function StartConfirm({ open, pausedUpload, onCancel, onConfirm }: StartConfirmProps) {
  return (
    <ConfirmDialog
      open={open}
      title="Start a new export?"
      message={`The upload of ${pausedUpload ?? 'the archive'} is paused. It stays paused and saved when the new export starts: resume it later from the paused uploads shown after the export, or on the Cloud Uploads page. Its archive stays where it is.`}
      confirmLabel="Start new export"
      onCancel={onCancel}
      onConfirm={onConfirm}
    />
  );
}

function ExportIntro({ name }: { name: string }) {
  return (
    <Box>
      <Typography variant="h6" component="h2">
        Streaming Export - {name}
      </Typography>
      <Typography variant="body2" color="text.secondary">
        Export dataset using memory-efficient streaming approach
      </Typography>
    </Box>
  );
}
