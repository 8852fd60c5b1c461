// Reading a stored data source into its kind (CSV file, Excel sheet, database table or query),
// once, where the records are loaded (local storage, a shared template), and the form it is
// written back in. Nothing stored is lost: keys no kind reads ride along unread, a null setting
// reads as an absent one (as every page has always taken it), and a source whose kind or
// settings cannot be read is kept as stored, unreadable. No React.

import type { DataSource, UnreadableSource } from './records';
import { SOURCE_KINDS, isSourceType } from './sourceKinds';
import { isPlainObject, unreadableSetting, type Check } from './valueChecks';

export { isFlag, isNumber, isPlainObject, isText, type Check } from './valueChecks';

// The settings without the table's keys that hold null.
function withoutNulls(settings: Record<string, unknown>, table: Record<string, Check>): Record<string, unknown> {
  const out = { ...settings };
  for (const key of Object.keys(table)) if (out[key] === null) delete out[key];
  return out;
}

export const textOf = (v: unknown) => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));
export const dateOf = (v: unknown) =>
  v instanceof Date ? v : new Date(typeof v === 'string' || typeof v === 'number' ? v : Number.NaN);

// The kind a stored source names, as text (an unreadable source shows the kind it was stored with).
export const sourceTypeText = (source: DataSource): string =>
  source.type === 'unreadable' ? textOf(source.stored.type) : source.type;

// The kind as headings name it: "CSV", "Excel", "Database" (another kind in capitals).
export const sourceTypeName = (source: DataSource): string => {
  const type = sourceTypeText(source);
  return isSourceType(type) ? SOURCE_KINDS[type].name : type.toUpperCase();
};

function unreadable(raw: Record<string, unknown>, problem: string): UnreadableSource {
  return {
    ...raw,
    id: textOf(raw.id),
    name: textOf(raw.name),
    isActive: Boolean(raw.isActive),
    createdAt: dateOf(raw.createdAt),
    updatedAt: dateOf(raw.updatedAt),
    type: 'unreadable',
    configuration: {},
    stored: { type: raw.type, configuration: raw.configuration },
    problem,
  };
}

// The source a stored record holds; null for an entry that is no record at all.
export const readSource = (raw: unknown): DataSource | null => (isPlainObject(raw) ? readSourceRecord(raw) : null);

export function readSourceRecord(raw: Record<string, unknown>): DataSource {
  const record = {
    ...raw,
    id: textOf(raw.id),
    name: textOf(raw.name),
    isActive: Boolean(raw.isActive),
    createdAt: dateOf(raw.createdAt),
    updatedAt: dateOf(raw.updatedAt),
  };
  if (!isSourceType(raw.type)) return unreadable(raw, `Unsupported data source type: ${textOf(raw.type)}`);
  const given = raw.configuration ?? {};
  if (!isPlainObject(given))
    return unreadable(raw, 'The settings of this source cannot be read: they are not a set of named values.');
  const kind = SOURCE_KINDS[raw.type];
  const settings = withoutNulls(given, kind.settings);
  return (
    kind.read(record, settings) ??
    unreadable(
      raw,
      `The settings of this source cannot be read: "${unreadableSetting(settings, kind.settings)}" holds a value of another kind than the setting takes.`,
    )
  );
}

// A new source of `type` with no settings yet (a kind no editor knows comes out unreadable).
export function newSource(type: string, now: Date): DataSource {
  return readSourceRecord({
    id: '',
    name: '',
    type,
    isActive: true,
    configuration: {},
    createdAt: now,
    updatedAt: now,
  });
}

// The record as it is stored: an unreadable source with its kind and settings as they were read.
export function storedSource(source: DataSource): Record<string, unknown> {
  if (source.type !== 'unreadable') return { ...source };
  const { stored, problem: _problem, ...rest } = source;
  return { ...rest, type: stored.type, configuration: stored.configuration };
}

// Why a source cannot be edited or exported here, or null for a source of a kind this version
// handles.
export const unsupportedReason = (source: DataSource): string | null =>
  source.type === 'unreadable' ? source.problem : null;

// The file a source reads: that of a CSV or Excel source, or the one an unreadable source was
// stored with.
export function filePathOf(source: DataSource): string | undefined {
  if (source.type !== 'unreadable' && !SOURCE_KINDS[source.type].file) return undefined;
  const path = storedSettings(source).filePath;
  return typeof path === 'string' ? path : undefined;
}

// The source reading `filePath` instead (a source of a kind without a file stays as it is).
export function withFilePath(source: DataSource, filePath: string): DataSource {
  if (source.type === 'csv') return { ...source, configuration: { ...source.configuration, filePath } };
  if (source.type === 'excel') return { ...source, configuration: { ...source.configuration, filePath } };
  return source;
}

// The settings of a source as they are stored (an unreadable source's as they were read).
export function storedSettings(source: DataSource): Record<string, unknown> {
  const stored = storedSource(source).configuration;
  return isPlainObject(stored) ? stored : {};
}
