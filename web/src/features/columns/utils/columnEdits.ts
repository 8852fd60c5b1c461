// Edits of one column's treatment in the column editor: the pattern list with its labels and
// hints, changing the pattern, and the counts shown above the editor. No React.

import type { AnonPattern, ImportColumn } from '../../../lib/model/records';
import { carryOverAnonOptions } from './cleaningSteps';

export const PATTERNS: { value: AnonPattern; label: string; hint: string }[] = [
  {
    value: 'nhs_number',
    label: 'NHS number',
    hint: 'Token; separators removed, Modulus 11 checked, placeholders from Settings',
  },
  {
    value: 'patient_id',
    label: 'Local patient ID',
    hint: 'Token for an MRN / hospital number; placeholders from Settings',
  },
  { value: 'token', label: 'Token (irreversible ID)', hint: 'Direct identifier — name, email, other IDs' },
  { value: 'date', label: 'Date → year', hint: 'Date of birth → birth year' },
  { value: 'postcode', label: 'Postcode → area', hint: 'SW1A 2AA → SW1A' },
  { value: 'generic', label: 'Generic → keep first N', hint: 'Keep a prefix, mask the rest' },
];

// The new pattern keeps the options, except the placeholder settings when only one of the two
// patterns has a placeholder list.
export function changePattern(column: ImportColumn, pattern: AnonPattern): ImportColumn {
  const next: ImportColumn = { ...column, anonPattern: pattern };
  const options = carryOverAnonOptions(column.anonOptions, column.anonPattern, pattern);
  if (options) next.anonOptions = options;
  else delete next.anonOptions;
  return next;
}

export function columnCounts(columns: ImportColumn[]) {
  return {
    total: columns.length,
    imported: columns.filter((c) => c.shouldImport).length,
    pseudonymized: columns.filter((c) => c.shouldPseudonymize).length,
    anonymized: columns.filter((c) => c.shouldAnonymize).length,
  };
}

// A typed number of characters to keep: at least 1.
export const keepCount = (text: string) => Math.max(1, Number.parseInt(text, 10) || 1);
