// A source's preview: its filter editor and its column configuration panel.

import { Box, Stack } from '@mui/material';
import { type ReactNode } from 'react';
import type { ImportConfiguration } from '../../../lib/model/records';
import { RowFilterEditor, type FilterColumn } from '../../filters/components/RowFilterEditor';
import type { RowFilter } from '../../../lib/model/rowFilter';
import type { ExtractionResult } from '../../preview/components/extraction';
import { ColumnConfigurationPanel } from '../../preview/components/ColumnConfigurationPanel';
import { SourceSection } from './SourceSection';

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
  // What the column panel shows while there is nothing to configure (null: nothing).
  emptyText?: string | null;
}

export function PreviewSection(p: PreviewSectionProps) {
  return (
    <SourceSection title={p.title ?? 'Data Preview'} actions={p.button}>
      <Stack spacing={3}>
        {p.before}
        <RowFilterEditor columns={p.filterColumns} value={p.filter} onChange={p.onFilter} />
        <Box>
          <ColumnConfigurationPanel
            extractionResult={p.extraction}
            initialConfiguration={p.importConfiguration}
            onConfigurationChange={p.onImportConfiguration}
            emptyText={p.emptyText}
          />
        </Box>
      </Stack>
    </SourceSection>
  );
}
