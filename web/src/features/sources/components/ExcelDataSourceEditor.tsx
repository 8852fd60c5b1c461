// The editor of an Excel workbook source: the file, the sheet (listed from the workbook), the
// header and the cell range (rows and columns numbered as Excel shows them), the preview, the row
// filter and the column configuration.

import { Button, Checkbox, FormControlLabel, MenuItem, Stack, TextField, Typography } from '@mui/material';
import { useMemo, useRef, useState } from 'react';
import { BusyButton } from '../../../components/BusyButton';
import { openExcelFileDialog } from '../../../lib/platform/dialogs';
import { getExcelSheets, previewExcelData } from '../../preview/api/sourceCommands';
import { logger } from '../../../lib/telemetry/logger';
import type { ExcelSource, ImportConfiguration } from '../../../lib/model/records';
import type { PreviewColumn, PreviewRow } from '../../columns/utils/columnConfig';
import { isFilterActive, type RowFilter } from '../../../lib/model/rowFilter';
import type { ExtractionResult } from '../../preview/components/extraction';
import { exactRowTotal, withRowTotal } from '../../preview/utils/rowTotals';
import { useStatusMessages } from '../hooks/useStatusMessages';
import { columnLetters, excelConfiguration, excelFormOf, excelPreviewOptions, suggestedName, wholeNumber, type ExcelForm } from '../utils/sourceForms';
import { BasicInformation } from './BasicInformation';
import { PreviewActions } from './PreviewActions';
import { PreviewSection } from './PreviewSection';
import { SourceSection } from './SourceSection';
import { StatusBoxes } from './StatusBoxes';
import { type SourceEditorProps } from './sourceEditorProps';
import { useDebouncedRepeat } from '../hooks/useDebouncedRepeat';
import { useSaveTrigger } from '../hooks/useSaveTrigger';
import { useUnsavedChanges } from '../hooks/useUnsavedChanges';
import { filterColumnsOf } from '../utils/filterColumns';
import { selectTestId } from '../../../components/selectTestId';

