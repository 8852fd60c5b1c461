// The Excel source editor's preview: reading the chosen sheet's range under the row filter, and
// what the column panel configures from the rows read. A failure goes to the editor's status
// messages.

import { useMemo, useState, type RefObject } from 'react';
import { previewExcelData } from '../../preview/api/sourceCommands';
import { isFileGone, sourceFileGoneText } from '../../../lib/model/sourceFileGone';
import { logger } from '../../../lib/telemetry/logger';
import type { ExcelSource } from '../../../lib/model/records';
import type { PreviewColumn, PreviewRow } from '../../columns/utils/columnConfig';
import { isFilterActive, type RowFilter } from '../../../lib/model/rowFilter';
import type { ExtractionResult } from '../../preview/components/extraction';
import { exactRowTotal, withRowTotal } from '../../preview/utils/rowTotals';
import type { usePageMessages } from '../../../components/hooks/usePageMessages';
import { excelPreviewOptions, type ExcelForm } from '../utils/sourceForms';
import { excelFailureReason } from './useExcelSheets';

interface SheetPreview {
  columns: (PreviewColumn | string)[];
  rows: PreviewRow[];
  total: number;
  filtered: boolean;
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function useExcelPreview(
  dataSource: ExcelSource,
  // The form as last set: a read started a moment after a change reads the change.
  formRef: RefObject<ExcelForm>,
  filter: RowFilter | undefined,
  status: ReturnType<typeof usePageMessages>,
) {
  const [loading, setLoading] = useState(false);
  const [preview, setPreview] = useState<SheetPreview | null>(null);

  async function run() {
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
        isFileGone(message(e)) ? sourceFileGoneText(f.filePath, 'preview') : excelFailureReason(e),
      );
      setPreview(null);
    } finally {
      setLoading(false);
    }
  }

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

  const clear = () => setPreview(null);
  return { preview, loading, run, clear, columns, extraction };
}
