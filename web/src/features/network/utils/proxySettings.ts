// The proxy section's rules: the status line from the native proxy view, and the check of a
// typed proxy address before anything is sent. Pure; no React.

import type { ProxySettingsView } from '../../../lib/native/generated';

export const EXAMPLE_PROXY = 'http://proxy.example.org:8080';
export const EXAMPLE_BYPASS = 'localhost, 127.0.0.1, .corp.example.org';

// How this computer reaches the internet, first rule that holds.
export function proxyStatusText(view: ProxySettingsView): string {
  if (view.proxyUrl) return 'Using the proxy set below. Clear it to let this computer decide automatically.';
  if (view.envProxy) return `Using the proxy from this computer's system settings (${view.envProxy}).`;
  const proxy = view.detectedProxy;
  switch (view.detectedSource) {
    case 'pac':
      return proxy
        ? `Detected automatically from this organisation's configuration script — using ${proxy}. No change needed.`
        : 'This organisation uses an automatic configuration script, but no proxy could be worked out from it. Enter the address below if your IT team provides one.';
    case 'wpad':
      return proxy
        ? `Detected automatically from this network — using ${proxy}. No change needed.`
        : 'This network advertises automatic proxy discovery, but no proxy was found. Enter the address below if your IT team provides one.';
    case 'static':
      return proxy
        ? `Using the proxy configured on this computer (${proxy}). No change needed.`
        : 'A proxy is configured on this computer.';
    default:
      return 'No proxy needed — this computer connects directly. Only fill this in if your IT team has told you to.';
  }
}

// The message for an address the page refuses, or null when it may be sent (empty clears the proxy).
export function proxyAddressError(typed: string): string | null {
  const address = typed.trim();
  if (!address) return null;
  if (!/^https?:\/\//i.test(address)) return `Start the address with http:// — for example ${EXAMPLE_PROXY}`;
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return 'That does not look like a valid address.';
  }
  if (!url.hostname) return 'That address is missing a server name.';
  return null;
}

// The arguments of a save: each trimmed text, or null when empty.
export function proxySaveArgs(address: string, bypass: string): { proxyUrl: string | null; noProxy: string | null } {
  return { proxyUrl: address.trim() || null, noProxy: bypass.trim() || null };
}

// "Saved to …" under the form, only when the file holds a saved proxy or a save just wrote it,
// and never beside an error (a refused address writes nothing).
export function savedToText(view: ProxySettingsView, error: string | null, justSaved: boolean): string | null {
  if (error || !view.settingsPath) return null;
  return justSaved || view.proxyUrl || view.noProxy ? `Saved to ${view.settingsPath}` : null;
}
