// The editor of a CSV file source: the file with its delimiter, header and date format, the
// preview with its row total, the row filter and the column configuration (its state and steps:
// useCsvSource). Failures are shown in the editor's own error box, one at a time.

import { memo } from 'react';
import { Checkbox, FormControlLabel, MenuItem, Stack, TextField } from '@mui/material';
import type { CsvSource } from '../../../lib/model/records';
import { useCsvSource } from '../hooks/useCsvSource';
import { DATE_LOCALES, DELIMITERS } from '../utils/sourceForms';
import { BasicInformation } from './BasicInformation';
import { PreviewActions } from './PreviewActions';
import { FilePathField } from './FilePathField';
import { PreviewSection } from './PreviewSection';
import { SourceSection } from './SourceSection';
import { StatusBoxes } from './StatusBoxes';
import type { SourceEditorProps } from './sourceEditorProps';
import { selectTestId } from '../../../components/selectTestId';

// Shown again only when its own props change, not with the page around it (its save state).
export const CsvDataSourceEditor = memo(function CsvDataSourceEditor(props: SourceEditorProps<CsvSource>) {
  const { status, file, basics, preview } = useCsvSource(props);
  return (
    <Stack spacing={3}>
      <StatusBoxes status={status} />
      <SourceSection title="File Configuration">
        <Stack spacing={2}>
          <FilePathField filePath={file.filePath} onFilePath={file.onFilePath} onBrowse={file.onBrowse} />
          <Stack direction={{ xs: 'column', sm: 'row' }} spacing={2}>
            <TextField
              select
              label="Delimiter"
              value={DELIMITERS.some((d) => d.value === file.delimiter) ? file.delimiter : ''}
              onChange={(e) => file.onDelimiter(e.target.value)}
              sx={{ minWidth: 200 }}
              slotProps={{ select: selectTestId('delimiter') }}
            >
              {DELIMITERS.map((d) => (
                <MenuItem key={d.label} value={d.value}>
                  {d.label}
                </MenuItem>
              ))}
            </TextField>
            <TextField
              select
              label="Date Format"
              value={file.dateLocale}
              onChange={(e) => file.onDateLocale(e.target.value)}
              sx={{ minWidth: 260 }}
            >
              {DATE_LOCALES.map((d) => (
                <MenuItem key={d.value} value={d.value}>
                  {d.label}
                </MenuItem>
              ))}
            </TextField>
          </Stack>
          <FormControlLabel
            control={<Checkbox checked={file.hasHeader} onChange={(e) => file.onHasHeader(e.target.checked)} />}
            label="First row contains headers"
          />
        </Stack>
      </SourceSection>
      <BasicInformation {...basics} />
      <PreviewSection button={<PreviewActions {...preview.actions} />} {...preview.section} />
    </Stack>
  );
});
