// Pieces every source editor shares: the titled card, the error and success boxes, the name and
// active fields, the save protocol driven by the page's counter, whether the editor holds unsaved
// changes, and the preview section with its filter editor and column configuration panel.

import { Alert, AlertTitle, Box, Button, Checkbox, FormControlLabel, IconButton, Paper, Stack, TextField, Typography } from '@mui/material';
import { useEffect, useMemo, useRef, type ReactNode } from 'react';
import { BusyButton } from '../../../components/BusyButton';
import type { DataSource, ImportConfiguration } from '../../../lib/model/records';
import { RowFilterEditor, type FilterColumn } from '../../filters/components/RowFilterEditor';
import type { RowFilter } from '../../../lib/model/rowFilter';
import type { ExtractionResult } from '../../preview/components/extraction';
import { ColumnConfigurationPanel } from '../../preview/components/ColumnConfigurationPanel';
import type { useStatusMessages } from '../hooks/useStatusMessages';
import { stableJson } from '../utils/unsaved';

export interface SourceEditorProps<S extends DataSource = DataSource> {
  dataSource: S;
  onSave: (source: DataSource) => Promise<void>;
  isSaving: boolean;
  saveTrigger: number;
  // Told whether what the editor would save differs from the source it was given.
  onUnsavedChange?: (unsaved: boolean) => void;
}

export function Section({ title, children, actions }: { title: string; children: ReactNode; actions?: ReactNode }) {
  return (
    <Paper variant="outlined" component="section" aria-label={title} sx={{ p: { xs: 2, md: 3 } }}>
      <Stack direction="row" sx={{ justifyContent: 'space-between', alignItems: 'center', mb: 2, gap: 1, flexWrap: 'wrap' }}>
        <Typography variant="h5" component="h2">
          {title}
        </Typography>
        {actions}
      </Stack>
      {children}
    </Paper>
  );
}

// The boxes sit above the editor's first card: a new error is brought into view, so that a failure
// of a button further down (Preview Data) is seen where it is said, below the page's sticky header.
export function StatusBoxes({ status }: { status: ReturnType<typeof useStatusMessages> }) {
  const errorBox = useRef<HTMLDivElement>(null);
  useEffect(() => errorBox.current?.scrollIntoView?.({ block: 'nearest' }), [status.error]);
  const close = (onClick: () => void) => (
    <IconButton size="small" aria-label="Dismiss" onClick={onClick}>
      ×
    </IconButton>
  );
  return (
    <>
      {status.error && (
        <Alert severity="error" action={close(status.dismissError)} data-testid="editor-error" ref={errorBox} sx={{ scrollMarginTop: 96 }}>
          <AlertTitle sx={{ mb: status.error.detail ? 0.5 : 0 }}>{status.error.title}</AlertTitle>
          {status.error.detail}
        </Alert>
      )}
      {status.success && (
        <Alert severity="success" action={close(status.dismissSuccess)} data-testid="editor-success">
          {status.success}
        </Alert>
      )}
    </>
  );
}

export function BasicInformation({ name, isActive, onName, onActive }: { name: string; isActive: boolean; onName: (v: string) => void; onActive: (v: boolean) => void }) {
  return (
    <Section title="Basic Information">
      <Stack spacing={2}>
        <TextField label="Data Source Name *" value={name} onChange={(e) => onName(e.target.value)} fullWidth slotProps={{ htmlInput: { 'data-testid': 'source-name' } }} />
        <FormControlLabel control={<Checkbox checked={isActive} onChange={(e) => onActive(e.target.checked)} />} label="Active" />
      </Stack>
    </Section>
  );
}

// Calls `save` once per new value of the page's counter, never while a save of this editor runs.
// The value the editor opens with was meant for an earlier editor and is not acted on.
export function useSaveTrigger(saveTrigger: number, save: () => Promise<void>) {
  const last = useRef(saveTrigger);
  const running = useRef(false);
  const latest = useRef(save);
  latest.current = save;
  useEffect(() => {
    if (saveTrigger <= 0 || saveTrigger === last.current || running.current) return;
    last.current = saveTrigger;
    running.current = true;
    latest.current().finally(() => {
      running.current = false;
    });
  }, [saveTrigger]);
}

