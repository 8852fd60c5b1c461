import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { enhancedLogging } from '../../testing/enhancedLogging';
import './logger';
import { installFakeShell, type ShellCall as Call } from '../../testing/fakeShell';
import { invokeCommand, listenEvent, type ExportProgress } from '../native/invoke';

const telemetry = (calls: Call[]) => calls.filter((c) => c.cmd === 'telemetry_emit').map((c) => c.args);
const failWith = (thrown: unknown) => {
  window.__TABULO_INTERNALS__!.invoke = async (cmd: string) => {
    if (cmd === 'telemetry_emit') return null;
    throw thrown;
  };
};

beforeEach(() => enhancedLogging(false));
afterEach(() => {
  delete window.__TABULO_INTERNALS__;
  vi.restoreAllMocks();
});

describe('a command call', () => {
  it('sends the name and argument object and answers the native value', async () => {
    const calls = installFakeShell({ get_excel_sheets: () => ['S1'] });
    await expect(invokeCommand('get_excel_sheets', { filePath: 'a.xlsx' })).resolves.toEqual(['S1']);
    expect(calls.filter((c) => c.cmd !== 'telemetry_emit')).toEqual([
      { cmd: 'get_excel_sheets', args: { filePath: 'a.xlsx' } },
    ]);
  });

  it.each([
    ['a failure text', 'no such file', 'Failed to validate CSV file: no such file'],
    ['an error object', new Error('boom'), 'Failed to validate CSV file: Error: boom'],
  ])('puts its prefix before %s', async (_n, thrown, message) => {
    installFakeShell();
    failWith(thrown);
    await expect(
      invokeCommand('validate_csv_file', { filePath: 'a.csv' }, { prefix: 'Failed to validate CSV file: ' }),
    ).rejects.toThrow(new Error(message));
  });

  it('passes a failure through unchanged without a prefix', async () => {
    installFakeShell({
      count_csv_rows: () => {
        throw 'Row count cancelled';
      },
    });
    await expect(invokeCommand('count_csv_rows', { countId: 'n', filePath: 'a.csv' })).rejects.toBe(
      'Row count cancelled',
    );
  });

  it('reports command_failed once, its text as the local detail (kept in app.log) with the user folder scrubbed', async () => {
    const calls = installFakeShell({
      read_text_file: () => {
        throw 'cannot open C:\\Users\\alice\\notes.txt';
      },
    });
    await expect(
      invokeCommand('read_text_file', { filePath: 'x' }, { prefix: 'Failed to read text file: ' }),
    ).rejects.toThrow('Failed to read text file: cannot open');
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
    const calls = installFakeShell({ get_excel_sheets: () => ['S1'] });
    await invokeCommand('get_excel_sheets', { filePath: 'a' });
    expect(telemetry(calls)).toEqual([]);
    await enhancedLogging(true);
    await invokeCommand('get_excel_sheets', { filePath: 'a' });
    // With enhanced logging on, the call's debug line is forwarded too.
    expect(telemetry(calls).filter((e) => e.code !== 'app_debug')).toMatchObject([
      { level: 'debug', code: 'command_ok', fields: { command: 'get_excel_sheets' } },
    ]);
  });

  it('sends an unobserved command straight to the shell: no telemetry of its own', async () => {
    const calls = installFakeShell({
      check_for_update: () => {
        throw 'feed unreachable';
      },
    });
    await expect(invokeCommand('check_for_update', {}, { unobserved: true })).rejects.toBe('feed unreachable');
    expect(calls.map((c) => c.cmd)).toEqual(['check_for_update']);
  });

  it('delivers an event’s payload', async () => {
    let deliver: (e: { event: string; id: number; payload: unknown }) => void = () => {};
    installFakeShell();
    window.__TABULO_INTERNALS__!.listen = async (_event, handler) => {
      deliver = handler;
      return () => {};
    };
    const seen: ExportProgress[] = [];
    await listenEvent('export-progress', (p) => seen.push(p));
    const p: ExportProgress = { current_row: 1, total_rows: 2, status: 'Processing row 1 of 2', percentage: 50 };
    deliver({ event: 'export-progress', id: 1, payload: p });
    expect(seen).toEqual([p]);
  });
});

describe('outside the desktop shell', () => {
  it('a guarded call fails with its own text, others name the command, unobserved ones the missing interface', async () => {
    await expect(
      invokeCommand(
        'streaming_csv_export',
        { config: {} as never },
        { guard: 'Streaming export is only available in the desktop application' },
      ),
    ).rejects.toThrow('Streaming export is only available in the desktop application');
    await expect(invokeCommand('load_config')).rejects.toThrow(
      'load_config is not available outside the desktop shell',
    );
    await expect(invokeCommand('get_install_kind', {}, { unobserved: true })).rejects.toThrow(
      'The IPC interface of the desktop shell is not available',
    );
    await expect(listenEvent('upload-progress', () => {})).rejects.toThrow(
      'The IPC interface of the desktop shell is not available',
    );
  });
});
