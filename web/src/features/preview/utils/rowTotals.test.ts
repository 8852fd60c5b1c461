import { describe, expect, it } from 'vitest';
import {
  formatCellForType,
  formatColumnsLeftOut,
  formatRowTotal,
  newCountId,
  shownRowsText,
  withRowTotal,
  type RowTotal,
} from './rowTotals';

const t = (x: Partial<RowTotal>): RowTotal => ({ exact: true, counting: false, filtered: false, ...x });

describe('row totals', () => {
  it.each<[RowTotal, string]>([
    [t({ count: 1200 }), ' of 1,200 total'],
    [t({ count: 1200, exact: false, counting: true }), ' of about 1,200 total (counting…)'],
    [t({ count: null, counting: true, filtered: true }), ' · counting rows that match the filter…'],
    [t({ count: null, counting: true }), ' · counting rows…'],
    [t({ count: 40, filtered: true }), ' of 40 matching the filter'],
    [t({ count: 7, exact: false, failed: true }), ' of about 7 total (exact count unavailable)'],
    [t({ count: null, failed: true }), ' · total unavailable'],
    [t({ count: null }), ''],
  ])('%j', (total, text) => expect(formatRowTotal(total)).toBe(text));

  it.each<[number, RowTotal | null, string]>([
    [1, t({ count: 1 }), 'Showing the only row'],
    [3, t({ count: 3 }), 'Showing all 3 rows'],
    [0, t({ count: 0 }), 'No rows'],
    [2, t({ count: 2, filtered: true }), 'Showing all 2 rows that match the filter'],
    [1, t({ count: 1, filtered: true }), 'Showing the only row that matches the filter'],
    [100, t({ count: 1200 }), 'Showing first 100 rows of 1,200 total'],
    [1, t({ count: 5, exact: false }), 'Showing first 1 row of about 5 total'],
    [100, t({ count: null, counting: true }), 'Showing first 100 rows · counting rows…'],
    [100, null, 'Showing first 100 rows'],
  ])('the row line of %i shown rows: %j', (shown, total, text) => expect(shownRowsText(shown, total)).toBe(text));

  it.each<[number | null | undefined, string]>([
    [null, ''],
    [undefined, ''],
    [0, ''],
    [
      1,
      ' · 1 more column is left out (a preview shows 16,384 columns at most; an export leaves out the columns past them and says how many of their fields it left out)',
    ],
    [
      19983616,
      ' · 19,983,616 more columns are left out (a preview shows 16,384 columns at most; an export leaves out the columns past them and says how many of their fields it left out)',
    ],
  ])('columns left out: %j', (n, text) => expect(formatColumnsLeftOut(n)).toBe(text));

  it('shows the rows at hand while no total is known', () => {
    expect(withRowTotal(t({ count: null }), 10).rowCount).toBe(10);
  });

  it('gives counts started in the same millisecond different ids', () => {
    expect(newCountId(5)).not.toBe(newCountId(5));
    expect(newCountId(5)).toMatch(/^row-count-5-\d+$/);
  });
});

describe('cells by target type', () => {
  it.each([
    ['1,234', 'integer', '1234'],
    ['none', 'integer', 'none'],
    ['-12.5kg', 'decimal', '-12.5'],
    ['Yes', 'boolean', 'true'],
    ['off', 'boolean', 'false'],
    ['maybe', 'boolean', 'maybe'],
    ['', 'string', '—'],
    ['not a date', 'date', 'not a date'],
    ['1950-04-08', 'date', '08/04/1950'],
    ['1950-04-08T09:15:00', 'datetime', '08/04/1950 09:15:00'],
  ] as const)('%s as %s → %s', (text, type, out) =>
    expect(formatCellForType(text, type, { order: 'dmy', separator: '/' })).toBe(out),
  );
});
