// The editor of a CSV file source: the file with its delimiter, header and date format, the
// preview with its row total, the row filter and the column configuration (its state and steps:
// useCsvSource). Failures are shown in the editor's own error box, one at a time.

import { memo } from 'react';
import { Button, Checkbox, FormControlLabel, MenuItem, Stack, TextField } from '@mui/material';
import type { CsvSource } from '../../../lib/model/records';
import { useCsvSource } from '../hooks/useCsvSource';
import { DATE_LOCALES, DELIMITERS } from '../utils/sourceForms';
import { BasicInformation } from './BasicInformation';
import { PreviewActions } from './PreviewActions';
import { PreviewSection } from './PreviewSection';
import { SourceSection } from './SourceSection';
import { StatusBoxes } from './StatusBoxes';
import type { SourceEditorProps } from './sourceEditorProps';
import { filterColumnsOf } from '../utils/filterColumns';
import { selectTestId } from '../../../components/selectTestId';

// Shown again only when its own props change, not with the page around it (its save state).
export const CsvDataSourceEditor = memo(function CsvDataSourceEditor(props: SourceEditorProps<CsvSource>) {
  const {
    name,
    setName,
    isActive,
    setActive,
    form,
    setForm,
    changeSource,
    preview,
    loading,
    importConfiguration,
    setImportConfiguration,
    filter,
    setFilter,
    totals,
    status,
    browse,
    runPreview,
    extraction,
    emptyFile,
  } = useCsvSource(props);
  const stored = props.dataSource.configuration;
  return (
    <Stack spacing={3}>
      <StatusBoxes status={status} />
      <SourceSection title="File Configuration">
        <Stack spacing={2}>
          <Stack direction="row" spacing={1}>
            <TextField
              label="File Path *"
              value={form.filePath}
              onChange={(e) => changeSource({ filePath: e.target.value })}
              fullWidth
              slotProps={{ htmlInput: { 'data-testid': 'file-path' } }}
            />
            <Button variant="outlined" onClick={browse} sx={{ flexShrink: 0 }}>
              Browse
            </Button>
          </Stack>
          <Stack direction={{ xs: 'column', sm: 'row' }} spacing={2}>
            <TextField
              select
              label="Delimiter"
              value={DELIMITERS.some((d) => d.value === form.delimiter) ? form.delimiter : ''}
              onChange={(e) => changeSource({ delimiter: e.target.value })}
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
              value={form.dateLocale}
              onChange={(e) => changeSource({ dateLocale: e.target.value })}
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
            control={
              <Checkbox checked={form.hasHeader} onChange={(e) => setForm({ ...form, hasHeader: e.target.checked })} />
            }
            label="First row contains headers"
          />
        </Stack>
      </SourceSection>
      <BasicInformation name={name} isActive={isActive} onName={setName} onActive={setActive} />
      <PreviewSection
        button={
          <PreviewActions
            loading={loading}
            disabled={!form.filePath.trim()}
            onPreview={() => void runPreview()}
            counting={totals.total?.counting}
            onCancelCount={totals.cancel}
          />
        }
        filterColumns={filterColumnsOf(preview?.columns, importConfiguration)}
        filter={filter}
        onFilter={setFilter}
        extraction={extraction}
        importConfiguration={stored.importConfiguration}
        onImportConfiguration={setImportConfiguration}
        emptyText={emptyFile ? null : undefined}
      />
    </Stack>
  );
});
