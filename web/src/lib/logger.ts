// Console lines of the web interface, by level. Forwarding to the native log arrives with the
// telemetry client.

type Level = 0 | 1 | 2 | 3;
const NAMES = ['DEBUG', 'INFO', 'WARN', 'ERROR'] as const;
const logLevel: Level = import.meta.env?.MODE === 'development' ? 0 : 2;

function line(level: Level, message: string, extra: unknown[]) {
  if (level < logLevel) return;
  const out = level >= 3 ? console.error : level === 2 ? console.warn : console.log;
  out(`[${NAMES[level]}] ${message}`, ...extra);
}

export const logger = {
  debug: (message: string, ...extra: unknown[]) => line(0, message, extra),
  info: (message: string, ...extra: unknown[]) => line(1, message, extra),
  warn: (message: string, ...extra: unknown[]) => line(2, message, extra),
  error: (message: string, ...extra: unknown[]) => line(3, message, extra),
};
