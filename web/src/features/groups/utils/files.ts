// Group members made from picked files: the type a file name gives, the picker filters, free
// source names and the new source record. No React.

import { newFileSourceId } from '../../../lib/model/ids';
import type { DataSource, DataSourceType } from '../../../lib/model/records';
import { SOURCE_KINDS, SOURCE_TYPES, isSourceType, readsFiles } from '../../../lib/model/sourceKinds';
import { readSourceRecord } from '../../../lib/model/storedSources';

// The files of one kind, or of every kind that reads files.
export type PickerKind = DataSourceType | 'any';

interface PickerFilter {
  name: string;
  extensions: string[];
}

const filtersOf = (type: DataSourceType): PickerFilter[] => {
  const file = SOURCE_KINDS[type].file;
  return file ? [file.filter] : [];
};
const FILE_FILTERS = SOURCE_TYPES.flatMap(filtersOf);

export const pickerFilters = (kind: PickerKind): PickerFilter[] =>
  kind === 'any'
    ? [{ name: 'CSV or Excel Files', extensions: FILE_FILTERS.flatMap((f) => f.extensions) }, ...FILE_FILTERS]
    : filtersOf(kind);

// The files a group's members read (CSV files for a group of a kind that reads none).
export const pickerKindFor = (sourceType: string): PickerKind =>
  isSourceType(sourceType) && readsFiles(sourceType) ? sourceType : 'csv';

const lastSegment = (path: string) => path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);

// The file name without its last extension (the whole name when that leaves nothing).
export function baseNameOf(path: string): string {
  const name = lastSegment(path);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

// `wanted`, or with " (2)", " (3)" ... appended until no taken name equals it without regard to
// case; the name returned is added to `taken`.
export function takeFreeName(wanted: string, taken: string[]): string {
  const used = (n: string) => taken.some((t) => t.toLowerCase() === n.toLowerCase());
  let name = wanted;
  for (let i = 2; used(name); i++) name = `${wanted} (${i})`;
  taken.push(name);
  return name;
}

// The source of the picked file `path`: the settings its kind gives a new file source (those of a
// CSV file for a kind that reads no files).
export function fileSource(path: string, name: string, type: string, index: number, now: Date): DataSource {
  const file = (isSourceType(type) ? SOURCE_KINDS[type].file : null) ?? SOURCE_KINDS.csv.file;
  return readSourceRecord({
    id: newFileSourceId(now, index),
    name,
    type,
    isActive: true,
    configuration: file?.newSettings(path) ?? {},
    createdAt: now,
    updatedAt: now,
  });
}
