// The canonical schema of a group: seeded from a member's columns (with the member's own column
// settings where it has them, else identifier detection by name), and turned to and from the
// column editor's rows. No React.

import { newCanonicalColumnId } from '../../../lib/model/ids';
import type { CanonicalColumn, ImportColumn } from '../../../lib/model/records';
import { applyDetection, detectIdentifierColumn, identifierColumnType } from '../../columns/utils/identifierDetection';
import { normaliseColumnName, toColumnType, type PhysicalColumn } from './alignment';

// A column the member has settings for keeps them (whether it is exported, its type and its
// protection), so that grouping a configured source protects what its own export protects.
export function seedCanonicalColumn(
  column: PhysicalColumn,
  now: Date = new Date(),
  configured?: ImportColumn,
): CanonicalColumn {
  if (configured) {
    const seeded: CanonicalColumn = {
      id: newCanonicalColumnId(now),
      canonicalName: column.name,
      targetType: configured.targetType,
      shouldImport: configured.shouldImport,
      shouldPseudonymize: configured.shouldPseudonymize,
      shouldAnonymize: configured.shouldAnonymize,
      aliases: [],
      required: false,
    };
    if (configured.anonPattern) seeded.anonPattern = configured.anonPattern;
    if (configured.anonOptions) seeded.anonOptions = configured.anonOptions;
    return seeded;
  }
  const detected = detectIdentifierColumn(column.name, []);
  const base: CanonicalColumn = {
    id: newCanonicalColumnId(now),
    canonicalName: column.name,
    targetType: identifierColumnType(detected, toColumnType(column.type)),
    shouldImport: true,
    shouldPseudonymize: false,
    shouldAnonymize: false,
    aliases: [],
    required: false,
  };
  return applyDetection(base, detected);
}

export function seedCanonicalSchema(
  columns: PhysicalColumn[],
  now: Date = new Date(),
  configured: ImportColumn[] = [],
): CanonicalColumn[] {
  return columns.map((c) =>
    seedCanonicalColumn(
      c,
      now,
      configured.find((x) => x.name === c.name),
    ),
  );
}

// The editor's rows: each canonical column under its canonical name, with the type of the
// reference column it matches (by name, else by alias), else "string".
export function canonicalToImportColumns(schema: CanonicalColumn[], reference: PhysicalColumn[]): ImportColumn[] {
  const typeOf = (name: string) =>
    reference.find((r) => normaliseColumnName(r.name) === normaliseColumnName(name))?.type;
  return schema.map((c) => {
    let originalType = typeOf(c.canonicalName);
    for (const alias of c.aliases ?? []) originalType ??= typeOf(alias);
    const row: ImportColumn = {
      name: c.canonicalName,
      originalType: originalType ?? 'string',
      targetType: c.targetType,
      shouldImport: c.shouldImport,
      shouldPseudonymize: c.shouldPseudonymize,
      shouldAnonymize: c.shouldAnonymize,
    };
    if (c.anonPattern) row.anonPattern = c.anonPattern;
    if (c.anonOptions) row.anonOptions = c.anonOptions;
    return row;
  });
}

// The schema after an edit of the rows: each row's settings on the canonical column of its name
// (identifier, aliases and required kept); a row without one becomes a new canonical column.
export function importColumnsToCanonical(
  rows: ImportColumn[],
  schema: CanonicalColumn[],
  now: Date = new Date(),
): CanonicalColumn[] {
  return rows.map((row) => {
    const existing = schema.find((c) => c.canonicalName === row.name);
    const next: CanonicalColumn = {
      id: existing?.id ?? newCanonicalColumnId(now),
      canonicalName: row.name,
      targetType: row.targetType,
      shouldImport: row.shouldImport,
      shouldPseudonymize: row.shouldPseudonymize,
      shouldAnonymize: row.shouldAnonymize,
      aliases: existing?.aliases ?? [],
      required: existing?.required ?? false,
    };
    if (row.anonPattern) next.anonPattern = row.anonPattern;
    if (row.anonOptions) next.anonOptions = row.anonOptions;
    return next;
  });
}
