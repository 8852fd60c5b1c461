// Which items of a long list to lay out: those in view and a few either side, with the room the
// others take kept as gaps, so a list of many thousands of rows (or columns) costs what is shown.
// Sizes are in pixels along the list; an item whose size is not known yet counts at an estimate.
// Pure; no React.

export interface ListWindow {
  // Items first…last-1 are in view (with the overscan either side).
  first: number;
  last: number;
}

// One piece of the laid-out list: an item to render, or the room of the items left out between.
export type ListPiece = { item: number } | { gap: number };

// The items that meet the stretch `start`…`start + extent` of the list, widened by `overscan` items
// either side. An empty list, or a view of no extent, shows nothing beyond the overscan.
export function listWindow(
  count: number,
  sizeOf: (i: number) => number,
  start: number,
  extent: number,
  overscan: number,
): ListWindow {
  if (count <= 0) return { first: 0, last: 0 };
  const end = start + Math.max(0, extent);
  let at = 0;
  let first = count;
  let last = count;
  for (let i = 0; i < count; i++) {
    const next = at + sizeOf(i);
    if (first === count && next > start) first = i;
    if (at >= end && first !== count) {
      last = i;
      break;
    }
    at = next;
  }
  if (first === count) first = count - 1;
  return { first: Math.max(0, first - overscan), last: Math.min(count, Math.max(last, first + 1) + overscan) };
}

// The list as rendered: the window's items, the `kept` items besides (one that holds the focus
// stays, wherever it is), and one gap for each run of items left out, as large as they are.
export function listPieces(
  count: number,
  sizeOf: (i: number) => number,
  window: ListWindow,
  kept: readonly number[] = [],
): ListPiece[] {
  const shown = new Set<number>();
  for (let i = window.first; i < window.last; i++) shown.add(i);
  for (const k of kept) if (Number.isInteger(k) && k >= 0 && k < count) shown.add(k);
  const order = [...shown].sort((a, b) => a - b);
  const pieces: ListPiece[] = [];
  let next = 0;
  const gapTo = (end: number) => {
    let room = 0;
    for (let i = next; i < end; i++) room += sizeOf(i);
    if (end > next) pieces.push({ gap: room });
  };
  for (const i of order) {
    gapTo(i);
    pieces.push({ item: i });
    next = i + 1;
  }
  gapTo(count);
  return pieces;
}

// Sizes measured so far, by item key, with the smallest of them as the estimate for the rest (or
// `fallback` before any is measured): the plainest item is the most common one, and the estimate
// stays put when a larger item is measured, so the place of every item not measured yet (and the
// view, when the list above it is not measured) does not move.
export class MeasuredSizes {
  private readonly sizes = new Map<string, number>();
  private smallest = Infinity;

  constructor(private readonly fallback: number) {}

  // Records a measured size; true when it differs from what was known.
  set(key: string, size: number): boolean {
    if (!(size > 0)) return false;
    const was = this.sizes.get(key);
    if (was === size) return false;
    this.sizes.set(key, size);
    if (size < this.smallest) this.smallest = size;
    else if (was === this.smallest) this.smallest = Math.min(...this.sizes.values());
    return true;
  }

  get(key: string): number {
    return this.sizes.get(key) ?? this.estimate();
  }

  estimate(): number {
    return this.sizes.size ? this.smallest : this.fallback;
  }
}
