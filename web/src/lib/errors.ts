// The text of a failure as pages show it: an error's message, a native failure's text as sent.

export function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  return String(error);
}

// A failure's text without the context the message's title already gives: each of `prefixes`
// found at its start, in any order, is left out (the bridge's "Failed to …: " before the native
// side's own), so that the reason reads under one title. A text that would be left empty stays as
// it was.
export function withoutPrefixes(text: string, prefixes: readonly string[]): string {
  let rest = text;
  for (let found = true; found;) {
    found = false;
    for (const p of prefixes)
      if (rest.startsWith(p) && rest.length > p.length) {
        rest = rest.slice(p.length);
        found = true;
      }
  }
  return rest;
}
