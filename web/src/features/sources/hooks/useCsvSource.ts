// The state and steps of the CSV file source editor: the form (the delimiter and header detected
// when a file is browsed), the preview with its row total (counted exactly, and cancellably, when
// the preview could only estimate it), the row filter and the column configuration, the draft it
// saves on the page's counter. Failures go to the editor's status messages, one at a time. It
// answers one view model per card of the editor: the file, the basic information and the preview.

import { useMemo, useState } from 'react';
import { openCsvFileDialog } from '../../../lib/platform/dialogs';
import { countCsvRows, previewCsvData, validateCsvFile, type SourcePreview } from '../../preview/api/sourceCommands';
import { isFileGone, sourceFileGoneText } from '../../../lib/model/sourceFileGone';
import { logger } from '../../../lib/telemetry/logger';
import type { CsvSource, ImportConfiguration } from '../../../lib/model/records';
import { isFilterActive, type RowFilter } from '../../../lib/model/rowFilter';
import type { ExtractionResult } from '../../preview/components/extraction';
import { useRowTotal } from '../../preview/hooks/useRowTotals';
import { exactRowTotal, withRowTotal, type RowTotal } from '../../preview/utils/rowTotals';
import { usePageMessages } from '../../../components/hooks/usePageMessages';
import {
  csvConfiguration,
  csvCountOptions,
  csvFormOf,
  csvPreviewOptions,
  emptyFileText,
  getDelimiterDisplayName,
  suggestedName,
  type CsvForm,
} from '../utils/sourceForms';
import type { SourceEditorProps } from '../components/sourceEditorProps';
import { basicsCard, previewCard } from '../utils/editorCards';
import { useDebouncedRepeat } from './useDebouncedRepeat';
import { useSaveTrigger } from './useSaveTrigger';
import { useUnsavedChanges } from './useUnsavedChanges';

type CsvPreview = SourcePreview;

