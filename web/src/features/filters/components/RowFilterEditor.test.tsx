import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { addCondition, emptyRowFilter, type RowFilter } from '../../../lib/model/rowFilter';
import { RowFilterEditor } from './RowFilterEditor';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLElement;
let root: Root;

afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

async function show(count: number, type = 'string') {
  const columns = Array.from({ length: count }, (_, i) => ({ name: `Column${i + 1}`, type }));
  const start = emptyRowFilter();
  const filter: RowFilter = {
    ...start,
    enabled: true,
    root: addCondition(start.root, 'Column1'),
    period: { mode: 'single' },
  };
  const onChange = vi.fn();
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () => root.render(<RowFilterEditor columns={columns} value={filter} onChange={onChange} />));
  return onChange;
}

describe('the column of a filter condition', () => {
  it('is chosen from a native list when the source has thousands of columns', async () => {
    const onChange = await show(2000);
    const list = document.querySelector<HTMLSelectElement>('select[aria-label="Column"]')!;
    expect(list).not.toBeNull();
    expect(list.value).toBe('Column1');
    expect([...list.options].filter((o) => o.value).length).toBe(2000);
    list.value = 'Column2000';
    await act(async () => list.dispatchEvent(new Event('change', { bubbles: true })));
    const next: RowFilter = onChange.mock.calls.at(-1)![0];
    expect(next.root.conditions[0].column).toBe('Column2000');
  });

  it('and the period’s date column too, none chosen yet', async () => {
    const onChange = await show(2000, 'date');
    const list = [...document.querySelectorAll('select')].find((s) => s.labels[0]?.textContent === 'Date column')!;
    expect(list).toBeDefined();
    expect(list.value).toBe('');
    expect(list.options[0].text).toBe('— select —');
    expect(list.options.length).toBe(2001);
    list.value = 'Column2000';
    await act(async () => list.dispatchEvent(new Event('change', { bubbles: true })));
    const next: RowFilter = onChange.mock.calls.at(-1)![0];
    expect(next.period?.dateColumn).toBe('Column2000');
  });

  it('keeps the menu list for a source of ordinary width', async () => {
    await show(12);
    expect(document.querySelector('select[aria-label="Column"]')).toBeNull();
    expect(document.querySelector('[data-testid="filter-column"]')?.textContent).toBe('Column1');
  });
});
