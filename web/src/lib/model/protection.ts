// How a column is protected in an export, as the column editor and the data set report name it.
// Pure; no React.

import type { ColumnTreatment } from './records';

export type ProtectionLevel = 'pseudonymised' | 'anonymised' | 'generalised' | 'as-is' | 'not-exported' | 'derived';

export const PROTECTION_NAMES: Record<ProtectionLevel, string> = {
  pseudonymised: 'Pseudonymised',
  anonymised: 'Anonymised',
  generalised: 'Generalised',
  'as-is': 'As-is',
  'not-exported': 'Not exported',
  derived: 'Derived',
};

export const isProtected = (p: ProtectionLevel) => p === 'pseudonymised' || p === 'anonymised' || p === 'generalised';

export function protectionOf(t: ColumnTreatment): ProtectionLevel {
  if (!t.shouldImport) return 'not-exported';
  if (!t.shouldPseudonymize && !t.shouldAnonymize) return 'as-is';
  if (t.anonPattern === 'date' || t.anonPattern === 'postcode' || t.anonPattern === 'generic') return 'generalised';
  return t.shouldPseudonymize ? 'pseudonymised' : 'anonymised';
}

// The exported columns marked for protection without a pattern, in order: the export writes a
// token for each of their values, as the pattern "token" does (the column editor asks for one).
export const protectedWithoutPattern = (columns: (ColumnTreatment & { name: string })[]): string[] =>
  columns
    .filter((c) => c.shouldImport && (c.shouldPseudonymize || c.shouldAnonymize) && !c.anonPattern)
    .map((c) => c.name);
