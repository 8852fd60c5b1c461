// The text of a failure as pages show it: an error's message, a native failure's text as sent.

export function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  return String(error);
}
