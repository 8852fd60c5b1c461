import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell } from '../../testing/fakeShell';
import { openFilesDialog, saveFileDialog } from './dialogs';
import { listDirectory } from './files';

afterEach(() => {
  delete window.__TABULO_INTERNALS__;
  vi.restoreAllMocks();
});

describe('files and pickers', () => {
  it('lists a folder without an extension as null', async () => {
    const calls = installFakeShell({ list_directory: () => [] });
    await listDirectory('/data');
    expect(calls.filter((c) => c.cmd !== 'telemetry_emit')).toEqual([
      { cmd: 'list_directory', args: { dirPath: '/data', extension: null } },
    ]);
  });

  it('wraps a single chosen path in a list', async () => {
    const calls = installFakeShell({ 'plugin:dialog|open': () => '/home/a/x.csv' });
    await expect(openFilesDialog()).resolves.toEqual(['/home/a/x.csv']);
    expect(calls[0]).toEqual({ cmd: 'plugin:dialog|open', args: { options: { multiple: true } } });
  });

  it('answers nothing outside the desktop shell', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await expect(openFilesDialog()).resolves.toEqual([]);
    await expect(saveFileDialog('a.csv', [])).resolves.toBeNull();
  });
});
