// What the connection test shows: the first failing step of an endpoint, the one-line result per
// endpoint, and the plain-text report that users copy for their IT team. Pure; no React.

import type { CheckStep, ConnectionTestReport, EndpointCheck } from '../../../lib/native/generated';

interface StepInfo {
  key: 'dns' | 'tcp' | 'https';
  reportLabel: string; // in the copied report
  screenLabel: string; // on screen
}

const STEPS: StepInfo[] = [
  { key: 'dns', reportLabel: 'DNS', screenLabel: 'DNS' },
  { key: 'tcp', reportLabel: 'TCP', screenLabel: 'Connection' },
  { key: 'https', reportLabel: 'HTTPS', screenLabel: 'Secure connection' },
];

// The first failing step in the order DNS, TCP, HTTPS, with its on-screen label; null when none failed.
function firstFailure(endpoint: EndpointCheck): { label: string; step: CheckStep } | null {
  for (const s of STEPS) if (!endpoint[s.key].ok) return { label: s.screenLabel, step: endpoint[s.key] };
  return null;
}

interface EndpointLine {
  ok: boolean;
  text: string;
}

// "✓ name", or "✕ name — label: detail" for the first failing step.
export function endpointLine(endpoint: EndpointCheck): EndpointLine {
  const failure = firstFailure(endpoint);
  if (!failure) return { ok: true, text: `✓ ${endpoint.name}` };
  return { ok: false, text: `✕ ${endpoint.name} — ${failure.label}: ${failure.step.detail}` };
}

const orNone = (v: string | null | undefined, none = '(none)') => (v === null || v === undefined ? none : v);

// The report copied to the clipboard, lines joined by "\n".
export function connectionReportText(report: ConnectionTestReport): string {
  const lines: string[] = [
    'Kestrow Vantel Tabulo - connection test',
    '='.repeat(43),
    `Time         : ${report.timestamp}`,
    `App version  : ${report.appVersion}`,
    `TLS backend  : ${report.tlsBackend}`,
    '',
    `RESULT: ${report.ok ? 'PASS' : 'FAIL'}`,
    report.verdict,
  ];
  if (report.remedy !== null && report.remedy !== undefined) lines.push('', 'Suggested action:', report.remedy);
  const p = report.proxy;
  lines.push(
    '',
    'Proxy configuration',
    '-'.repeat(19),
    `  Configured in app : ${orNone(p.configuredProxy)}`,
    `  From environment  : ${orNone(p.envProxy)}`,
    `  Settings file     : ${orNone(p.settingsPath, '(unknown)')}`,
    `  CA bundle         : ${orNone(p.caBundle)}`,
    `  Detected proxy    : ${orNone(p.detectedProxy)}`,
  );
  if (p.autoConfigUnresolved !== null && p.autoConfigUnresolved !== undefined)
    lines.push(`  Auto-config       : NOT RESOLVED - ${p.autoConfigUnresolved}`);
  lines.push('', 'Endpoints', '-'.repeat(9));
  for (const e of report.endpoints) {
    lines.push(`  ${e.name} - ${e.url}`);
    for (const s of STEPS) {
      const step = e[s.key];
      lines.push(`    ${step.ok ? 'PASS' : 'FAIL'}  ${s.reportLabel.padEnd(6)} ${step.detail} (${step.ms}ms)`);
    }
    if (e.certificateUntrusted)
      lines.push(
        '    NOTE  the certificate for this host is not trusted by this computer',
        '          (usually TLS inspection with a CA that is not installed)',
      );
    lines.push('');
  }
  return lines.join('\n');
}
