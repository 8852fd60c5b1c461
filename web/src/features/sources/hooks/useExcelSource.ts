// The Excel source editor's state and work: browsing for the workbook and listing its sheets (see
// useExcelSheets), the range, the preview (see useExcelPreview), and the draft the page saves. It
// answers one view model per card of the editor: the file, the basic information, the range and
// the preview.

import { useRef, useState } from 'react';
import type { ExcelSource } from '../../../lib/model/records';
import { usePageMessages } from '../../../components/hooks/usePageMessages';
import { columnLetters, excelConfiguration, excelFormOf, wholeNumber, type ExcelForm } from '../utils/sourceForms';
import { type SourceEditorProps } from '../components/sourceEditorProps';
import { previewCard } from '../utils/editorCards';
import { useDebouncedRepeat } from './useDebouncedRepeat';
import { useExcelPreview } from './useExcelPreview';
import { useExcelSheets } from './useExcelSheets';
import { useSourceDraft, useSourceFields } from './useSourceFields';

export function useExcelSource(props: SourceEditorProps<ExcelSource>) {
  const { dataSource } = props;
  const stored = dataSource.configuration;
  const fields = useSourceFields(dataSource);
  const { name, setName, isActive, importConfiguration, filter } = fields;
  const [form, setForm] = useState<ExcelForm>(() => excelFormOf(stored));
  // The Start Row field shows what is typed (an emptied field reads as row 1).
  const [startRowText, setStartRowText] = useState(() => String(form.startRow));
  const status = usePageMessages();
  const formRef = useRef(form);
  formRef.current = form;

  const set = (changes: Partial<ExcelForm>) => setForm((f) => ({ ...f, ...changes }));
  const setRange = (changes: Partial<ExcelForm>) => set({ ...changes, rangeOrigin: 'a1' });
  const read = useExcelPreview(dataSource, formRef, filter, status);
  const { preview } = read;
  const workbook = useExcelSheets({ form, formRef, set, name, setName, onSheetChosen: read.clear, status });

  useDebouncedRepeat(filter, preview !== null, () => void read.run());

  useSourceDraft(props, { name, isActive, configuration: excelConfiguration(form, { importConfiguration, filter }) });

  const endRowBad = form.endRow.trim() !== '' && (wholeNumber(form.endRow) ?? 0) < 1;
  return {
    status,
    file: {
      filePath: form.filePath,
      // A path typed in: the sheets listed for the last one no longer hold.
      onFilePath: (filePath: string) => {
        set({ filePath });
        workbook.forget();
      },
      onBrowse: workbook.browse,
      sheets: workbook.sheets,
      sheetName: form.sheetName,
      onChooseSheet: (sheetName: string) => workbook.chooseSheet(sheetName),
      onSheetName: (sheetName: string) => set({ sheetName }),
      loadingSheets: workbook.loadingSheets,
      onLoadSheets: workbook.loadSheets,
      hasHeader: form.hasHeader,
      onHasHeader: (hasHeader: boolean) => set({ hasHeader }),
    },
    basics: fields.basics,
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
        loading: read.loading,
        disabled: !form.filePath.trim(),
        onPreview: () => void read.run(),
        onHide: preview ? read.clear : undefined,
      },
      fields.previewState(read.columns, read.extraction),
    ),
    // A preview read that found no rows.
    noRows: preview !== null && !preview.rows.length,
  };
}
