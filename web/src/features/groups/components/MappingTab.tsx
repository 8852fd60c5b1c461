// The Mapping tab: the canonical schema, seeded from the reference source, edited in the column
// editor (each change stored at once), with the reference source's first rows below.

import AutoFixHighOutlined from '@mui/icons-material/AutoFixHighOutlined';
import RestartAlt from '@mui/icons-material/RestartAlt';
import { Alert, Box, Button, Chip, Stack, Typography } from '@mui/material';
import { CenteredSpinner } from '../../../components/CenteredSpinner';
import type { DataSet, DataSourceGroup, ImportColumn } from '../../../lib/model/records';
import { ColumnEditor } from '../../columns/components/ColumnEditor';
import { columnCounts } from '../../columns/utils/columnEdits';
import { applyDetection, detectIdentifierColumn } from '../../columns/utils/identifierDetection';
import type { ReferencePreview } from '../hooks/useGroupAnalysis';
import { useMappingRows } from '../hooks/useMappingRows';
import { ReferenceRows } from './ReferenceRows';

const PREVIEW_SHOWN = 10;
// "first 10 of 1,200 rows", or "all 3 rows" when the preview holds them all.
function shownRowsPhrase(read: number, p: { total_rows?: number | null; total_rows_is_estimate?: boolean | null }) {
  const shown = Math.min(PREVIEW_SHOWN, read);
  const total = p.total_rows ?? read;
  if (total === shown && !p.total_rows_is_estimate) return shown === 1 ? 'its only row' : `all ${shown} rows`;
  return `first ${shown} of ${total}${p.total_rows_is_estimate ? ' (estimated)' : ''} rows`;
}
const cellText = (v: unknown) =>
  v === null || v === undefined ? '' : typeof v === 'object' ? JSON.stringify(v) : String(v);

export function MappingTab({
  dataSet,
  group,
  reference,
}: {
  dataSet: DataSet;
  group: DataSourceGroup;
  reference: ReferencePreview | null;
}) {
  const { rows, refColumns, store, reset, seed } = useMappingRows(dataSet, group, reference);

  if (reference?.error)
    return (
      <Alert severity="error">
        Could not read the reference source ({reference.source.name}): {reference.error}
      </Alert>
    );

  if (group.canonicalSchema.length === 0)
    return <EmptyMapping reference={reference} onSeed={() => reference && seed(reference)} />;

  if (reference?.loading) return <CenteredSpinner text=" Loading reference source…" />;
  if (!reference?.preview)
    return <Typography color="text.secondary">No reference source preview available.</Typography>;

  const previewRows = reference.preview.rows ?? [];

  function autoDetect() {
    store(
      rows.map((r) =>
        r.shouldImport
          ? applyDetection(
              r,
              detectIdentifierColumn(
                r.name,
                previewRows.map((row) => cellText(row[r.name])),
              ),
            )
          : r,
      ),
    );
  }

  return (
    <Stack spacing={2.5}>
      <Typography color="text.secondary">
        This mapping applies to <strong>every source in the group</strong>. Conforming files inherit it automatically —
        edit it once here. Samples are shown from the reference source.
      </Typography>
      <MappingToolbar rows={rows} onStore={store} onAutoDetect={autoDetect} onReset={reset} />
      <ColumnEditor
        columnConfigs={rows}
        sampleRow={previewRows[0]}
        onUpdateColumnConfig={(i, changes) => store(rows.map((r, j) => (j === i ? { ...r, ...changes } : r)))}
      />
      <Box>
        <Typography variant="h5" component="h3" sx={{ mb: 1 }}>
          Reference source preview
          <Typography component="span" variant="body2" color="text.secondary" sx={{ ml: 1 }}>
            {reference.source.name} · {shownRowsPhrase(previewRows.length, reference.preview)}
          </Typography>
        </Typography>
        <ReferenceRows name={reference.source.name} columns={refColumns} rows={previewRows.slice(0, PREVIEW_SHOWN)} />
      </Box>
    </Stack>
  );
}

// An empty mapping: the offer to seed it from the reference source, once its preview is read.
function EmptyMapping({ reference, onSeed }: { reference: ReferencePreview | null; onSeed: () => void }) {
  return (
    <Alert
      severity="warning"
      action={
        <Button
          variant="contained"
          color="warning"
          disabled={!reference?.preview}
          onClick={onSeed}
          data-testid="seed-from-reference"
        >
          Seed from reference
        </Button>
      }
      sx={{ alignItems: 'center' }}
    >
      The mapping is empty. Seed it from the reference source{reference ? ` (${reference.source.name})` : ''} to begin.
    </Alert>
  );
}

interface MappingToolbarProps {
  rows: ImportColumn[];
  onStore: (rows: ImportColumn[]) => void;
  onAutoDetect: () => void;
  onReset: () => void;
}

// The mapping's column counts, and its buttons: select or deselect all, auto-detect, reset.
function MappingToolbar({ rows, onStore, onAutoDetect, onReset }: MappingToolbarProps) {
  const counts = columnCounts(rows);
  const allImported = rows.every((r) => r.shouldImport);
  return (
    <Stack direction="row" sx={{ alignItems: 'center', justifyContent: 'space-between', gap: 2, flexWrap: 'wrap' }}>
      <Stack direction="row" spacing={1} sx={{ flexWrap: 'wrap', rowGap: 1 }} data-testid="column-counts">
        <Chip label={`${counts.total} columns`} />
        <Chip color="primary" variant="outlined" label={`${counts.imported} imported`} />
        <Chip color="secondary" variant="outlined" label={`${counts.pseudonymized} pseudonymized`} />
        <Chip color="warning" variant="outlined" label={`${counts.anonymized} anonymised`} />
      </Stack>
      <Stack direction="row" spacing={1} sx={{ flexWrap: 'wrap', rowGap: 1 }}>
        <Button variant="outlined" onClick={() => onStore(rows.map((r) => ({ ...r, shouldImport: !allImported })))}>
          {allImported ? 'Deselect All' : 'Select All'}
        </Button>
        <Button variant="outlined" startIcon={<AutoFixHighOutlined />} onClick={onAutoDetect}>
          Auto-detect Sensitive Data
        </Button>
        <Button variant="outlined" startIcon={<RestartAlt />} onClick={onReset}>
          Reset Column Types
        </Button>
      </Stack>
    </Stack>
  );
}
