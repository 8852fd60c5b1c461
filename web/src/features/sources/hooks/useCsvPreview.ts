// The CSV source editor's preview: reading the file's first rows under the row filter, its row
// total (counted exactly, and cancellably, where the read could only estimate it), a file found
// empty, and what the column panel configures from the rows read. Failures go to the editor's
// status messages.

import { useMemo, useState } from 'react';
import { countCsvRows, previewCsvData, type SourcePreview } from '../../preview/api/sourceCommands';
import { isFileGone, sourceFileGoneText } from '../../../lib/model/sourceFileGone';
import { logger } from '../../../lib/telemetry/logger';
import type { CsvSource } from '../../../lib/model/records';
import { isFilterActive, type RowFilter } from '../../../lib/model/rowFilter';
import type { ExtractionResult } from '../../preview/components/extraction';
import { useRowTotal } from '../../preview/hooks/useRowTotals';
import { exactRowTotal, withRowTotal, type RowTotal } from '../../preview/utils/rowTotals';
import type { usePageMessages } from '../../../components/hooks/usePageMessages';
import { csvCountOptions, csvPreviewOptions, emptyFileText, type CsvForm } from '../utils/sourceForms';

export function useCsvPreview(
  dataSource: CsvSource,
  form: CsvForm,
  filter: RowFilter | undefined,
  status: ReturnType<typeof usePageMessages>,
) {
  const [preview, setPreview] = useState<SourcePreview | null>(null);
  const [loading, setLoading] = useState(false);
  // The file holds nothing: the editor says so, and nothing else asks for a file.
  const [emptyFile, setEmptyFile] = useState(false);
  const totals = useRowTotal();

  // A new file, delimiter or date format makes the preview and its total stale.
  const reset = () => {
    setPreview(null);
    setEmptyFile(false);
    totals.show(null);
  };

  // A file without a single line has nothing to preview: say so rather than ask for a file.
  const showEmpty = (path: string) => {
    setEmptyFile(true);
    status.showError('The file is empty', emptyFileText(path));
  };

  async function run(f: CsvForm = form, rowFilter: RowFilter | undefined = filter) {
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

  const extraction: ExtractionResult | null = useMemo(() => {
    const columns = preview?.columns ?? [];
    if (!preview || columns.length === 0) return null;
    const total = totals.total ?? exactRowTotal(preview.total_rows ?? 0, false);
    return {
      columns: columns.map((c) => ({ ...c, type: c.type || 'string', isPrimaryKey: false })),
      previewData: preview.rows ?? [],
      sourceInfo: dataSource,
      extractedAt: new Date(),
      dateFormat: form.dateLocale,
      ...withRowTotal(total, preview.rows?.length ?? 0),
      columnsLeftOut: preview.columns_left_out,
    };
  }, [preview, totals.total, dataSource, form.dateLocale]);

  return { preview, loading, emptyFile, totals, reset, showEmpty, run, extraction };
}
