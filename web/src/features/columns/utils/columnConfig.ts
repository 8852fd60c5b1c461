// The column configuration of a source built from the columns a preview reports: the type
// mapping, the merge of a fresh preview with the choices already made, the complete build with
// identifiers detected and the counts. No React.

import type { ColumnType, ImportColumn, ImportConfiguration } from '../../../lib/model/records';
import { uniqueColumnNames } from '../../../lib/model/columnNames';
import { applyDetection, detectIdentifierColumn, identifierColumnType } from './identifierDetection';

export interface PreviewColumn {
  name: string;
  type?: string | null;
  nullable?: boolean;
  isPrimaryKey?: boolean;
  description?: string;
  [key: string]: unknown;
}

export type PreviewRow = Record<string, unknown>;

export function mapColumnType(typeName: string): ColumnType {
  const t = (typeName ?? '').toLowerCase();
  if (['decimal', 'datetime', 'integer', 'boolean', 'string'].includes(t)) return t as ColumnType;
  const has = (...parts: string[]) => parts.some((p) => t.includes(p));
  if (has('int', 'number')) return 'integer';
  if (has('decimal', 'float', 'double', 'numeric')) return 'decimal';
  if (has('bool') || t === 'bit') return 'boolean';
  if (t.includes('date') && t.includes('time')) return 'datetime';
  if (has('date')) return 'date';
  if (has('time')) return 'time';
  if (has('email')) return 'email';
  if (has('phone')) return 'phone';
  if (has('url', 'uri')) return 'url';
  if (has('uuid', 'guid')) return 'uuid';
  return 'string';
}

const NOT_CARRIED = new Set(['name', 'type', 'nullable', 'isPrimaryKey', 'description']);

// The choices made for each fresh column: those of this editing session under its name, else those
// saved under it. Data sets of earlier versions saved a query's repeated names as they were (two
// "id"); the preview now makes them unique ("id", "id_1"), as the export finds them: the saved
// names are made unique the same way, so each column keeps the choices saved in its own place.
export function mergeColumnConfigs(
  preview: PreviewColumn[],
  saved: ImportColumn[] | null | undefined,
  current: ImportColumn[] | null | undefined,
  mapType: (t: string) => ColumnType = mapColumnType,
): ImportColumn[] {
  const known = new Map<string, ImportColumn>();
  const kept = saved ?? [];
  uniqueColumnNames(kept.map((c) => c.name)).forEach((name, i) => known.set(name, kept[i]));
  for (const c of current ?? []) known.set(c.name, c);
  return preview.map((p) => {
    const carried: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(p)) if (!NOT_CARRIED.has(k)) carried[k] = v;
    const was = known.get(p.name);
    const out: ImportColumn = {
      name: p.name,
      originalType: p.type ?? '',
      ...carried,
      targetType: was?.targetType ?? mapType(p.type ?? ''),
      shouldImport: was?.shouldImport ?? true,
      shouldPseudonymize: was?.shouldPseudonymize ?? false,
      shouldAnonymize: was?.shouldAnonymize ?? false,
    };
    if (was?.anonPattern !== undefined) out.anonPattern = was.anonPattern;
    if (was?.anonOptions !== undefined) out.anonOptions = was.anonOptions;
    return out;
  });
}

export const sameColumnConfigs = (a: ImportColumn[], b: ImportColumn[]) =>
  a.length === b.length && JSON.stringify(a) === JSON.stringify(b);

export function importConfigurationOf(columns: ImportColumn[]): ImportConfiguration {
  return {
    columns,
    totalColumns: columns.length,
    importedColumns: columns.filter((c) => c.shouldImport).length,
    pseudonymizedColumns: columns.filter((c) => c.shouldPseudonymize).length,
    anonymizedColumns: columns.filter((c) => c.shouldAnonymize).length,
  };
}

export const cellText = (v: unknown) =>
  v === null || v === undefined ? '' : typeof v === 'object' ? JSON.stringify(v) : String(v);

// The samples of one column: its value in every row, as text ("" when missing).
const columnSamples = (rows: PreviewRow[], name: string) => rows.map((r) => cellText(r[name]));

// Detection applied to every imported column from its samples in the rows; an identifier found
// among them also keeps its text where its values looked like numbers.
export function detectSensitiveColumns(columns: ImportColumn[], rows: PreviewRow[]): ImportColumn[] {
  return columns.map((c) => {
    if (!c.shouldImport) return c;
    const d = detectIdentifierColumn(c.name, columnSamples(rows, c.name));
    return applyDetection({ ...c, targetType: identifierColumnType(d, c.targetType) }, d);
  });
}

export function buildImportConfiguration(preview: PreviewColumn[], rows: PreviewRow[]): ImportConfiguration {
  return importConfigurationOf(detectSensitiveColumns(mergeColumnConfigs(preview, null, null), rows));
}
