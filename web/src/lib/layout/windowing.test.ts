import { describe, expect, it } from 'vitest';
import { listPieces, listWindow, MeasuredSizes, type ListPiece } from './windowing';

const each = (size: number) => () => size;
// Rows 0–9 of 10 px, then 100 px each.
const mixed = (i: number) => (i < 10 ? 10 : 100);

describe('listWindow', () => {
  it.each([
    // count, sizes, start, extent, overscan → first, last
    ['the top of the list', 16384, each(50), 0, 200, 0, 0, 4],
    ['far down, with overscan', 16384, each(50), 500_000, 200, 2, 9998, 10006],
    ['a view starting inside an item', 100, each(50), 75, 50, 0, 1, 3],
    ['the very end', 100, each(50), 4_900, 500, 1, 97, 100],
    ['past the end', 100, each(50), 99_999, 500, 1, 98, 100],
    ['sizes that differ', 1000, mixed, 95, 205, 0, 9, 12],
    ['overscan cut at the start', 100, each(50), 50, 100, 3, 0, 6],
    ['a view of no extent', 100, each(50), 120, 0, 0, 2, 3],
    ['an empty list', 0, each(50), 0, 500, 4, 0, 0],
  ])('%s', (_what, count, sizeOf, start, extent, overscan, first, last) => {
    expect(
      listWindow(
        count as number,
        sizeOf as (i: number) => number,
        start as number,
        extent as number,
        overscan as number,
      ),
    ).toEqual({ first, last });
  });
});

describe('listPieces', () => {
  const room = (pieces: ListPiece[], sizeOf: (i: number) => number) =>
    pieces.reduce((sum, p) => sum + ('gap' in p ? p.gap : sizeOf(p.item)), 0);

  it('keeps the whole list’s room as gaps around the window', () => {
    const pieces = listPieces(1000, mixed, { first: 500, last: 503 });
    expect(pieces).toEqual([{ gap: 100 + 490 * 100 }, { item: 500 }, { item: 501 }, { item: 502 }, { gap: 497 * 100 }]);
    expect(room(pieces, mixed)).toBe(100 + 990 * 100);
  });

  it('keeps a focused item laid out wherever it is, and ignores one that is not in the list', () => {
    const pieces = listPieces(100, each(10), { first: 50, last: 52 }, [3, 51, 100, -1]);
    expect(pieces).toEqual([{ gap: 30 }, { item: 3 }, { gap: 460 }, { item: 50 }, { item: 51 }, { gap: 480 }]);
  });

  it('has no gap where the window meets an end', () => {
    expect(listPieces(3, each(10), { first: 0, last: 3 })).toEqual([{ item: 0 }, { item: 1 }, { item: 2 }]);
    expect(listPieces(0, each(10), { first: 0, last: 0 })).toEqual([]);
  });
});

describe('MeasuredSizes', () => {
  it('counts an item not measured yet at the smallest size measured', () => {
    const sizes = new MeasuredSizes(50);
    expect(sizes.get('a')).toBe(50);
    expect(sizes.set('a', 56)).toBe(true);
    expect(sizes.get('z')).toBe(56);
    // A taller item (a protected column's row) moves no estimate.
    expect(sizes.set('b', 180)).toBe(true);
    expect(sizes.get('z')).toBe(56);
    expect(sizes.set('b', 180)).toBe(false);
    // The smallest grown: the next smallest stands in.
    expect(sizes.set('a', 200)).toBe(true);
    expect(sizes.get('z')).toBe(180);
    expect(sizes.set('c', 40)).toBe(true);
    expect(sizes.get('z')).toBe(40);
    // An element not laid out (no height) is not a measure.
    expect(sizes.set('d', 0)).toBe(false);
    expect(sizes.get('d')).toBe(40);
  });
});
