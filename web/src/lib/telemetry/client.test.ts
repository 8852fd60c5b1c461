import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell } from '../../testing/fakeShell';
import { startTelemetry } from './startup';
import { emitTelemetry, endpointHost, getTelemetryConfig, scrubError } from './client';

const installShell = () => installFakeShell({ telemetry_get_diagnostics: () => ({ enhanced: false }) });

afterEach(() => {
  delete window.__TABULO_INTERNALS__;
  localStorage.clear();
  vi.restoreAllMocks();
});

describe('telemetry configuration', () => {
  it.each([
    [
      { telemetry: { enabled: true, endpoint: 'https://t.example' }, api: { kmsEndpoint: 'https://k' } },
      'https://t.example',
      true,
    ],
    [
      { telemetry: { enabled: true, endpoint: '' }, api: { kmsEndpoint: 'https://k', uploadEndpoint: 'https://u' } },
      'https://k',
      true,
    ],
    [
      { telemetry: { enabled: true, endpoint: '' }, api: { kmsEndpoint: '', uploadEndpoint: 'https://u' } },
      'https://u',
      true,
    ],
    [{ telemetry: { enabled: true, endpoint: '' }, api: { kmsEndpoint: '', uploadEndpoint: '' } }, '', false],
    [{ telemetry: { enabled: false, endpoint: 'https://t' } }, 'https://t', false],
    [{}, '', false],
  ])('%j', (config, endpoint, enabled) => {
    expect(getTelemetryConfig(config)).toMatchObject({ endpoint, enabled });
  });

  it.each([
    ['https://api.example.org/v1', 'api.example.org'],
    ['http://127.0.0.1:4000', '127.0.0.1:4000'],
    ['not a url', 'invalid'],
    ['', ''],
  ])('endpoint %s is reported as %s', (endpoint, host) => {
    expect(endpointHost(endpoint)).toBe(host);
  });

  it.each([
    [null, false],
    ['true', true],
    ['yes', false],
  ])('with the built-in configuration and the preference %s, shipping is %s', async (pref, enabled) => {
    if (pref !== null) localStorage.setItem('shareLogsWithKestrow', pref);
    const sent = installShell();
    // The built-in configuration names no telemetry endpoint.
    await startTelemetry({ aws: { region: 'eu-west-2' } });
    expect(sent.find((s) => s.cmd === 'telemetry_configure')?.args).toEqual({ endpoint: '', hmacKey: null, enabled });
  });

  it('a stored "false" turns shipping off and is reported', async () => {
    localStorage.setItem('shareLogsWithKestrow', 'false');
    const sent = installShell();
    await startTelemetry({
      aws: { region: 'eu-west-2' },
      telemetry: { enabled: true, endpoint: 'https://t.example:8443' },
    });
    await Promise.resolve();
    expect(sent.find((s) => s.cmd === 'telemetry_configure')?.args).toEqual({
      endpoint: 'https://t.example:8443',
      hmacKey: null,
      enabled: false,
    });
    expect(sent.find((s) => s.args.code === 'app_config_loaded')?.args.fields).toEqual({
      endpoint: 't.example:8443',
      region: 'eu-west-2',
      telemetry_enabled: 'false',
      share_logs: 'false',
    });
  });
});

describe('what leaves the page', () => {
  it('scrubs user folders and identity tokens from error texts', () => {
    const token = 'eyJraWQiOiJrMSJ9.eyJzdWIiOiJ1MSJ9.AbCdEfGh';
    expect(scrubError(new Error(`cannot open C:\\Users\\jane\\x.csv with ${token}`))).toBe(
      'cannot open %USERPROFILE%\\x.csv with [redacted token]',
    );
    expect(scrubError('Authorization: Bearer abc.def-123456789')).toBe('Authorization: Bearer [redacted]');
    expect(scrubError(null)).toBe('');
  });

  it('every event field is cleaned of tokens', async () => {
    const sent = installShell();
    emitTelemetry('warn', 'x', { detail: 'token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig123 expired' });
    await Promise.resolve();
    expect(sent[0].args).toEqual({ level: 'warn', code: 'x', fields: { detail: 'token [redacted token] expired' } });
  });
});