interface SheetPreview {
  columns: (PreviewColumn | string)[];
  rows: PreviewRow[];
  total: number;
  filtered: boolean;
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function ExcelDataSourceEditor({ dataSource, onSave, saveTrigger, onUnsavedChange }: SourceEditorProps<ExcelSource>) {
  const stored = dataSource.configuration;
  const [name, setName] = useState(dataSource.name);
  const [isActive, setActive] = useState(dataSource.isActive);
  const [form, setForm] = useState<ExcelForm>(() => excelFormOf(stored));
  // The Start Row field shows what is typed (an emptied field reads as row 1).
  const [startRowText, setStartRowText] = useState(() => String(form.startRow));
  const [sheets, setSheets] = useState<string[]>([]);
  const [loadingSheets, setLoadingSheets] = useState(false);
  const [loading, setLoading] = useState(false);
  const [preview, setPreview] = useState<SheetPreview | null>(null);
  const [importConfiguration, setImportConfiguration] = useState<ImportConfiguration | null>(stored.importConfiguration ?? null);
  const [filter, setFilter] = useState<RowFilter | undefined>(stored.filter);
  const status = useStatusMessages();
  const formRef = useRef(form);
  formRef.current = form;

  const set = (changes: Partial<ExcelForm>) => setForm((f) => ({ ...f, ...changes }));
  const setRange = (changes: Partial<ExcelForm>) => set({ ...changes, rangeOrigin: 'a1' });
  const chooseSheet = (sheetName: string, list = sheets) => {
    set({ sheetName, sheetIndex: Math.max(0, list.indexOf(sheetName)) });
    setPreview(null);
  };

  async function browse() {
    try {
      const path = await openExcelFileDialog();
      if (!path) return;
      set({ filePath: path });
      setSheets([]);
      if (!name) setName(suggestedName(path));
      setTimeout(async () => {
        try {
          const list = await getExcelSheets(path);
          setSheets(list);
          if (list.length) chooseSheet(list[0], list);
        } catch (e) {
          logger.error('Auto sheet loading error:', e);
          setSheets([]);
        }
      }, 100);
    } catch (e) {
      logger.error('File picker error:', e);
      status.showError('Failed to open file picker');
    }
  }

  async function loadSheets() {
    logger.info('Loading sheets from Excel file:', form.filePath);
    if (!form.filePath.trim()) return status.showError('Please select a file first');
    setLoadingSheets(true);
    try {
      const list = await getExcelSheets(form.filePath);
      if (!list.length) {
        setSheets([]);
        return status.showError('No sheets found in the Excel file');
      }
      setSheets(list);
      if (!formRef.current.sheetName) chooseSheet(list[0], list);
      status.showSuccess(`Found ${list.length} sheets: ${list.join(', ')}`);
    } catch (e) {
      logger.error('Sheet loading error:', e);
      setSheets([]);
      status.showError('Failed to load sheets from Excel file', message(e));
    } finally {
      setLoadingSheets(false);
    }
  }

  async function runPreview() {
    const f = formRef.current;
    logger.info('Previewing Excel data:', f.filePath);
    if (!f.filePath.trim()) return status.showError('Please select a file first');
    setLoading(true);
    try {
      const r = await previewExcelData(f.filePath, excelPreviewOptions(f, filter));
      setPreview({ columns: r.columns ?? [], rows: r.rows ?? [], total: r.total_rows ?? 0, filtered: isFilterActive(filter) });
    } catch (e) {
      status.showError('Failed to preview Excel data', message(e));
      setPreview(null);
    } finally {
      setLoading(false);
    }
  }

  useDebouncedRepeat(filter, preview !== null, () => void runPreview());

  const draft = { name, isActive, configuration: excelConfiguration(form, { importConfiguration, filter }) };
  useUnsavedChanges(dataSource, draft, onUnsavedChange);
  useSaveTrigger(saveTrigger, () => onSave({ ...dataSource, ...draft, type: 'excel', updatedAt: new Date() }));

  const columns = useMemo(() => (preview?.columns ?? []).map((c) => (typeof c === 'string' ? { name: c } : c)), [preview]);
  const extraction: ExtractionResult | null = useMemo(() => {
    if (!preview || !preview.rows.length || !columns.length) return null;
    return {
      columns: columns.map((c) => ({ ...c, type: c.type || 'string', nullable: true, isPrimaryKey: false })),
      previewData: preview.rows,
      sourceInfo: dataSource,
      extractedAt: new Date(),
      ...withRowTotal(exactRowTotal(preview.total, preview.filtered), preview.rows.length),
    };
  }, [preview, columns, dataSource]);

  const endRowBad = form.endRow.trim() !== '' && (wholeNumber(form.endRow) ?? 0) < 1;
  return (
    <Stack spacing={3}>
      <StatusBoxes status={status} />
      <SourceSection title="File Configuration">
        <Stack spacing={2}>
          <Stack direction="row" spacing={1}>
            <TextField
              label="File Path *"
              value={form.filePath}
              onChange={(e) => {
                set({ filePath: e.target.value });
                setSheets([]);
              }}
              fullWidth
              slotProps={{ htmlInput: { 'data-testid': 'file-path' } }}
            />
            <Button variant="outlined" onClick={browse} sx={{ flexShrink: 0 }}>
              Browse
            </Button>
          </Stack>
          <Stack direction="row" spacing={1} sx={{ alignItems: 'flex-start' }}>
            {sheets.length ? (
              <TextField select label="Sheet" value={form.sheetName} onChange={(e) => chooseSheet(e.target.value)} fullWidth slotProps={{ select: { displayEmpty: true, ...selectTestId('sheet-select') }, inputLabel: { shrink: true } }}>
                <MenuItem value="">Select a sheet...</MenuItem>
                {sheets.map((s) => (
                  <MenuItem key={s} value={s}>
                    {s}
                  </MenuItem>
                ))}
              </TextField>
            ) : (
              <TextField label="Sheet" placeholder="Sheet1" value={form.sheetName} onChange={(e) => set({ sheetName: e.target.value })} fullWidth slotProps={{ htmlInput: { 'data-testid': 'sheet-name' } }} />
            )}
            <BusyButton variant="outlined" busy={loadingSheets} busyLabel="Loading..." onClick={loadSheets} sx={{ flexShrink: 0, height: 40, mt: 0.5 }} data-testid="load-sheets">
              Load Sheets
            </BusyButton>
          </Stack>
          <FormControlLabel control={<Checkbox checked={form.hasHeader} onChange={(e) => set({ hasHeader: e.target.checked })} />} label="First row contains headers" />
        </Stack>
      </SourceSection>
      <BasicInformation name={name} isActive={isActive} onName={setName} onActive={setActive} />
      <SourceSection title="Range Configuration">
        <Stack spacing={2}>
          <Stack direction={{ xs: 'column', sm: 'row' }} spacing={2}>
            <TextField
              label="Start Row"
              type="number"
              value={startRowText}
              onChange={(e) => {
                setStartRowText(e.target.value);
                setRange({ startRow: wholeNumber(e.target.value) || 1 });
              }}
              onBlur={() => setStartRowText(String(form.startRow))}
              slotProps={{ htmlInput: { min: 1, 'data-testid': 'start-row' } }}
              fullWidth
            />
            <TextField label="End Row (optional)" type="number" placeholder="Leave empty for all rows" value={form.endRow} error={endRowBad} onChange={(e) => set({ endRow: e.target.value })} slotProps={{ htmlInput: { min: 1, 'data-testid': 'end-row' }, inputLabel: { shrink: true } }} fullWidth />
          </Stack>
          <Stack direction={{ xs: 'column', sm: 'row' }} spacing={2}>
            <TextField label="Start Column" placeholder="A" value={form.startColumn} onChange={(e) => setRange({ startColumn: columnLetters(e.target.value) })} slotProps={{ htmlInput: { 'data-testid': 'start-column' } }} fullWidth />
            <TextField label="End Column (optional)" placeholder="Leave empty for all columns" value={form.endColumn} onChange={(e) => setRange({ endColumn: columnLetters(e.target.value) })} slotProps={{ htmlInput: { 'data-testid': 'end-column' }, inputLabel: { shrink: true } }} fullWidth />
          </Stack>
          {!form.rangeOrigin && (
            <Typography variant="body2" sx={{ color: 'warning.dark' }}>
              This source was saved by an earlier version, which counted rows and columns from the first non-empty cell rather than from A1. It still reads the same cells as before. Edit Start Row, Start Column or End Column to switch to the row and column numbers Excel shows.
            </Typography>
          )}
          <Typography variant="body2" color="text.secondary">
            Rows and columns are numbered as Excel shows them. Use Excel column notation (A, B, C, etc.) for columns. Leave end row/column empty to read until the end of data.
          </Typography>
        </Stack>
      </SourceSection>
      <PreviewSection
        button={<PreviewActions loading={loading} disabled={!form.filePath.trim()} onPreview={() => void runPreview()} onHide={preview ? () => setPreview(null) : undefined} />}
        before={preview && !preview.rows.length ? <Typography color="text.secondary">No data to preview</Typography> : undefined}
        filterColumns={filterColumnsOf(columns, importConfiguration)}
        filter={filter}
        onFilter={setFilter}
        extraction={extraction}
        importConfiguration={stored.importConfiguration}
        onImportConfiguration={setImportConfiguration}
      />
    </Stack>
  );
}
