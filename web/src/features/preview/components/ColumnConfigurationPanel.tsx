// The column configuration of a source: the counts and bulk actions, the column editor and the
// preview table. Keeps the column list, rebuilds it from each new preview (keeping the choices
// made) and reports it as an import configuration on every change.

import AutoFixHighOutlined from '@mui/icons-material/AutoFixHighOutlined';
import RestartAlt from '@mui/icons-material/RestartAlt';
import { Box, Button, Stack, Typography } from '@mui/material';
import { useEffect, useRef, useState } from 'react';
import type { ImportColumn, ImportConfiguration } from '../../../lib/model/records';
import { ColumnEditor } from '../../columns/components/ColumnEditor';
import { columnCounts } from '../../columns/utils/columnEdits';
import {
  detectSensitiveColumns,
  importConfigurationOf,
  mergeColumnConfigs,
  sameColumnConfigs,
} from '../../columns/utils/columnConfig';
import { DataPreviewTable } from './DataPreviewTable';
import type { ExtractionResult } from './extraction';

interface ColumnConfigurationHeaderProps {
  columnConfigs: ImportColumn[];
  onToggleAllImport: () => void;
  onDetectSensitiveColumns: () => void;
  onResetColumnMappings?: () => void;
}

function ColumnConfigurationHeader({
  columnConfigs,
  onToggleAllImport,
  onDetectSensitiveColumns,
  onResetColumnMappings,
}: ColumnConfigurationHeaderProps) {
  const n = columnCounts(columnConfigs);
  const allImported = n.total > 0 && n.imported === n.total;
  return (
    <Stack direction="row" sx={{ justifyContent: 'space-between', alignItems: 'center', gap: 2, flexWrap: 'wrap' }}>
      <Box>
        <Typography variant="h6" component="h3">
          Column Configuration
        </Typography>
        <Typography variant="body2" color="text.secondary" data-testid="column-counts">
          {n.imported}/{n.total} columns selected
          {n.pseudonymized > 0 && ` • ${n.pseudonymized} pseudonymized`}
          {n.anonymized > 0 && ` • ${n.anonymized} anonymised`}
        </Typography>
      </Box>
      <Stack direction="row" spacing={1} sx={{ flexWrap: 'wrap', rowGap: 1 }}>
        <Button variant="outlined" onClick={onToggleAllImport}>
          {allImported ? 'Deselect All' : 'Select All'}
        </Button>
        <Button variant="outlined" startIcon={<AutoFixHighOutlined />} onClick={onDetectSensitiveColumns}>
          Auto-detect Sensitive Data
        </Button>
        {onResetColumnMappings && (
          <Button variant="outlined" startIcon={<RestartAlt />} onClick={onResetColumnMappings}>
            Reset Column Types
          </Button>
        )}
      </Stack>
    </Stack>
  );
}

interface ColumnConfigurationPanelProps {
  extractionResult: ExtractionResult | null;
  onConfigurationChange: (c: ImportConfiguration) => void;
  initialConfiguration?: ImportConfiguration | null;
  // What shows while there is nothing to configure; null: nothing (the editor says why already).
  emptyText?: string | null;
}

const NOTHING_YET = 'No data to preview. Please select a file and validate it first.';

export function ColumnConfigurationPanel({
  extractionResult,
  onConfigurationChange,
  initialConfiguration,
  emptyText = NOTHING_YET,
}: ColumnConfigurationPanelProps) {
  const [columns, setColumns] = useState<ImportColumn[]>(() =>
    !extractionResult && initialConfiguration?.columns?.length ? initialConfiguration.columns : [],
  );
  const report = useRef(onConfigurationChange);
  report.current = onConfigurationChange;
  const detected = extractionResult?.columns;

  useEffect(() => {
    if (!detected) return;
    setColumns((current) => {
      const merged = mergeColumnConfigs(detected, initialConfiguration?.columns, current);
      return sameColumnConfigs(merged, current) ? current : merged;
    });
    // Rebuilt only when the detected columns change.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [detected]);

  useEffect(() => report.current(importConfigurationOf(columns)), [columns]);

  if (!extractionResult && columns.length === 0)
    return emptyText === null ? null : <Typography color="text.secondary">{emptyText}</Typography>;

  const rows = extractionResult?.previewData ?? [];
  const allImported = columns.length > 0 && columns.every((c) => c.shouldImport);
  return (
    <Stack spacing={2} data-testid="column-configuration">
      <ColumnConfigurationHeader
        columnConfigs={columns}
        onToggleAllImport={() => setColumns(columns.map((c) => ({ ...c, shouldImport: !allImported })))}
        onDetectSensitiveColumns={() => setColumns(detectSensitiveColumns(columns, rows))}
        onResetColumnMappings={() => {
          if (extractionResult?.columns.length) setColumns(mergeColumnConfigs(extractionResult.columns, null, null));
        }}
      />
      <ColumnEditor
        columnConfigs={columns}
        sampleRow={rows[0] ?? null}
        onUpdateColumnConfig={(i, changes) =>
          setColumns((list) => list.map((c, j) => (j === i ? { ...c, ...changes } : c)))
        }
      />
      {extractionResult && <DataPreviewTable columnConfigs={columns} extractionResult={extractionResult} />}
    </Stack>
  );
}
