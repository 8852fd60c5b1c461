// What a source editor hands to the column configuration panel after a preview. Types only.

import type { PreviewColumn, PreviewRow } from '../../columns/utils/columnConfig';
import type { RowTotal } from '../utils/rowTotals';

export interface ExtractionResult {
  columns: PreviewColumn[];
  rowCount: number;
  rowTotal?: RowTotal | null;
  // Columns past the preview's window in the file's widest record read (none when absent).
  columnsLeftOut?: number | null;
  previewData: PreviewRow[];
  sourceInfo?: unknown;
  extractedAt?: Date;
  // The source's date format ("uk", "mdy", "utc_iso", "auto"): the order its dates are shown in.
  dateFormat?: string;
}
