// A copy of a configuration value with every secret replaced by a mark, for pages that show a
// configuration: keys that name a password, secret, token or signing key. An empty secret stays
// empty so that "not set" remains visible. Pure; no React.

import { SECRET_KEY } from '../../../lib/telemetry/redaction';

export const HIDDEN = '•••••••• (hidden)';

const KEY_NAME = /(signing|private|secret|api|access|hmac)_?key$/i;

const isSecretKey = (key: string) => SECRET_KEY.test(key) || KEY_NAME.test(key);

export function maskSecrets(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(maskSecrets);
  if (typeof value !== 'object' || value === null) return value;
  const out: Record<string, unknown> = {};
  for (const [key, v] of Object.entries(value)) {
    if (isSecretKey(key) && v !== null && v !== '' && v !== undefined) out[key] = HIDDEN;
    else out[key] = maskSecrets(v);
  }
  return out;
}
