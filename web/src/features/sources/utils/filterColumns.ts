// The columns a source's filter editor offers. No React.

import type { ImportConfiguration } from '../../../lib/model/records';
import { type FilterColumn } from '../../filters/components/RowFilterEditor';

// Columns offered to the filter editor: every column of the preview, else the stored ones.
export function filterColumnsOf(
  preview: { name: string; type?: string | null }[] | null | undefined,
  stored: ImportConfiguration | null | undefined,
): FilterColumn[] {
  if (preview?.length) return preview.map((c) => ({ name: c.name, type: c.type || 'string' }));
  return (stored?.columns ?? []).map((c) => ({ name: c.name, type: c.targetType || c.originalType || 'string' }));
}
