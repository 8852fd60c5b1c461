import { afterEach, describe, expect, it, vi } from 'vitest';
import { buildLogFields, Logger, LogLevel } from './logger';
import { installFakeShell } from './desktop/fakeShell';
import { setEnhancedLoggingFlag } from './telemetry/client';

const JWT = 'eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJ1MSJ9.c2lnbmF0dXJlLXRleHQ';

afterEach(() => {
  delete window.__TABULO_INTERNALS__;
  setEnhancedLoggingFlag(false);
  vi.restoreAllMocks();
});

describe('fields of a forwarded log line', () => {
  it('an error adds its message and a name other than "Error"', () => {
    const e = new TypeError('x is not a function');
    expect(buildLogFields(LogLevel.ERROR, 'Render failed', [e], false)).toEqual({
      error_name: 'TypeError',
      message: 'Render failed x is not a function',
    });
    expect(buildLogFields(LogLevel.WARN, 'Plain', [new Error('boom')], false)).toEqual({ message: 'Plain boom' });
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

  it('texts and numbers are appended; the message is cut to 500 characters', () => {
    expect(buildLogFields(LogLevel.INFO, 'Rows', [42], false)).toEqual({ message: 'Rows 42' });
    expect(buildLogFields(LogLevel.INFO, 'x'.repeat(600), [], false).message).toHaveLength(500);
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
    setEnhancedLoggingFlag(true);
    log.debug('loud');
    log.info('always');
    await Promise.resolve();
    expect(sent.map((s) => [s.args.code, (s.args.fields as Record<string, string>).message])).toEqual([
      ['app_debug', 'loud'],
      ['app_info', 'always'],
    ]);
  });
});
