import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { importColumn } from '../../../testing/columns';
import { ColumnEditor } from './ColumnEditor';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// A source as wide as a preview goes: 16,384 columns.
const WIDE = Array.from({ length: 16384 }, (_, i) => importColumn(`Column${i + 1}`));
// What the editor counts a row at before it is measured (jsdom lays out nothing, so measures none).
const ROW = 56;

let host: HTMLElement;
let root: Root;

async function show(onUpdateColumnConfig = vi.fn()) {
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () => root.render(<ColumnEditor columnConfigs={WIDE} onUpdateColumnConfig={onUpdateColumnConfig} />));
  return onUpdateColumnConfig;
}

afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const rows = () => [...document.querySelectorAll<HTMLTableRowElement>('tbody tr:not([aria-hidden])')];
const box = (label: string) => document.querySelector<HTMLInputElement>(`input[aria-label="${label}"]`);

// Scrolls the table's body so that its top stands `offset` pixels above the window's top.
async function scrollBodyTo(offset: number) {
  const body = document.querySelector('tbody')!;
  body.getBoundingClientRect = () => DOMRect.fromRect({ x: 0, y: -offset, width: 1200, height: 16384 * ROW });
  await act(async () => window.dispatchEvent(new Event('scroll')));
}

describe('ColumnEditor with thousands of columns', () => {
  it('lays out only the rows in view and tells how many there are', async () => {
    await show();
    const shown = rows();
    expect(shown.length).toBeGreaterThan(0);
    expect(shown.length).toBeLessThan(60);
    expect(document.querySelector('table')!.getAttribute('aria-rowcount')).toBe('16385');
    expect(shown.map((r) => r.getAttribute('aria-rowindex')).slice(0, 3)).toEqual(['2', '3', '4']);
    // The room of the rows left out is kept, so the scroll bar spans them all.
    const gap = document.querySelector<HTMLElement>('tbody tr[aria-hidden] td')!;
    expect(parseFloat(getComputedStyle(gap).height)).toBeGreaterThan(16000 * 50);
  });

  it('reaches a column far down by scrolling, and a change there goes to that column', async () => {
    const update = await show();
    expect(box('Import Column10001')).toBeNull();
    await scrollBodyTo(10000 * ROW);
    expect(rows().length).toBeLessThan(60);
    expect(box('Import Column10001')).not.toBeNull();
    await act(async () => box('Pseudonymize Column10001')!.click());
    expect(update).toHaveBeenCalledWith(10000, { shouldPseudonymize: true });
    const row = box('Import Column10001')!.closest('tr')!;
    expect(row.getAttribute('aria-rowindex')).toBe('10002');
  });

  it('lays out only the cards in view on a narrow window', async () => {
    const narrow = vi.fn((query: string) => ({
      matches: query.includes('max-width'),
      media: query,
      addEventListener: () => {},
      removeEventListener: () => {},
      addListener: () => {},
      removeListener: () => {},
    }));
    vi.stubGlobal('matchMedia', narrow);
    try {
      await show();
      expect(document.querySelector('table')).toBeNull();
      const cards = document.querySelectorAll('[data-testid="column-editor"] > [data-list-index]');
      expect(cards.length).toBeGreaterThan(0);
      expect(cards.length).toBeLessThan(30);
      expect(box('Import Column1')).not.toBeNull();
      expect(box('Import Column16384')).toBeNull();
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('keeps the row holding the focus when it is scrolled away', async () => {
    await show();
    const first = box('Import Column1')!;
    await act(async () => first.focus());
    await scrollBodyTo(8000 * ROW);
    expect(box('Import Column8001')).not.toBeNull();
    expect(box('Import Column1')).toBe(first);
    expect(document.activeElement).toBe(first);
  });
});
