// The column configuration an export builds for a source that has none: every column of a
// preview imported, its type mapped from the preview's type name, and identifier columns
// detected from the sample values protected. Pure functions; no React.

import type { ColumnType, ImportColumn, ImportConfiguration } from '../../../lib/model/records';
import { applyDetection, detectIdentifierColumn } from '../../columns/utils/identifierDetection';

export function mapColumnType(type: string): ColumnType {
  const t = (type ?? '').toLowerCase();
  if (['decimal', 'datetime', 'integer', 'boolean', 'string'].includes(t)) return t as ColumnType;
  const has = (...w: string[]) => w.some((x) => t.includes(x));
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

export interface PreviewColumn {
  name: string;
  type: string;
  [key: string]: unknown;
}

export function buildImportConfiguration(columns: PreviewColumn[], rows: Record<string, unknown>[]): ImportConfiguration {
  const built: ImportColumn[] = columns.map(({ name, type, nullable: _n, isPrimaryKey: _p, description: _d, ...carried }) => {
    const base: ImportColumn = {
      name,
      originalType: type,
      ...(carried as Partial<ImportColumn>),
      targetType: mapColumnType(type),
      shouldImport: true,
      shouldPseudonymize: false,
      shouldAnonymize: false,
    };
    const samples = rows.map((r) => (r[name] === undefined || r[name] === null ? '' : String(r[name])));
    return applyDetection(base, detectIdentifierColumn(name, samples));
  });
  return {
    columns: built,
    totalColumns: built.length,
    importedColumns: built.filter((c) => c.shouldImport).length,
    pseudonymizedColumns: built.filter((c) => c.shouldPseudonymize).length,
    anonymizedColumns: built.filter((c) => c.shouldAnonymize).length,
  };
}
