// Sizes as the pages show them: "0 B", "1.5 KB", "12 MB". Pure; no React.

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

// 0 → "0 B"; else one decimal (a trailing ".0" dropped), or two decimals with `fixed2`.
export function formatBytes(bytes: number, fixed2 = false): string {
  if (!bytes || bytes <= 0) return fixed2 ? '0.00 B' : '0 B';
  const i = Math.min(UNITS.length - 1, Math.floor(Math.log(bytes) / Math.log(1024)));
  const v = bytes / 1024 ** i;
  return `${fixed2 ? v.toFixed(2) : String(Math.round(v * 10) / 10)} ${UNITS[i]}`;
}
