// The columns a source's filter editor offers. No React.

import type { ImportConfiguration } from '../../../lib/model/records';
import { type FilterColumn } from '../../filters/components/RowFilterEditor';

// Columns offered to the filter editor: the preview's named columns, else the stored ones.
export function filterColumnsOf(
  preview: { name?: string; type?: string | null }[] | null | undefined,
  stored: ImportConfiguration | null | undefined,
): FilterColumn[] {
  const named = (preview ?? []).filter((c) => c.name);
  if (named.length) return named.map((c) => ({ name: c.name!, type: c.type || 'string' }));
  return (stored?.columns ?? []).map((c) => ({ name: c.name, type: c.targetType || c.originalType || 'string' }));
}
