// Group members made from picked files: the type a file name gives, the picker filters, free
// source names and the new source record. No React.

import { newFileSourceId } from '../../../lib/model/ids';
import type { DataSource } from '../../../lib/model/records';
import { readSourceRecord } from '../../../lib/model/storedSources';

export type PickerKind = 'csv' | 'excel' | 'any';

export interface PickerFilter {
  name: string;
  extensions: string[];
}

const CSV: PickerFilter = { name: 'CSV Files', extensions: ['csv'] };
const EXCEL: PickerFilter = { name: 'Excel Files', extensions: ['xlsx', 'xls'] };

export const PICKER_FILTERS: Record<PickerKind, PickerFilter[]> = {
  csv: [CSV],
  excel: [EXCEL],
  any: [{ name: 'CSV or Excel Files', extensions: ['csv', 'xlsx', 'xls'] }, CSV, EXCEL],
};

export const pickerKindFor = (sourceType: string): PickerKind => (sourceType === 'excel' ? 'excel' : 'csv');

const lastSegment = (path: string) => path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);

export function sourceTypeOfPath(path: string): 'csv' | 'excel' | null {
  const name = lastSegment(path);
  const dot = name.lastIndexOf('.');
  if (dot < 0) return null;
  const ext = name.slice(dot + 1).toLowerCase();
  if (ext === 'csv') return 'csv';
  if (ext === 'xlsx' || ext === 'xls') return 'excel';
  return null;
}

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

export function fileSource(path: string, name: string, type: string, index: number, now: Date): DataSource {
  const configuration =
    type === 'excel'
      ? { filePath: path, hasHeader: true, sheetIndex: 0, startRow: 1, startColumn: 'A', rangeOrigin: 'a1' as const }
      : {
          filePath: path,
          delimiter: ',',
          hasHeader: true,
          encoding: 'utf-8',
          skipLines: 0,
          quoteChar: '"',
          escapeChar: '"',
          dateLocale: 'uk',
        };
  return readSourceRecord({
    id: newFileSourceId(now, index),
    name,
    type,
    isActive: true,
    configuration,
    createdAt: now,
    updatedAt: now,
  });
}
