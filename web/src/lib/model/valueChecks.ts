// The checks of stored values by their kind, and of a set of stored settings against a table of
// such checks (every setting a kind takes, with the check of its value). No React.

export type Check = (v: unknown) => boolean;

export const isPlainObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v) && !(v instanceof Date);

export const isText = (v: unknown): v is string => typeof v === 'string';
export const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
export const isFlag = (v: unknown): v is boolean => typeof v === 'boolean';

// Every setting of a kind with the check of its value.
export type Table<T> = { readonly [K in keyof Required<T>]: Check };

// The first setting of the table whose value fails its check.
export const unreadableSetting = (
  settings: Record<string, unknown>,
  table: Record<string, Check>,
): string | undefined =>
  Object.entries(table).find(([key, check]) => settings[key] !== undefined && !check(settings[key]))?.[0];

export const fits = <T>(settings: Record<string, unknown>, table: Table<T>): settings is Record<string, unknown> & T =>
  unreadableSetting(settings, table) === undefined;
