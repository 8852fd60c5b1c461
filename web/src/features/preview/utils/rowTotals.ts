// Row totals of a source as the preview shows them (exact, estimated, counting, failed), the line
// that describes them, count identifiers, and how a preview cell is shown for its column's target
// type. No React.

import { dateOrder, formatCellDate, systemLocale, type DayOrder } from '../../../lib/model/dateDisplay';
import type { ColumnType } from '../../../lib/model/records';
import { formatCount } from '../../../lib/text/numbers';

export interface RowTotal {
  count?: number | null;
  exact: boolean;
  counting: boolean;
  filtered: boolean;
  failed?: boolean;
  onCount?: () => void;
}

export const exactRowTotal = (count: number, filtered: boolean): RowTotal => ({
  count,
  exact: true,
  counting: false,
  filtered,
});

export const withRowTotal = (total: RowTotal, shown: number) => ({ rowCount: total.count ?? shown, rowTotal: total });

export function formatRowTotal(total: RowTotal | null | undefined): string {
  if (!total) return '';
  if (total.count === null || total.count === undefined) {
    if (total.counting) return total.filtered ? ' · counting rows that match the filter…' : ' · counting rows…';
    return total.failed ? ' · total unavailable' : '';
  }
  const phrase = `of ${total.exact ? '' : 'about '}${formatCount(total.count)} ${total.filtered ? 'matching the filter' : 'total'}`;
  if (total.counting) return ` ${phrase} (counting…)`;
  if (total.failed) return ` ${phrase} (exact count unavailable)`;
  return ` ${phrase}`;
}

// The row line's start: how many rows the preview shows, and of how many. A preview that shows every
// row says so ("Showing all 3 rows", "Showing the only row") rather than a total equal to it.
export function shownRowsText(shown: number, total: RowTotal | null | undefined): string {
  const all = !!total && total.exact && !total.counting && total.count === shown;
  if (all && !total.filtered)
    return shown === 0 ? 'No rows' : shown === 1 ? 'Showing the only row' : `Showing all ${formatCount(shown)} rows`;
  if (all)
    return shown === 0
      ? 'No rows match the filter'
      : shown === 1
        ? 'Showing the only row that matches the filter'
        : `Showing all ${formatCount(shown)} rows that match the filter`;
  return `Showing first ${formatCount(shown)} ${shown === 1 ? 'row' : 'rows'}${formatRowTotal(total)}`;
}

// The columns a preview leaves out past its window (the file's widest record has them): a phrase
// for the row-total line, empty when there are none.
const PREVIEW_COLUMN_WINDOW = 16384;
export function formatColumnsLeftOut(leftOut: number | null | undefined): string {
  if (!leftOut) return '';
  const one = leftOut === 1;
  return ` · ${formatCount(leftOut)} more ${one ? 'column is' : 'columns are'} left out (a preview shows ${formatCount(PREVIEW_COLUMN_WINDOW)} columns at most; an export leaves out the columns past them and says how many of their fields it left out)`;
}

let countCounter = 0;
export const newCountId = (now: number = Date.now()) => `row-count-${now}-${++countCounter}`;

// The whole-number or decimal reading of a text with everything but digits, "." and "-" removed.
function readNumber(text: string, whole: boolean): string | null {
  const cleaned = text.replace(/[^0-9.-]/g, '');
  const m = (whole ? /^-?\d+/ : /^-?(\d+\.?\d*|\.\d+)/).exec(cleaned);
  if (!m) return null;
  const n = whole ? Number.parseInt(m[0], 10) : Number.parseFloat(m[0]);
  return Number.isFinite(n) ? String(n) : null;
}

const TRUE_WORDS = ['true', '1', 'yes', 'on'];
const FALSE_WORDS = ['false', '0', 'no', 'off'];

// A plain (unprotected) cell as shown for its target type; "—" for none or empty. Dates are
// written in `dates`' order (the source's date format; the system's when not given).
export function formatCellForType(
  text: string | null | undefined,
  type: ColumnType,
  dates?: { order: DayOrder; separator: string },
): string {
  if (text === null || text === undefined || text === '') return '—';
  switch (type) {
    case 'integer':
      return readNumber(text, true) ?? text;
    case 'decimal':
      return readNumber(text, false) ?? text;
    case 'boolean': {
      const l = text.toLowerCase();
      return TRUE_WORDS.includes(l) ? 'true' : FALSE_WORDS.includes(l) ? 'false' : text;
    }
    case 'datetime':
    case 'date':
      return formatCellDate(text, type === 'datetime', dates ?? dateOrder(systemLocale())) ?? text;
    default:
      return text;
  }
}
