// Comparing what an editor would save with what it was given: JSON text with the keys of every
// object in sorted order, so that equal records compare equal whatever order they were built in.
// Pure; no React.

export function stableJson(value: unknown): string {
  return JSON.stringify(value, (_key, v: unknown) => {
    if (!v || typeof v !== 'object' || Array.isArray(v) || v instanceof Date) return v;
    return Object.fromEntries(Object.entries(v).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)));
  });
}
