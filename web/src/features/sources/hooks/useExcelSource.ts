// The Excel source editor's state and work: browsing for the workbook, listing its sheets, the
// preview, and the draft the page saves. It answers one view model per card of the editor: the
// file, the basic information, the range and the preview.

import { useMemo, useRef, useState } from 'react';
import { openExcelFileDialog } from '../../../lib/platform/dialogs';
import {
  EXCEL_OPEN_FAILED,
  EXCEL_PREVIEW_FAILED,
  EXCEL_SHEETS_FAILED,
  getExcelSheets,
  previewExcelData,
} from '../../preview/api/sourceCommands';
import { withoutPrefixes } from '../../../lib/errors';
import { isFileGone, sourceFileGoneText } from '../../../lib/model/sourceFileGone';
import { logger } from '../../../lib/telemetry/logger';
import type { ExcelSource, ImportConfiguration } from '../../../lib/model/records';
import type { PreviewColumn, PreviewRow } from '../../columns/utils/columnConfig';
import { isFilterActive, type RowFilter } from '../../../lib/model/rowFilter';
import type { ExtractionResult } from '../../preview/components/extraction';
import { exactRowTotal, withRowTotal } from '../../preview/utils/rowTotals';
import { usePageMessages } from '../../../components/hooks/usePageMessages';
import {
  columnLetters,
  excelConfiguration,
  excelFormOf,
  excelPreviewOptions,
  foundSheetsText,
  suggestedName,
  wholeNumber,
  type ExcelForm,
} from '../utils/sourceForms';
import { type SourceEditorProps } from '../components/sourceEditorProps';
import { basicsCard, previewCard } from '../utils/editorCards';
import { useDebouncedRepeat } from './useDebouncedRepeat';
import { useSaveTrigger } from './useSaveTrigger';
import { useUnsavedChanges } from './useUnsavedChanges';

interface SheetPreview {
  columns: (PreviewColumn | string)[];
  rows: PreviewRow[];
  total: number;
  filtered: boolean;
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));
// Under its title ("Failed to load sheets from Excel file") a failure reads as its reason alone.
const reason = (e: unknown) =>
  withoutPrefixes(message(e), [EXCEL_SHEETS_FAILED, EXCEL_PREVIEW_FAILED, EXCEL_OPEN_FAILED]);

export function useExcelSource({ dataSource, onSave, saveTrigger, onUnsavedChange }: SourceEditorProps<ExcelSource>) {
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
  const [importConfiguration, setImportConfiguration] = useState<ImportConfiguration | null>(
    stored.importConfiguration ?? null,
  );
  const [filter, setFilter] = useState<RowFilter | undefined>(stored.filter);
  const status = usePageMessages();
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
      status.showError('Failed to open file picker', message(e));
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
      status.showSuccess(foundSheetsText(list));
    } catch (e) {
      logger.error('Sheet loading error:', e);
      setSheets([]);
      status.showError('Failed to load sheets from Excel file', reason(e));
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
      setPreview({
        columns: r.columns ?? [],
        rows: r.rows ?? [],
        total: r.total_rows ?? 0,
        filtered: isFilterActive(filter),
      });
    } catch (e) {
      status.showError(
        'Failed to preview Excel data',
        isFileGone(message(e)) ? sourceFileGoneText(f.filePath, 'preview') : reason(e),
      );
      setPreview(null);
    } finally {
      setLoading(false);
    }
  }

  useDebouncedRepeat(filter, preview !== null, () => void runPreview());

  const draft = { name, isActive, configuration: excelConfiguration(form, { importConfiguration, filter }) };
  useUnsavedChanges(dataSource, draft, onUnsavedChange);
  useSaveTrigger(saveTrigger, () => onSave({ ...dataSource, ...draft, type: 'excel', updatedAt: new Date() }));

  const columns = useMemo(
    () => (preview?.columns ?? []).map((c) => (typeof c === 'string' ? { name: c } : c)),
    [preview],
  );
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
  return {
    status,
    file: {
      filePath: form.filePath,
      // A path typed in: the sheets listed for the last one no longer hold.
      onFilePath: (filePath: string) => {
        set({ filePath });
        setSheets([]);
      },
      onBrowse: browse,
      sheets,
      sheetName: form.sheetName,
      onChooseSheet: (sheetName: string) => chooseSheet(sheetName),
      onSheetName: (sheetName: string) => set({ sheetName }),
      loadingSheets,
      onLoadSheets: loadSheets,
      hasHeader: form.hasHeader,
      onHasHeader: (hasHeader: boolean) => set({ hasHeader }),
    },
    basics: basicsCard(name, isActive, setName, setActive),
    range: {
      startRowText,
      // An emptied or unreadable start row reads as row 1.
      onStartRow: (text: string) => {
        setStartRowText(text);
        setRange({ startRow: wholeNumber(text) || 1 });
      },
      onStartRowDone: () => setStartRowText(String(form.startRow)),
      endRow: form.endRow,
      endRowBad,
      onEndRow: (endRow: string) => set({ endRow }),
      startColumn: form.startColumn,
      onStartColumn: (text: string) => setRange({ startColumn: columnLetters(text) }),
      endColumn: form.endColumn,
      onEndColumn: (text: string) => setRange({ endColumn: columnLetters(text) }),
      // Saved by an earlier version, which counted from the first non-empty cell.
      countedFromFirstCell: !form.rangeOrigin,
    },
    preview: previewCard(
      {
        loading,
        disabled: !form.filePath.trim(),
        onPreview: () => void runPreview(),
        onHide: preview ? () => setPreview(null) : undefined,
      },
      { columns: columns, filter, setFilter, extraction, importConfiguration, setImportConfiguration, stored },
    ),
    // A preview read that found no rows.
    noRows: preview !== null && !preview.rows.length,
  };
}
