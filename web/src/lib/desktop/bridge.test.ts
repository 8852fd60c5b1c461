import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DesktopBridge, getDelimiterDisplayName, safeInvoke } from './bridge';
import { setEnhancedLoggingFlag } from '../telemetry/client';
import { installFakeShell, type ShellCall as Call } from './fakeShell';

const installShell = installFakeShell;

const commandCalls = (calls: Call[]) => calls.filter((c) => c.cmd !== 'telemetry_emit');
const telemetry = (calls: Call[]) => calls.filter((c) => c.cmd === 'telemetry_emit').map((c) => c.args);
const db = { db_type: 'sqlite', host: '', port: 0, database: 'a.db', username: '', password: '', use_connection_string: false };

beforeEach(() => setEnhancedLoggingFlag(false));
afterEach(() => {
  delete window.__TABULO_INTERNALS__;
  vi.restoreAllMocks();
});

describe('argument shaping', () => {
  it.each([
    [
      'previewCsvData without filter or countRows',
      () => DesktopBridge.previewCsvData('a.csv', { delimiter: ';', hasHeaders: true, previewRows: 50 }),
      'preview_csv_data',
      { filePath: 'a.csv', delimiter: ';', hasHeaders: true, previewRows: 50, filter: null, countRows: false },
    ],
    [
      'previewDatabaseData with previewRows 0',
      () => DesktopBridge.previewDatabaseData(db, { tableName: 't', previewRows: 0 }),
      'preview_database_data',
      { config: db, tableName: 't', previewRows: 100, filter: null },
    ],
    [
      'listDirectory without extension',
      () => DesktopBridge.listDirectory('/data'),
      'list_directory',
      { dirPath: '/data', extension: null },
    ],
    [
      'generateDatasetKey without client',
      () => DesktopBridge.generateDatasetKey('token'),
      'generate_dataset_key',
      { idToken: 'token', clientId: null },
    ],
    [
      'uploadViaBackendApi without folder',
      () => DesktopBridge.uploadViaBackendApi('https://api', 'tok', '/a.tar.gz', 'c1', 'ds'),
      'upload_to_s3_via_backend_api',
      { apiUrl: 'https://api', authToken: 'tok', archivePath: '/a.tar.gz', clientId: 'c1', datasetName: 'ds', datasetFolder: null },
    ],
    [
      'countCsvRows keeps the page-chosen count id',
      () => DesktopBridge.countCsvRows('n1', 'a.csv', { delimiter: ',', hasHeaders: false }),
      'count_csv_rows',
      { countId: 'n1', filePath: 'a.csv', delimiter: ',', hasHeaders: false, filter: null },
    ],
  ])('%s', async (_name, run, cmd, args) => {
    const calls = installShell();
    await run();
    expect(commandCalls(calls)).toEqual([{ cmd, args }]);
  });

  it('openFilesDialog wraps a single chosen path in a list', async () => {
    const calls = installShell({ 'plugin:dialog|open': () => '/home/a/x.csv' });
    await expect(DesktopBridge.openFilesDialog()).resolves.toEqual(['/home/a/x.csv']);
    expect(calls[0]).toEqual({ cmd: 'plugin:dialog|open', args: { options: { multiple: true } } });
  });
});

describe('failures', () => {
  it.each([
    ['prefixed text', () => DesktopBridge.validateCsvFile('a.csv', ','), 'no such file', 'Failed to validate CSV file: no such file'],
    ['prefixed error object', () => DesktopBridge.getExcelSheets('a.xlsx'), new Error('boom'), 'Failed to get Excel sheets: Error: boom'],
    ['debug command', () => DesktopBridge.debugFileAccess('a'), 'Debug commands are disabled in release builds.',
      'Failed to debug file access: Debug commands are disabled in release builds.'],
  ])('%s', async (_name, run, thrown, message) => {
    installShell();
    window.__TABULO_INTERNALS__!.invoke = async (cmd: string) => {
      if (cmd === 'telemetry_emit') return null;
      throw thrown;
    };
    await expect(run()).rejects.toThrow(new Error(message));
  });

  it('raw rows pass the native failure through unchanged', async () => {
    installShell({ count_csv_rows: () => { throw 'Row count cancelled'; } });
    await expect(DesktopBridge.countCsvRows('n', 'a.csv', { delimiter: ',', hasHeaders: true })).rejects.toBe(
      'Row count cancelled',
    );
  });

  it('reports command_failed once, its text as the local detail (kept in app.log) with the user folder scrubbed', async () => {
    const calls = installShell({
      read_text_file: () => {
        throw 'cannot open C:\\Users\\alice\\notes.txt';
      },
    });
    await expect(DesktopBridge.readTextFile('x')).rejects.toThrow('Failed to read text file: cannot open');
    const sent = telemetry(calls);
    expect(sent).toHaveLength(1);
    expect(sent[0]).toMatchObject({
      level: 'error',
      code: 'command_failed',
      fields: { command: 'read_text_file', local_detail: 'cannot open %USERPROFILE%\\notes.txt' },
    });
    expect((sent[0].fields as Record<string, string>).duration_ms).toMatch(/^\d+$/);
  });

  it('reports command_ok only while enhanced logging is on', async () => {
    const calls = installShell({ get_excel_sheets: () => ['S1'] });
    await expect(safeInvoke('get_excel_sheets', { filePath: 'a' })).resolves.toEqual(['S1']);
    expect(telemetry(calls)).toEqual([]);
    setEnhancedLoggingFlag(true);
    await safeInvoke('get_excel_sheets', { filePath: 'a' });
    // With enhanced logging on, the bridge's debug line is forwarded too.
    expect(telemetry(calls).filter((e) => e.code !== 'app_debug')).toMatchObject([
      { level: 'debug', code: 'command_ok', fields: { command: 'get_excel_sheets' } },
    ]);
  });
});

describe('outside the desktop shell', () => {
  it('guarded methods fail with their own text, dialogs answer empty', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await expect(DesktopBridge.streamingCsvExport({})).rejects.toThrow(
      'Streaming export is only available in the desktop application',
    );
    await expect(DesktopBridge.openFilesDialog()).resolves.toEqual([]);
    await expect(DesktopBridge.saveFileDialog('a.csv', [])).resolves.toBeNull();
    await expect(safeInvoke('load_config')).rejects.toThrow('load_config is not available outside the desktop shell');
  });
});

it('names delimiters', () => {
  expect([',', ';', '\t', '|', '#'].map(getDelimiterDisplayName)).toEqual([
    'Comma (,)',
    'Semicolon (;)',
    'Tab',
    'Pipe (|)',
    'Custom (#)',
  ]);
});