// Reports whether `draft` (what the editor would save now) differs from the draft the editor had
// when it was given `dataSource`; a saved source given back starts afresh.
export function useUnsavedChanges(dataSource: DataSource, draft: unknown, report: ((unsaved: boolean) => void) | undefined) {
  const text = stableJson(draft);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const opened = useMemo(() => text, [dataSource]);
  const unsaved = text !== opened;
  useEffect(() => report?.(unsaved), [unsaved, report]);
  useEffect(() => () => report?.(false), [report]);
}

// Schedules `action` 400 ms after the last change of `key` while `when` holds.
export function useDebouncedRepeat(key: unknown, when: boolean, action: () => void) {
  const latest = useRef(action);
  latest.current = action;
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    if (!when) return;
    const t = setTimeout(() => latest.current(), 400);
    return () => clearTimeout(t);
    // Only a change of the key schedules a new run.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
}

export interface PreviewActionsProps {
  loading: boolean;
  disabled: boolean;
  onPreview: () => void;
  // While the preview runs, it can be stopped (when given).
  onStop?: () => void;
  // While the rows are being counted, the count can be stopped.
  counting?: boolean;
  onCancelCount?: () => void;
  // A shown preview can be hidden (when given).
  onHide?: () => void;
}

// The buttons above a source's preview: stop the preview or the row count, hide the preview,
// preview the data.
export function PreviewActions(p: PreviewActionsProps) {
  return (
    <Stack direction="row" spacing={1}>
      {p.loading && p.onStop && (
        <Button color="warning" variant="outlined" onClick={p.onStop} data-testid="stop-preview">
          Stop
        </Button>
      )}
      {p.counting && (
        <Button color="warning" onClick={p.onCancelCount} data-testid="cancel-count">
          Cancel count
        </Button>
      )}
      {p.onHide && (
        <Button onClick={p.onHide} data-testid="hide-preview">
          Hide Preview
        </Button>
      )}
      <BusyButton variant="contained" busy={p.loading} busyLabel="Loading..." disabled={p.disabled} onClick={p.onPreview} data-testid="preview-data">
        Preview Data
      </BusyButton>
    </Stack>
  );
}

export interface PreviewSectionProps {
  title?: string;
  button: ReactNode;
  filterColumns: FilterColumn[];
  filter: RowFilter | null | undefined;
  onFilter: (f: RowFilter) => void;
  extraction: ExtractionResult | null;
  importConfiguration: ImportConfiguration | null | undefined;
  onImportConfiguration: (c: ImportConfiguration) => void;
  before?: ReactNode;
}

export function PreviewSection(p: PreviewSectionProps) {
  return (
    <Section title={p.title ?? 'Data Preview'} actions={p.button}>
      <Stack spacing={3}>
        {p.before}
        <RowFilterEditor columns={p.filterColumns} value={p.filter} onChange={p.onFilter} />
        <Box>
          <ColumnConfigurationPanel extractionResult={p.extraction} initialConfiguration={p.importConfiguration} onConfigurationChange={p.onImportConfiguration} />
        </Box>
      </Stack>
    </Section>
  );
}

// Columns offered to the filter editor: the preview's named columns, else the stored ones.
export function filterColumnsOf(preview: { name?: string; type?: string | null }[] | null | undefined, stored: ImportConfiguration | null | undefined): FilterColumn[] {
  const named = (preview ?? []).filter((c) => c.name);
  if (named.length) return named.map((c) => ({ name: c.name!, type: c.type || 'string' }));
  return (stored?.columns ?? []).map((c) => ({ name: c.name, type: c.targetType || c.originalType || 'string' }));
}
