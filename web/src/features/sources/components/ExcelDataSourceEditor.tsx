// The editor of an Excel workbook source: the file, the sheet (listed from the workbook), the
// header and the cell range (rows and columns numbered as Excel shows them), the preview, the row
// filter and the column configuration.

import { memo } from 'react';
import { Checkbox, FormControlLabel, MenuItem, Stack, TextField, Typography } from '@mui/material';
import { BusyButton } from '../../../components/BusyButton';
import type { ExcelSource } from '../../../lib/model/records';
import { BasicInformation } from './BasicInformation';
import { PreviewActions } from './PreviewActions';
import { FilePathField } from './FilePathField';
import { PreviewSection } from './PreviewSection';
import { SourceSection } from './SourceSection';
import { StatusBoxes } from './StatusBoxes';
import { type SourceEditorProps } from './sourceEditorProps';
import { selectTestId } from '../../../components/selectTestId';
import { useExcelSource } from '../hooks/useExcelSource';

// Shown again only when its own props change, not with the page around it (its save state).
export const ExcelDataSourceEditor = memo(function ExcelDataSourceEditor({
  dataSource,
  onSave,
  saveTrigger,
  onUnsavedChange,
}: SourceEditorProps<ExcelSource>) {
  const { status, file, basics, range, preview, noRows } = useExcelSource({
    dataSource,
    onSave,
    saveTrigger,
    onUnsavedChange,
  });
  return (
    <Stack spacing={3}>
      <StatusBoxes status={status} />
      <ExcelFileFields file={file} />
      <BasicInformation {...basics} />
      <ExcelRangeFields range={range} />
      <PreviewSection
        button={<PreviewActions {...preview.actions} />}
        before={noRows ? <Typography color="text.secondary">No data to preview</Typography> : undefined}
        {...preview.section}
      />
    </Stack>
  );
});

type ExcelSourceModel = ReturnType<typeof useExcelSource>;

// The workbook: its path, the sheet (chosen from those listed, or typed while none are) and whether
// the first row holds the headers.
function ExcelFileFields({ file }: { file: ExcelSourceModel['file'] }) {
  return (
    <SourceSection title="File Configuration">
      <Stack spacing={2}>
        <FilePathField filePath={file.filePath} onFilePath={file.onFilePath} onBrowse={file.onBrowse} />
        <Stack direction="row" spacing={1} sx={{ alignItems: 'flex-start' }}>
          {file.sheets.length ? (
            <TextField
              select
              label="Sheet"
              value={file.sheetName}
              onChange={(e) => file.onChooseSheet(e.target.value)}
              fullWidth
              slotProps={{
                select: { displayEmpty: true, ...selectTestId('sheet-select') },
                inputLabel: { shrink: true },
              }}
            >
              <MenuItem value="">Select a sheet...</MenuItem>
              {file.sheets.map((s) => (
                <MenuItem key={s} value={s}>
                  {s}
                </MenuItem>
              ))}
            </TextField>
          ) : (
            <TextField
              label="Sheet"
              placeholder="Sheet1"
              value={file.sheetName}
              onChange={(e) => file.onSheetName(e.target.value)}
              fullWidth
              slotProps={{ htmlInput: { 'data-testid': 'sheet-name' } }}
            />
          )}
          <BusyButton
            variant="outlined"
            busy={file.loadingSheets}
            busyLabel="Loading..."
            onClick={file.onLoadSheets}
            sx={{ flexShrink: 0, height: 40, mt: 0.5 }}
            data-testid="load-sheets"
          >
            Load Sheets
          </BusyButton>
        </Stack>
        <FormControlLabel
          control={<Checkbox checked={file.hasHeader} onChange={(e) => file.onHasHeader(e.target.checked)} />}
          label="First row contains headers"
        />
      </Stack>
    </SourceSection>
  );
}

// The cells read: rows and columns as Excel numbers them, the end ones optional.
function ExcelRangeFields({ range }: { range: ExcelSourceModel['range'] }) {
  return (
    <SourceSection title="Range Configuration">
      <Stack spacing={2}>
        <Stack direction={{ xs: 'column', sm: 'row' }} spacing={2}>
          <TextField
            label="Start Row"
            type="number"
            value={range.startRowText}
            onChange={(e) => range.onStartRow(e.target.value)}
            onBlur={range.onStartRowDone}
            slotProps={{ htmlInput: { min: 1, 'data-testid': 'start-row' } }}
            fullWidth
          />
          <TextField
            label="End Row (optional)"
            type="number"
            placeholder="Leave empty for all rows"
            value={range.endRow}
            error={range.endRowBad}
            onChange={(e) => range.onEndRow(e.target.value)}
            slotProps={{ htmlInput: { min: 1, 'data-testid': 'end-row' }, inputLabel: { shrink: true } }}
            fullWidth
          />
        </Stack>
        <Stack direction={{ xs: 'column', sm: 'row' }} spacing={2}>
          <TextField
            label="Start Column"
            placeholder="A"
            value={range.startColumn}
            onChange={(e) => range.onStartColumn(e.target.value)}
            slotProps={{ htmlInput: { 'data-testid': 'start-column' } }}
            fullWidth
          />
          <TextField
            label="End Column (optional)"
            placeholder="Leave empty for all columns"
            value={range.endColumn}
            onChange={(e) => range.onEndColumn(e.target.value)}
            slotProps={{ htmlInput: { 'data-testid': 'end-column' }, inputLabel: { shrink: true } }}
            fullWidth
          />
        </Stack>
        {range.countedFromFirstCell && (
          <Typography variant="body2" sx={{ color: 'warning.dark' }}>
            This source was saved by an earlier version, which counted rows and columns from the first non-empty cell
            rather than from A1. It still reads the same cells as before. Edit Start Row, Start Column or End Column to
            switch to the row and column numbers Excel shows.
          </Typography>
        )}
        <Typography variant="body2" color="text.secondary">
          Rows and columns are numbered as Excel shows them. Use Excel column notation (A, B, C, etc.) for columns.
          Leave end row/column empty to read until the end of data.
        </Typography>
      </Stack>
    </SourceSection>
  );
}
