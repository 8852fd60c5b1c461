import { describe, expect, it } from 'vitest';
import type { ConnectionTestReport, EndpointCheck } from '../../../lib/native/generated';
import { connectionReportText, endpointLine } from './connectionReport';

const step = (ok: boolean, detail: string, ms: number) => ({ ok, detail, ms });

const kms: EndpointCheck = {
  name: 'Encryption service (KMS)',
  url: 'https://kms.example.org/',
  host: 'kms.example.org',
  dns: step(true, '203.0.113.7', 4),
  tcp: step(true, 'Connected to 203.0.113.7:443', 12),
  https: step(true, 'HTTP 403', 80),
  certificateUntrusted: false,
};

const upload: EndpointCheck = {
  name: 'File upload service',
  url: 'https://upload.example.org/api',
  host: 'upload.example.org',
  dns: step(true, '203.0.113.8', 3),
  tcp: step(true, 'Connected to 203.0.113.8:443', 10),
  https: step(
    false,
    'SSL certificate problem: self-signed certificate in certificate chain (succeeds when certificate checks are disabled)',
    55,
  ),
  certificateUntrusted: true,
};

const failing: ConnectionTestReport = {
  appVersion: '2.25.0',
  timestamp: '2025-03-04T10:11:12.345+00:00',
  tlsBackend: 'OpenSSL/3.0.15',
  proxy: {
    configuredProxy: null,
    envProxy: 'http://proxy.corp:3128',
    settingsPath: '/home/ann/.config/com.kestrowvantel.tabulo/network.json',
    caBundle: null,
    detectedProxy: null,
    autoConfigUnresolved: 'the script could not be run',
  },
  endpoints: [kms, upload],
  ok: false,
  verdict: 'The certificate presented for upload.example.org is not trusted by this computer.',
  remedy: 'This is normally TLS inspection.',
};

describe('connection report text', () => {
  it('writes a failed run with remedy, unresolved auto-config and an untrusted certificate', () => {
    expect(connectionReportText(failing)).toBe(
      [
        'Kestrow Vantel Tabulo - connection test',
        '===========================================',
        'Time         : 2025-03-04T10:11:12.345+00:00',
        'App version  : 2.25.0',
        'TLS backend  : OpenSSL/3.0.15',
        '',
        'RESULT: FAIL',
        'The certificate presented for upload.example.org is not trusted by this computer.',
        '',
        'Suggested action:',
        'This is normally TLS inspection.',
        '',
        'Proxy configuration',
        '-------------------',
        '  Configured in app : (none)',
        '  From environment  : http://proxy.corp:3128',
        '  Settings file     : /home/ann/.config/com.kestrowvantel.tabulo/network.json',
        '  CA bundle         : (none)',
        '  Detected proxy    : (none)',
        '  Auto-config       : NOT RESOLVED - the script could not be run',
        '',
        'Endpoints',
        '---------',
        '  Encryption service (KMS) - https://kms.example.org/',
        '    PASS  DNS    203.0.113.7 (4ms)',
        '    PASS  TCP    Connected to 203.0.113.7:443 (12ms)',
        '    PASS  HTTPS  HTTP 403 (80ms)',
        '',
        '  File upload service - https://upload.example.org/api',
        '    PASS  DNS    203.0.113.8 (3ms)',
        '    PASS  TCP    Connected to 203.0.113.8:443 (10ms)',
        '    FAIL  HTTPS  SSL certificate problem: self-signed certificate in certificate chain (succeeds when certificate checks are disabled) (55ms)',
        '    NOTE  the certificate for this host is not trusted by this computer',
        '          (usually TLS inspection with a CA that is not installed)',
        '',
      ].join('\n'),
    );
  });

  it('leaves out the remedy and auto-config lines when absent, and says (unknown) for no settings file', () => {
    const passed: ConnectionTestReport = {
      ...failing,
      ok: true,
      verdict: 'All checks passed.',
      remedy: null,
      proxy: { ...failing.proxy, envProxy: null, settingsPath: null, autoConfigUnresolved: null },
      endpoints: [],
    };
    const text = connectionReportText(passed);
    expect(text).toContain('RESULT: PASS\nAll checks passed.\n\nProxy configuration');
    expect(text).not.toContain('Suggested action:');
    expect(text).not.toContain('NOT RESOLVED');
    expect(text).toContain('  Settings file     : (unknown)');
    expect(text.endsWith('Endpoints\n---------')).toBe(true);
  });
});

describe('endpoint line', () => {
  it.each([
    ['every step passed', kms, true, '✓ Encryption service (KMS)'],
    ['HTTPS failed', upload, false, `✕ File upload service — Secure connection: ${upload.https.detail}`],
    [
      'TCP failed, HTTPS skipped',
      {
        ...kms,
        tcp: step(false, 'Cannot connect on port 443 — timed out', 10000),
        https: step(false, 'Skipped - no TCP connection', 0),
      },
      false,
      '✕ Encryption service (KMS) — Connection: Cannot connect on port 443 — timed out',
    ],
    [
      'DNS failed: labelled DNS even though later steps failed too',
      {
        ...kms,
        dns: step(false, 'DNS lookup failed: Name or service not known', 20),
        tcp: step(false, 'Skipped - DNS did not resolve', 0),
        https: step(false, 'Skipped - no TCP connection', 0),
      },
      false,
      '✕ Encryption service (KMS) — DNS: DNS lookup failed: Name or service not known',
    ],
  ])('%s', (_name, endpoint, ok, text) => {
    expect(endpointLine(endpoint)).toEqual({ ok, text });
  });

  it('still lists all three steps of a DNS failure in the copied report', () => {
    const dnsFailed = {
      ...kms,
      dns: step(false, 'DNS lookup timed out', 10000),
      tcp: step(false, 'Skipped - DNS did not resolve', 0),
      https: step(false, 'Skipped - no TCP connection', 0),
    };
    const text = connectionReportText({ ...failing, endpoints: [dnsFailed] });
    expect(text).toContain(
      '    FAIL  DNS    DNS lookup timed out (10000ms)\n    FAIL  TCP    Skipped - DNS did not resolve (0ms)\n    FAIL  HTTPS  Skipped - no TCP connection (0ms)',
    );
  });
});
