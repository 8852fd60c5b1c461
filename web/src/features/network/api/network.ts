// The network tab's native calls: the proxy view and its change, and the connection test. Outside
// the desktop shell (no page interface of the shell) each fails with its own text.

import { hasShellInterface } from '../../../lib/desktopShell';
import { invokeCommand, type ConnectionTestReport, type ProxySettingsView } from '../../../lib/native/invoke';

const PROXY_UNAVAILABLE = 'Proxy settings are only available in the desktop app.';
const TEST_UNAVAILABLE = 'The connection test is only available in the desktop app.';

const inShell = hasShellInterface;

// Failures pass through unchanged.
const bare = { noFailureLine: true } as const;

export async function getProxySettings(): Promise<ProxySettingsView> {
  if (!inShell()) throw new Error(PROXY_UNAVAILABLE);
  return invokeCommand('get_proxy_settings', {}, bare);
}

export async function setProxySettings(proxyUrl: string | null, noProxy: string | null): Promise<void> {
  if (!inShell()) throw new Error(PROXY_UNAVAILABLE);
  await invokeCommand('set_proxy_settings', { proxyUrl, noProxy }, bare);
}

export async function testConnection(): Promise<ConnectionTestReport> {
  if (!inShell()) throw new Error(TEST_UNAVAILABLE);
  return invokeCommand('test_connection', {}, bare);
}
