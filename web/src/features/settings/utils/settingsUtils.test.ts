import { describe, expect, it } from 'vitest';
import { DEFAULT_STATUS } from '../../../lib/telemetry/client';
import { bundleFileName, bundleSavedText, enhancedUntilText, shippingNotice } from './diagnosticsText';
import { SETTINGS_TABS, tabAfterKey } from './settingsTabs';
import { badgeTooltip, updateStatus } from './updateBadge';

const at = (iso: string) => `<${iso}>`;

describe('diagnostic bundle texts', () => {
  it('suggests a name from the UTC date and time to the minute', () => {
    expect(bundleFileName(new Date('2025-01-05T07:08:59.999Z'))).toBe('tabulo-diagnostics-202501050708.zip');
    expect(bundleFileName(new Date('2024-12-31T23:59:00+02:00'))).toBe('tabulo-diagnostics-202412312159.zip');
  });

  it.each<[number, string[], string]>([
    [300, ['app.log'], 'Saved 1 files (1 KB) to /tmp/b.zip'],
    [0, [], 'Saved 0 files (1 KB) to /tmp/b.zip'],
    [1535, ['app.log', 'diagnostics.txt'], 'Saved 2 files (1 KB) to /tmp/b.zip'],
    [1536, ['app.log', 'app.log.1', 'diagnostics.txt'], 'Saved 3 files (2 KB) to /tmp/b.zip'],
    [5 * 1024 * 1024, ['app.log'], 'Saved 1 files (5120 KB) to /tmp/b.zip'],
  ])('%d bytes in %j', (bytes, files, text) => {
    expect(bundleSavedText({ path: '/tmp/b.zip', bytes, files })).toBe(text);
  });
});

describe('telemetry status texts', () => {
  it('shows the expiry only while enhanced logging is on with a known end', () => {
    expect(enhancedUntilText({ ...DEFAULT_STATUS, enhanced: true, expiresAt: '2025-01-02T03:04:05Z' }, at)).toBe(
      'On until <2025-01-02T03:04:05Z>.',
    );
    expect(enhancedUntilText({ ...DEFAULT_STATUS, enhanced: true }, at)).toBeNull();
    expect(enhancedUntilText({ ...DEFAULT_STATUS, enhanced: false, expiresAt: '2025-01-02T03:04:05Z' }, at)).toBeNull();
  });

  it('has no shipping notice without failures or dropped entries, even when nothing was shipped', () => {
    expect(shippingNotice({ ...DEFAULT_STATUS, queuedEvents: 40 }, at)).toBeNull();
  });

  it.each([
    [
      'one failure with its message, never succeeded',
      { consecutiveFailures: 1, lastFailure: 'HTTP 503' },
      'Logs are not reaching Kestrow at the moment.',
      '1 failed attempt (HTTP 503). Nothing has been sent successfully this session.',
    ],
    [
      'failures and dropped entries after a success',
      { consecutiveFailures: 3, droppedEvents: 12, lastShipOk: '2025-01-02T03:04:05Z' },
      'Logs are not reaching Kestrow at the moment.',
      '3 failed attempts. 12 entries were discarded. Last succeeded <2025-01-02T03:04:05Z>.',
    ],
    [
      'dropped entries only',
      { droppedEvents: 1, lastShipOk: '2025-01-02T03:04:05Z' },
      'Some log entries could not be sent.',
      '1 entries were discarded. Last succeeded <2025-01-02T03:04:05Z>.',
    ],
  ])('%s', (_name, status, title, detail) => {
    const notice = shippingNotice({ ...DEFAULT_STATUS, ...status }, at);
    expect(notice?.title).toBe(title);
    expect(notice?.detail).toBe(detail);
    expect(notice?.footer).toContain('use Save diagnostic bundle below');
  });
});

describe('version badge', () => {
  it.each([
    ['checking', null, false, 'checking…', 'neutral', 'Checking for updates…'],
    ['up-to-date', null, false, 'up to date', 'good', 'This is the latest version.'],
    [
      'available',
      '2.26.0',
      false,
      'update available',
      'info',
      'Version 2.26.0 is available — use the Update button in the header to install it.',
    ],
    [
      'available',
      null,
      false,
      'update available',
      'info',
      'An update is available — use the Update button in the header to install it.',
    ],
    [
      'available',
      '2.26.0',
      true,
      'update available',
      'info',
      'Version 2.26.0 has been released. Updates on this computer are installed by your IT team — give them this version number.',
    ],
    [
      'available',
      null,
      true,
      'update available',
      'info',
      'A newer version has been released. Updates on this computer are installed by your IT team.',
    ],
    [
      'error',
      null,
      false,
      'update check failed',
      'warn',
      'Could not check for updates on this computer. Try the connection test under Network & proxy if this keeps happening.',
    ],
  ] as const)('%s %s managed=%s', (state, version, managed, label, tone, text) => {
    expect(updateStatus(state, version, managed)).toEqual({ label, tone, text });
  });

  it('says a refused package stays refused and an installed update waits, instead of pointing at the Update button', () => {
    expect(updateStatus('available', '2.26.0', false, true)).toEqual({
      label: 'update refused',
      tone: 'warn',
      text: 'The package for version 2.26.0 was refused, so nothing was installed. Do not install it by other means: tell your IT team.',
    });
    expect(updateStatus('available', '2.26.0', true, true).label).toBe('update refused');
    expect(updateStatus('available', '2.26.0', false, false, true)).toEqual({
      label: 'restart pending',
      tone: 'info',
      text: 'Version 2.26.0 is installed. The app restarts by itself as soon as the running work has finished.',
    });
  });

  it('names the installation folder of a managed installation in the tooltip', () => {
    const s = updateStatus('up-to-date', null, true);
    expect(badgeTooltip(s, true, '/opt/tabulo')).toBe(
      'This is the latest version.\nInstalled for all users at /opt/tabulo',
    );
    expect(badgeTooltip(s, false, '/opt/tabulo')).toBe('This is the latest version.');
    expect(badgeTooltip(s, true, null)).toBe('This is the latest version.');
  });
});

describe('settings tab keys', () => {
  const n = SETTINGS_TABS.length;
  it.each<[string, number, number | null]>([
    ['ArrowDown', 0, 1],
    ['ArrowRight', 3, 0],
    ['ArrowUp', 0, 3],
    ['ArrowLeft', 2, 1],
    ['Home', 2, 0],
    ['End', 0, 3],
    ['Enter', 1, null],
    ['a', 1, null],
  ])('%s from tab %d', (key, from, to) => {
    expect(tabAfterKey(key, from, n)).toBe(to);
  });

  it('Arrow Up on the first tab selects Network & proxy', () => {
    expect(SETTINGS_TABS[tabAfterKey('ArrowUp', 0, n)!].label).toBe('Network & proxy');
  });
});
