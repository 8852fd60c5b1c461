// The network tab's native calls: the proxy view and its change, and the connection test. Outside
// the desktop shell (no page interface of the shell) each fails with its own text.

import { settingsCommands, type ConnectionTestReport, type ProxySettingsView } from '../../../lib/desktop/bridge';
import { shellInternals } from '../../../lib/desktop/core';

export const PROXY_UNAVAILABLE = 'Proxy settings are only available in the desktop app.';
export const TEST_UNAVAILABLE = 'The connection test is only available in the desktop app.';

const inShell = () => shellInternals() !== undefined;

export async function getProxySettings(): Promise<ProxySettingsView> {
  if (!inShell()) throw new Error(PROXY_UNAVAILABLE);
  return settingsCommands.getProxySettings();
}

export async function setProxySettings(proxyUrl: string | null, noProxy: string | null): Promise<void> {
  if (!inShell()) throw new Error(PROXY_UNAVAILABLE);
  await settingsCommands.setProxySettings(proxyUrl, noProxy);
}

export async function testConnection(): Promise<ConnectionTestReport> {
  if (!inShell()) throw new Error(TEST_UNAVAILABLE);
  return settingsCommands.testConnection();
}
