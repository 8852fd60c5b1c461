// The password key of a data set: a 256-bit key derived from the export password and the data
// set's id, sent as lower-case hexadecimal in `password_hash` (the password itself never leaves
// the page). The current form is PBKDF2-HMAC-SHA-256 with 600,000 rounds; the legacy form (two
// SHA-256 passes) is derived only to open files locked by earlier versions. No React.

export interface PasswordKey {
  derivedKeyHex: string;
  datasetId: string;
}

const PBKDF2_ROUNDS = 600_000;

const utf8 = (text: string) => new TextEncoder().encode(text);
const hex = (bytes: ArrayBuffer) => Array.from(new Uint8Array(bytes), (b) => b.toString(16).padStart(2, '0')).join('');

export async function derivePasswordKey(password: string, datasetId: string): Promise<PasswordKey | null> {
  if (!password || !datasetId) return null;
  const material = await crypto.subtle.importKey('raw', utf8(password), 'PBKDF2', false, ['deriveBits']);
  const bits = await crypto.subtle.deriveBits(
    { name: 'PBKDF2', hash: 'SHA-256', salt: utf8(datasetId), iterations: PBKDF2_ROUNDS },
    material,
    256,
  );
  return { derivedKeyHex: hex(bits), datasetId };
}

export async function deriveLegacyPasswordKey(password: string, datasetId: string): Promise<PasswordKey | null> {
  if (!password || !datasetId) return null;
  if (password.trim() === '') throw new Error('Password cannot be empty');
  const inner = hex(await crypto.subtle.digest('SHA-256', utf8(password)));
  return { derivedKeyHex: hex(await crypto.subtle.digest('SHA-256', utf8(inner + datasetId))), datasetId };
}

// A password that holds only white space locks nothing a user could type again reliably: refused.
export const isBlankPassword = (password: string | undefined) => !!password && password.trim() === '';