export function useCsvSource({ dataSource, onSave, saveTrigger, onUnsavedChange }: SourceEditorProps<CsvSource>) {
  const stored = dataSource.configuration;
  const [name, setName] = useState(dataSource.name);
  const [isActive, setActive] = useState(dataSource.isActive);
  const [form, setForm] = useState<CsvForm>(() => csvFormOf(stored));
  const [preview, setPreview] = useState<CsvPreview | null>(null);
  const [loading, setLoading] = useState(false);
  const [importConfiguration, setImportConfiguration] = useState<ImportConfiguration | null>(
    stored.importConfiguration ?? null,
  );
  const [filter, setFilter] = useState<RowFilter | undefined>(stored.filter);
  // The file holds nothing: the editor says so, and nothing else asks for a file.
  const [emptyFile, setEmptyFile] = useState(false);
  const totals = useRowTotal();
  const status = usePageMessages();

  // A new file, delimiter or date format makes the preview and its total stale.
  const changeSource = (changes: Partial<CsvForm>) => {
    setForm((f) => ({ ...f, ...changes }));
    setPreview(null);
    setEmptyFile(false);
    totals.show(null);
  };

  async function browse() {
    status.clear();
    let path: string | null;
    try {
      path = await openCsvFileDialog();
    } catch (e) {
      logger.error('File picker error:', e);
      status.showError('Failed to open file picker', e instanceof Error ? e.message : String(e));
      return;
    }
    // A cancelled picker is the user's choice, not an error: the form stays as it was.
    if (!path) {
      logger.info('No file selected (dialog returned null)');
      return;
    }
    changeSource({ filePath: path });
    if (!name) setName(suggestedName(path));
    status.showSuccess('File selected successfully');
    logger.info('Auto-detecting delimiter for:', path);
    try {
      const r = await validateCsvFile(path);
      if (!r.is_valid && r.error === 'File is empty') {
        showEmpty(path);
        return;
      }
      if (r.is_valid && r.detected_delimiter) {
        logger.info('Auto-detected delimiter:', r.detected_delimiter);
        const detected = r.detected_delimiter;
        setForm((f) => ({
          ...f,
          delimiter: detected,
          hasHeader: typeof r.has_header === 'boolean' ? r.has_header : f.hasHeader,
        }));
        logger.info(
          `Auto-detected CSV properties: delimiter=${getDelimiterDisplayName(detected)}, headers=${r.has_header}`,
        );
      }
    } catch (e) {
      logger.warn('Auto-detection failed, using default delimiter:', e);
    }
  }

  // A file without a single line has nothing to preview: say so rather than ask for a file.
  const showEmpty = (path: string) => {
    setEmptyFile(true);
    status.showError('The file is empty', emptyFileText(path));
  };

  async function runPreview(f: CsvForm = form, rowFilter: RowFilter | undefined = filter) {
    if (!f.filePath.trim()) {
      status.showError('Please select a file first');
      return;
    }
    const filtered = isFilterActive(rowFilter);
    status.clear();
    setLoading(true);
    try {
      const r = await previewCsvData(f.filePath, csvPreviewOptions(f, rowFilter));
      if (!r.columns?.length && !r.rows?.length) {
        setPreview(null);
        showEmpty(f.filePath);
        return;
      }
      setPreview(r);
      setEmptyFile(false);
      if (r.total_rows_is_estimate) {
        const initial: RowTotal = {
          count: filtered ? null : (r.total_rows ?? null),
          exact: false,
          counting: true,
          filtered,
        };
        totals.run(initial, (countId) => countCsvRows(countId, f.filePath, csvCountOptions(f, rowFilter)));
      } else totals.show(exactRowTotal(r.total_rows ?? 0, filtered));
    } catch (e) {
      logger.error('CSV preview error:', e);
      const text = e instanceof Error ? e.message : String(e);
      status.showError(
        'Failed to preview CSV data',
        isFileGone(text) ? sourceFileGoneText(f.filePath, 'preview') : text,
      );
    } finally {
      setLoading(false);
    }
  }

  useDebouncedRepeat(filter, preview !== null, () => void runPreview());

  const draft = { name, isActive, configuration: csvConfiguration(form, stored, { importConfiguration, filter }) };
  useUnsavedChanges(dataSource, draft, onUnsavedChange);
  useSaveTrigger(saveTrigger, () => onSave({ ...dataSource, ...draft, type: 'csv', updatedAt: new Date() }));

  const extraction: ExtractionResult | null = useMemo(() => {
    const named = (preview?.columns ?? []).filter((c) => c.name);
    if (!preview || named.length === 0) return null;
    const total = totals.total ?? exactRowTotal(preview.total_rows ?? 0, false);
    return {
      columns: named.map((c) => ({ ...c, type: c.type || 'string', isPrimaryKey: false })),
      previewData: preview.rows ?? [],
      sourceInfo: dataSource,
      extractedAt: new Date(),
      dateFormat: form.dateLocale,
      ...withRowTotal(total, preview.rows?.length ?? 0),
      columnsLeftOut: preview.columns_left_out,
    };
  }, [preview, totals.total, dataSource, form.dateLocale]);

  return {
    status,
    file: {
      filePath: form.filePath,
      onFilePath: (filePath: string) => changeSource({ filePath }),
      onBrowse: browse,
      delimiter: form.delimiter,
      onDelimiter: (delimiter: string) => changeSource({ delimiter }),
      dateLocale: form.dateLocale,
      onDateLocale: (dateLocale: string) => changeSource({ dateLocale }),
      hasHeader: form.hasHeader,
      onHasHeader: (hasHeader: boolean) => setForm({ ...form, hasHeader }),
    },
    basics: basicsCard(name, isActive, setName, setActive),
    preview: previewCard(
      {
        loading,
        disabled: !form.filePath.trim(),
        onPreview: () => void runPreview(),
        counting: totals.total?.counting,
        onCancelCount: totals.cancel,
      },
      { columns: preview?.columns, filter, setFilter, extraction, importConfiguration, setImportConfiguration, stored },
      { emptyText: emptyFile ? null : undefined },
    ),
  };
}
