import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { importColumn } from '../../../testing/columns';
import { DataPreviewTable } from './DataPreviewTable';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// A preview as wide as a preview goes: 16,384 columns, three rows.
const COLUMNS = Array.from({ length: 16384 }, (_, i) => importColumn(`Column${i + 1}`));
const ROWS = [1, 2, 3].map((r) => Object.fromEntries(COLUMNS.map((c, i) => [c.name, `r${r}c${i + 1}`])));

let host: HTMLElement;
let root: Root;

afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const headers = () => [...document.querySelectorAll<HTMLElement>('[role="columnheader"]')];

describe('DataPreviewTable with thousands of columns', () => {
  it('lays out only the columns in view, and reaches any other by scrolling across', async () => {
    host = document.createElement('div');
    document.body.appendChild(host);
    root = createRoot(host);
    const extraction = {
      columns: COLUMNS.map((c) => ({ name: c.name, type: 'string' })),
      rowCount: 3,
      previewData: ROWS,
    };
    await act(async () => root.render(<DataPreviewTable columnConfigs={COLUMNS} extractionResult={extraction} />));
    const table = document.querySelector<HTMLElement>('[role="table"]')!;
    expect(table.getAttribute('aria-colcount')).toBe('16385');
    expect(headers().length).toBeLessThan(40);
    expect(headers()[1].textContent).toContain('Column1');
    expect(document.querySelectorAll('[role="cell"]').length).toBeLessThan(3 * 40);

    // Scrolled across to the 10,001st column: its header and cells are there, in their place.
    Object.defineProperty(table, 'scrollLeft', { configurable: true, value: 48 + 10000 * 180 });
    await act(async () => table.dispatchEvent(new Event('scroll')));
    const header = headers().find((h) => h.textContent?.startsWith('Column10001'))!;
    expect(header.getAttribute('aria-colindex')).toBe('10002');
    const cells = [...document.querySelectorAll('[role="row"]')].map(
      (row) => row.querySelector('[aria-colindex="10002"]')?.textContent,
    );
    expect(cells).toEqual([expect.stringContaining('Column10001'), 'r1c10001', 'r2c10001', 'r3c10001']);
    expect(headers().length).toBeLessThan(40);
  });
});
