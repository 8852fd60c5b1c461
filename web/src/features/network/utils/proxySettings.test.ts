import { describe, expect, it } from 'vitest';
import type { ProxySettingsView } from '../../../lib/native/generated';
import { proxyAddressError, proxySaveArgs, proxyStatusText, savedToText } from './proxySettings';

const none: ProxySettingsView = {
  proxyUrl: null,
  noProxy: null,
  settingsPath: null,
  detectedProxy: null,
  detectedSource: 'none',
  envProxy: null,
};

describe('proxy status text', () => {
  it.each<[string, Partial<ProxySettingsView>, string]>([
    [
      'saved proxy wins over the environment',
      { proxyUrl: 'http://p:8080', envProxy: 'http://env:3128' },
      'Using the proxy set below. Clear it to let this computer decide automatically.',
    ],
    [
      'environment proxy',
      { envProxy: 'http://env:3128', detectedSource: 'pac', detectedProxy: 'x:1' },
      "Using the proxy from this computer's system settings (http://env:3128).",
    ],
    [
      'script with a proxy',
      { detectedSource: 'pac', detectedProxy: 'http://pac:8080' },
      "Detected automatically from this organisation's configuration script — using http://pac:8080. No change needed.",
    ],
    [
      'script without a proxy',
      { detectedSource: 'pac' },
      'This organisation uses an automatic configuration script, but no proxy could be worked out from it. Enter the address below if your IT team provides one.',
    ],
    [
      'discovery with a proxy',
      { detectedSource: 'wpad', detectedProxy: 'http://w:80' },
      'Detected automatically from this network — using http://w:80. No change needed.',
    ],
    [
      'discovery without a proxy',
      { detectedSource: 'wpad' },
      'This network advertises automatic proxy discovery, but no proxy was found. Enter the address below if your IT team provides one.',
    ],
    [
      'system proxy',
      { detectedSource: 'static', detectedProxy: 'http://s:3128' },
      'Using the proxy configured on this computer (http://s:3128). No change needed.',
    ],
    ['system proxy unnamed', { detectedSource: 'static' }, 'A proxy is configured on this computer.'],
    [
      'direct',
      {},
      'No proxy needed — this computer connects directly. Only fill this in if your IT team has told you to.',
    ],
  ])('%s', (_name, view, text) => {
    expect(proxyStatusText({ ...none, ...view })).toBe(text);
  });
});

describe('proxy address check', () => {
  it.each<[string, string | null]>([
    ['', null],
    ['   ', null],
    ['http://proxy.corp:8080', null],
    ['HTTPS://PROXY.CORP:8443', null],
    ['  http://ann:secret@proxy.corp:3128  ', null],
    ['proxy.corp:8080', 'Start the address with http:// — for example http://proxy.example.org:8080'],
    ['socks5://proxy.corp:1080', 'Start the address with http:// — for example http://proxy.example.org:8080'],
    ['http://', 'That does not look like a valid address.'],
    ['http://proxy corp:80', 'That does not look like a valid address.'],
  ])('%j', (typed, error) => {
    expect(proxyAddressError(typed)).toBe(error);
  });

  it('sends trimmed texts, null for empty ones', () => {
    expect(proxySaveArgs('  ', '')).toEqual({ proxyUrl: null, noProxy: null });
    expect(proxySaveArgs(' http://p:1 ', ' localhost, .corp ')).toEqual({
      proxyUrl: 'http://p:1',
      noProxy: 'localhost, .corp',
    });
  });
});

describe('where the settings were saved', () => {
  const path = '/home/u/.config/com.kestrowvantel.tabulo/network.json';
  it.each<[string, Partial<ProxySettingsView>, string | null, boolean, string | null]>([
    [
      'a refused address claims no save',
      { settingsPath: path },
      'That does not look like a valid address.',
      false,
      null,
    ],
    ['nothing saved, nothing said', { settingsPath: path }, null, false, null],
    ['a saved proxy is in the file', { settingsPath: path, proxyUrl: 'http://p:1' }, null, false, `Saved to ${path}`],
    ['a save that cleared the proxy', { settingsPath: path }, null, true, `Saved to ${path}`],
    ['a save error hides it', { settingsPath: path, proxyUrl: 'http://p:1' }, 'Could not write', false, null],
  ])('%s', (_what, view, error, justSaved, text) =>
    expect(savedToText({ ...none, ...view }, error, justSaved)).toBe(text),
  );
});
