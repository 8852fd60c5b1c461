// What never leaves the page: tokens and bearer values taken out of texts, the keys whose values
// are never copied into log fields, and an error's text with the user's folders replaced. No I/O.

// Identity and access tokens (three Base64url parts, the first a JSON header) and bearer values.
const JWT = /\beyJ[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]*/g;
const BEARER = /\b(Bearer)\s+[A-Za-z0-9._~+/=-]{8,}/gi;

export function redactSecrets(text: string): string {
  return text.replace(JWT, '[redacted token]').replace(BEARER, '$1 [redacted]');
}

// Keys whose values are never copied into log fields.
export const SECRET_KEY = /pass(word|wd|phrase)?|secret|token|hmac|authori[sz]ation|credential|session|otp/i;

const WINDOWS_USER_FOLDER = /[A-Za-z]:[\\/][Uu][Ss][Ee][Rr][Ss][\\/][^\\/\s]+/g;
const LINUX_USER_FOLDER = /\/home\/[^/\s]+/g;

// The text of an error with user folders replaced and tokens removed, cut to `limit` characters.
export function scrubError(error: unknown, limit = 500): string {
  let text: string;
  if (error instanceof Error) text = error.message;
  else if (typeof error === 'string') text = error;
  else if (error === undefined || error === null) text = '';
  else text = String(error);
  text = redactSecrets(text).replace(WINDOWS_USER_FOLDER, '%USERPROFILE%').replace(LINUX_USER_FOLDER, '~');
  return text.slice(0, limit);
}
