import { afterEach, describe, expect, it, vi } from 'vitest';
import { buildLogFields, Logger, LogLevel } from './logger';
import { installFakeShell } from '../../testing/fakeShell';
import { enhancedLogging } from '../../testing/enhancedLogging';

const JWT = 'eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJ1MSJ9.c2lnbmF0dXJlLXRleHQ';

afterEach(async () => {
  delete window.__TABULO_INTERNALS__;
  await enhancedLogging(false);
  vi.restoreAllMocks();
});

describe('fields of a forwarded log line', () => {
  it('an error gives its message as the local detail, and a name other than "Error"', () => {
    const e = new TypeError('x is not a function');
    expect(buildLogFields(LogLevel.ERROR, 'Render failed', [e], false)).toEqual({
      error_name: 'TypeError',
      local_detail: 'x is not a function',
      message: 'Render failed',
    });
    expect(buildLogFields(LogLevel.WARN, 'Plain', [new Error('boom')], false)).toEqual({
      local_detail: 'boom',
      message: 'Plain',
    });
  });

  it('a failure text shown with a line is its local detail, which stays in app.log, never its message', () => {
    const pg = 'Query failed: ERROR:  invalid input syntax for type integer: "Jane Canary, born 1961-03-04"';
    expect(buildLogFields(LogLevel.ERROR, 'Failed to preview data', [pg], false)).toEqual({
      local_detail: pg,
      message: 'Failed to preview data',
    });
    expect(buildLogFields(LogLevel.INFO, 'Row', [{ local_detail: 'Jane', rows: 2 }], false)).toEqual({
      rows: '2',
      message: 'Row',
    });
  });

  it('an error line carries five stack frames only while enhanced logging is on', () => {
    const e = new Error('boom');
    e.stack = 'Error: boom\n' + Array.from({ length: 7 }, (_, i) => `    at f${i} (app.js:${i}:1)`).join('\n');
    expect(buildLogFields(LogLevel.ERROR, 'm', [e], false).stack).toBeUndefined();
    expect(buildLogFields(LogLevel.ERROR, 'm', [e], true).stack).toBe(
      'f0 (app.js:0:1) | f1 (app.js:1:1) | f2 (app.js:2:1) | f3 (app.js:3:1) | f4 (app.js:4:1)',
    );
    expect(buildLogFields(LogLevel.WARN, 'm', [e], true).stack).toBeUndefined();
  });

  it('a record gives at most 12 scalar fields, never "message"', () => {
    const record: Record<string, unknown> = { message: 'not copied', nested: { a: 1 }, list: [1] };
    for (let i = 0; i < 15; i++) record[`k${i}`] = i % 2 ? i : `v${i}`;
    const fields = buildLogFields(LogLevel.INFO, 'Counted', [record], false);
    expect(Object.keys(fields)).toEqual([...Array.from({ length: 12 }, (_, i) => `k${i}`), 'message']);
    expect(fields.k1).toBe('1');
    expect(fields.message).toBe('Counted');
  });

  it('texts and numbers are the local detail; message and local detail are cut to 500 characters', () => {
    expect(buildLogFields(LogLevel.INFO, 'Rows', [42], false)).toEqual({ local_detail: '42', message: 'Rows' });
    expect(buildLogFields(LogLevel.INFO, 'x'.repeat(600), [], false).message).toHaveLength(500);
    expect(buildLogFields(LogLevel.INFO, 'x', ['y'.repeat(600)], false).local_detail).toHaveLength(500);
  });

  it('secrets never reach a field: password and token keys are skipped, tokens cut out of texts', () => {
    const fields = buildLogFields(
      LogLevel.WARN,
      `Refused ${JWT}`,
      [{ username: 'ann', password: 'Secret-123', idToken: JWT, newPassword: 'x', hmacKey: 'k', count: 2 }],
      false,
    );
    expect(fields).toEqual({ username: 'ann', count: '2', message: 'Refused [redacted token]' });
  });
});

describe('forwarding', () => {
  it('debug lines are sent only while enhanced logging is on, whatever the console level', async () => {
    const sent = installFakeShell();
    const log = new Logger();
    log.logLevel = LogLevel.DEBUG;
    vi.spyOn(console, 'log').mockImplementation(() => {});
    log.debug('quiet');
    await enhancedLogging(true);
    log.debug('loud');
    log.info('always');
    await Promise.resolve();
    expect(sent.map((s) => [s.args.code, (s.args.fields as Record<string, string>).message])).toEqual([
      ['app_debug', 'loud'],
      ['app_info', 'always'],
    ]);
  });
});
