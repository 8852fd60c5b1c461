// Texts of the diagnostics tab: the bundle's suggested file name and saved line, the enhanced-
// logging expiry and the shipping notice. Times come in ISO 8601 and are shown in the local date
// and time format through `formatTime`. Pure; no React.

import type { DiagnosticBundleResult, TelemetryStatus } from '../../../lib/native/generated';
import { formatTimeText } from '../../../lib/model/dateDisplay';

export const ENHANCED_HOURS = 24;

const two = (n: number) => String(n).padStart(2, '0');

// "tabulo-diagnostics-" + the UTC time as YYYYMMDDHHMM + ".zip".
export function bundleFileName(now: Date): string {
  const stamp = `${now.getUTCFullYear()}${two(now.getUTCMonth() + 1)}${two(now.getUTCDate())}${two(now.getUTCHours())}${two(now.getUTCMinutes())}`;
  return `tabulo-diagnostics-${stamp}.zip`;
}

// The size in kilobytes, to the nearest whole number and at least 1; "files" for every count.
export function bundleSavedText(result: DiagnosticBundleResult): string {
  const kb = Math.max(1, Math.round(result.bytes / 1024));
  return `Saved ${result.files.length} files (${kb} KB) to ${result.path}`;
}

// An ISO time as a day and time for reading; a text that is no time is shown as it is.
const localDateTime = (iso: string) => formatTimeText(iso);

export function enhancedUntilText(status: TelemetryStatus, formatTime = localDateTime): string | null {
  return status.enhanced && status.expiresAt ? `On until ${formatTime(status.expiresAt)}.` : null;
}

interface ShippingNotice {
  title: string;
  detail: string;
  footer: string;
}

// Shown only while shipments fail or entries were dropped.
export function shippingNotice(status: TelemetryStatus, formatTime = localDateTime): ShippingNotice | null {
  const failures = status.consecutiveFailures;
  const dropped = status.droppedEvents;
  if (failures <= 0 && dropped <= 0) return null;
  let detail = '';
  if (failures > 0)
    detail += `${failures} failed ${failures === 1 ? 'attempt' : 'attempts'}${status.lastFailure ? ` (${status.lastFailure})` : ''}. `;
  if (dropped > 0) detail += `${dropped} entries were discarded. `;
  detail += status.lastShipOk
    ? `Last succeeded ${formatTime(status.lastShipOk)}.`
    : 'Nothing has been sent successfully this session.';
  return {
    title: failures > 0 ? 'Logs are not reaching Kestrow at the moment.' : 'Some log entries could not be sent.',
    detail,
    footer:
      'The local log file is unaffected and still records everything — use Save diagnostic bundle below if support asks for it.',
  };
}
