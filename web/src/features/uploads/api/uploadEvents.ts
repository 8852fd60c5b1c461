// The telemetry events of uploads. No React.

import { emitTelemetry, type TelemetryLevel } from '../../../lib/telemetry/client';
import { redactUploadError } from '../utils/uploadText';

// Leaves out absent fields, writes numbers as decimal text and every other value redacted.
export function emitUploadEvent(level: TelemetryLevel, code: string, fields: Record<string, unknown>): void {
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(fields)) {
    if (v === undefined || v === null) continue;
    out[k] = typeof v === 'number' ? String(v) : redactUploadError(String(v));
  }
  emitTelemetry(level, code, out);
}
