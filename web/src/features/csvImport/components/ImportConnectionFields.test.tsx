import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { INITIAL_CONNECTION, type ImportConnection } from '../utils/importForm';
import { ImportConnectionFields } from './ImportConnectionFields';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLElement;
let root: Root;

afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const portField = () =>
  [...document.querySelectorAll<HTMLInputElement>('input[type="number"]')].find((i) =>
    document.querySelector(`label[for="${i.id}"]`)?.textContent?.startsWith('Port'),
  );

describe('the port of the import connection', () => {
  it('shows the port the connection holds when the TCP/IP fields come back', async () => {
    host = document.createElement('div');
    document.body.appendChild(host);
    root = createRoot(host);
    const show = (c: ImportConnection) =>
      act(async () => root.render(<ImportConnectionFields connection={c} onChange={() => {}} onTest={() => {}} />));
    await show(INITIAL_CONNECTION);
    expect(portField()?.value).toBe('1433');
    // Port 1500 typed, then Named Pipes chosen and TCP/IP again: the import would go to 1500.
    const typed = { ...INITIAL_CONNECTION, port: 1500 };
    await show({ ...typed, connection_method: 'named_pipes' });
    expect(portField()).toBeUndefined();
    await show(typed);
    expect(portField()?.value).toBe('1500');
  });
});
