// Comparison of a group member's columns with the group's canonical schema: exact and alias
// matches by normalised name, rename suggestions by bigram similarity with a one-to-one
// assignment, type-family conflicts, missing and extra columns; and the bindings a comparison
// gives. A column the member's mapping fills with a constant is filled, not missing: the export
// writes the constant there. Names and detected types only, never cell values. No React.

import type { CanonicalColumn, ColumnBinding, ColumnType, MemberMapping } from '../../../lib/model/records';
import { constantOf } from '../../../lib/model/records';

export interface PhysicalColumn {
  name: string;
  type: string;
}

export interface MemberColumns {
  sourceId: string;
  sourceName: string;
  columns: PhysicalColumn[];
  error?: string;
}

interface AlignmentMatch {
  canonicalColumnId: string;
  canonicalName: string;
  physicalName: string;
  kind: 'exact' | 'alias' | 'suggested';
  score?: number;
}

interface TypeMismatch {
  canonicalColumnId: string;
  canonicalName: string;
  physicalName: string;
  canonicalType: string;
  detectedType: string;
}

interface MissingCanonicalColumn {
  canonicalColumnId: string;
  canonicalName: string;
  required: boolean;
  suggestion?: { physicalName: string; score: number };
}

// A canonical column the member lacks and its mapping fills with one value for every row.
interface ConstantFill {
  canonicalColumnId: string;
  canonicalName: string;
  value: string;
}

interface ExtraPhysicalColumn {
  physicalName: string;
  detectedType: string;
  suggestion?: { canonicalColumnId: string; canonicalName: string; score: number };
}

export interface MemberAlignment {
  sourceId: string;
  sourceName: string;
  exactMatches: AlignmentMatch[];
  aliasMatches: AlignmentMatch[];
  suggestedRenames: AlignmentMatch[];
  typeMismatches: TypeMismatch[];
  missingRequired: MissingCanonicalColumn[];
  missingOptional: MissingCanonicalColumn[];
  extras: ExtraPhysicalColumn[];
  constants: ConstantFill[];
  hasBlockingIssues: boolean;
  isAligned: boolean;
}

export interface GroupAlignmentReport {
  members: MemberAlignment[];
  rollup: { memberCount: number; alignedMemberCount: number; blockingMemberCount: number };
}

const SUGGESTION_THRESHOLD = 0.8;

export function normaliseColumnName(name: string): string {
  return name.toLowerCase().replace(/[^a-z0-9]/g, '');
}

type Family = 'numeric' | 'temporal' | 'boolean' | 'text' | 'unknown';

const FAMILIES: Record<string, Family> = {
  integer: 'numeric',
  decimal: 'numeric',
  number: 'numeric',
  float: 'numeric',
  double: 'numeric',
  date: 'temporal',
  datetime: 'temporal',
  time: 'temporal',
  timestamp: 'temporal',
  boolean: 'boolean',
  bool: 'boolean',
  string: 'text',
  text: 'text',
  uuid: 'text',
  email: 'text',
  phone: 'text',
  url: 'text',
};

const typeFamily = (type: string): Family => FAMILIES[type.toLowerCase()] ?? 'unknown';

const COLUMN_TYPE_OF: Record<string, ColumnType> = {
  integer: 'integer',
  decimal: 'decimal',
  number: 'decimal',
  float: 'decimal',
  double: 'decimal',
  boolean: 'boolean',
  bool: 'boolean',
  date: 'date',
  datetime: 'datetime',
  timestamp: 'datetime',
  time: 'time',
};

export const toColumnType = (type: string): ColumnType => COLUMN_TYPE_OF[type.toLowerCase()] ?? 'string';

function bigrams(text: string): Map<string, number> {
  const counts = new Map<string, number>();
  for (let i = 0; i + 1 < text.length; i++) {
    const g = text.slice(i, i + 2);
    counts.set(g, (counts.get(g) ?? 0) + 1);
  }
  return counts;
}

// Dice coefficient of the character bigrams (with multiplicity) of two normalised names.
export function similarity(a: string, b: string): number {
  if (a === b) return 1;
  if (a.length < 2 || b.length < 2) return 0;
  const ga = bigrams(a);
  const gb = bigrams(b);
  let shared = 0;
  for (const [g, n] of ga) shared += Math.min(n, gb.get(g) ?? 0);
  return (2 * shared) / (a.length - 1 + (b.length - 1));
}

export function editDistance(a: string, b: string): number {
  let prev = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i++) {
    const row = [i];
    for (let j = 1; j <= b.length; j++)
      row[j] = Math.min(prev[j] + 1, row[j - 1] + 1, prev[j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1));
    prev = row;
  }
  return prev[b.length];
}

const conflicts = (canonicalType: string, detected: string) => {
  if (canonicalType === 'string') return false;
  const a = typeFamily(detected);
  const b = typeFamily(canonicalType);
  return a !== 'unknown' && b !== 'unknown' && a !== b;
};

// A member's column with its normalised name, marked once a canonical column has taken it.
type KeyedColumn = PhysicalColumn & { key: string; consumed: boolean };

interface RenameSuggestions {
  suggestedRenames: AlignmentMatch[];
  byCanonical: Map<string, { physicalName: string; score: number }>;
  byPhysical: Map<string, { canonicalColumnId: string; canonicalName: string; score: number }>;
}

export function alignMember(schema: CanonicalColumn[], member: MemberColumns): MemberAlignment {
  const physical: KeyedColumn[] = member.columns.map((c) => ({
    ...c,
    key: normaliseColumnName(c.name),
    consumed: false,
  }));
  const { exactMatches, aliasMatches, typeMismatches, unmatched } = matchByName(schema, physical);
  const candidates = physical.filter((p) => !p.consumed);
  const { suggestedRenames, byCanonical, byPhysical } = suggestRenames(unmatched, candidates);

  const missingRequired: MissingCanonicalColumn[] = [];
  const missingOptional: MissingCanonicalColumn[] = [];
  for (const c of unmatched) {
    const missing: MissingCanonicalColumn = {
      canonicalColumnId: c.id,
      canonicalName: c.canonicalName,
      required: !!c.required,
    };
    const suggestion = byCanonical.get(c.id);
    if (suggestion) missing.suggestion = suggestion;
    (c.required ? missingRequired : missingOptional).push(missing);
  }
  const extras: ExtraPhysicalColumn[] = candidates.map((p) => {
    const extra: ExtraPhysicalColumn = { physicalName: p.name, detectedType: p.type };
    const suggestion = byPhysical.get(p.name);
    if (suggestion) extra.suggestion = suggestion;
    return extra;
  });

  const hasBlockingIssues = missingRequired.some((m) => !m.suggestion);
  const isAligned =
    aliasMatches.length +
      suggestedRenames.length +
      typeMismatches.length +
      missingRequired.length +
      missingOptional.length +
      extras.length ===
    0;
  return {
    sourceId: member.sourceId,
    sourceName: member.sourceName,
    exactMatches,
    aliasMatches,
    suggestedRenames,
    typeMismatches,
    missingRequired,
    missingOptional,
    extras,
    constants: [],
    hasBlockingIssues,
    isAligned,
  };
}

// Each canonical column takes the first physical column not yet taken whose normalised name is its
// own (an exact match) or one of its aliases; the physical columns matched are marked consumed.
function matchByName(schema: CanonicalColumn[], physical: KeyedColumn[]) {
  const lookup = new Map<string, KeyedColumn>();
  for (const p of physical) if (!lookup.has(p.key)) lookup.set(p.key, p);

  const exactMatches: AlignmentMatch[] = [];
  const aliasMatches: AlignmentMatch[] = [];
  const typeMismatches: TypeMismatch[] = [];
  const unmatched: CanonicalColumn[] = [];
  for (const c of schema) {
    const keys = [normaliseColumnName(c.canonicalName), ...(c.aliases ?? []).map(normaliseColumnName)];
    const at = keys.findIndex((k) => {
      const p = lookup.get(k);
      return p !== undefined && !p.consumed;
    });
    if (at < 0) {
      unmatched.push(c);
      continue;
    }
    const p = lookup.get(keys[at])!;
    p.consumed = true;
    const match: AlignmentMatch = {
      canonicalColumnId: c.id,
      canonicalName: c.canonicalName,
      physicalName: p.name,
      kind: at === 0 ? 'exact' : 'alias',
    };
    (at === 0 ? exactMatches : aliasMatches).push(match);
    if (conflicts(c.targetType, p.type))
      typeMismatches.push({
        canonicalColumnId: c.id,
        canonicalName: c.canonicalName,
        physicalName: p.name,
        canonicalType: c.targetType,
        detectedType: p.type,
      });
  }
  return { exactMatches, aliasMatches, typeMismatches, unmatched };
}

// Rename suggestions: every unmatched canonical column against every physical one left, the most
// similar pairs first, each column in at most one suggestion.
function suggestRenames(unmatched: CanonicalColumn[], candidates: KeyedColumn[]): RenameSuggestions {
  const pairs: { c: CanonicalColumn; p: KeyedColumn; score: number; distance: number }[] = [];
  for (const c of unmatched) {
    const key = normaliseColumnName(c.canonicalName);
    for (const p of candidates) {
      const score = similarity(key, p.key);
      if (score >= SUGGESTION_THRESHOLD) pairs.push({ c, p, score, distance: editDistance(key, p.key) });
    }
  }
  pairs.sort(
    (x, y) =>
      y.score - x.score ||
      x.distance - y.distance ||
      x.c.canonicalName.localeCompare(y.c.canonicalName) ||
      x.p.name.localeCompare(y.p.name),
  );
  const out: RenameSuggestions = { suggestedRenames: [], byCanonical: new Map(), byPhysical: new Map() };
  for (const { c, p, score } of pairs) {
    if (out.byCanonical.has(c.id) || out.byPhysical.has(p.name)) continue;
    out.byCanonical.set(c.id, { physicalName: p.name, score });
    out.byPhysical.set(p.name, { canonicalColumnId: c.id, canonicalName: c.canonicalName, score });
    out.suggestedRenames.push({
      canonicalColumnId: c.id,
      canonicalName: c.canonicalName,
      physicalName: p.name,
      kind: 'suggested',
      score,
    });
  }
  return out;
}

// The comparison with the missing columns that the member's mapping fills with a constant taken
// out of the missing lists (the export writes the constant there).
function withConstants(
  schema: CanonicalColumn[],
  a: MemberAlignment,
  mapping: MemberMapping | undefined,
): MemberAlignment {
  const bindings = mapping?.bindings ?? {};
  const fill = (m: MissingCanonicalColumn) => bindings[m.canonicalColumnId]?.kind === 'constant';
  const order = new Map(schema.map((c, i) => [c.id, i]));
  const filled = [...a.missingRequired, ...a.missingOptional]
    .filter(fill)
    .sort((x, y) => order.get(x.canonicalColumnId)! - order.get(y.canonicalColumnId)!);
  if (!filled.length) return a;
  const missingRequired = a.missingRequired.filter((m) => !fill(m));
  const missingOptional = a.missingOptional.filter((m) => !fill(m));
  const constants = filled.map((m) => ({
    canonicalColumnId: m.canonicalColumnId,
    canonicalName: m.canonicalName,
    value: constantOf(bindings[m.canonicalColumnId]) ?? '',
  }));
  // A physical column that was only suggested for a filled column is an extra like any other.
  const taken = new Set(filled.map((m) => m.canonicalColumnId));
  const suggestedRenames = a.suggestedRenames.filter((s) => !taken.has(s.canonicalColumnId));
  const extras = a.extras.map((e) =>
    e.suggestion && taken.has(e.suggestion.canonicalColumnId)
      ? { physicalName: e.physicalName, detectedType: e.detectedType }
      : e,
  );
  const isAligned =
    a.aliasMatches.length +
      suggestedRenames.length +
      a.typeMismatches.length +
      missingRequired.length +
      missingOptional.length +
      extras.length ===
    0;
  return {
    ...a,
    suggestedRenames,
    missingRequired,
    missingOptional,
    extras,
    constants,
    hasBlockingIssues: missingRequired.some((m) => !m.suggestion),
    isAligned,
  };
}

// Each member compared with the schema, its constants applied when the group's mappings are given.
export function alignGroup(
  schema: CanonicalColumn[],
  members: MemberColumns[],
  mappings?: Record<string, MemberMapping>,
): GroupAlignmentReport {
  const aligned = members.map((m) => withConstants(schema, alignMember(schema, m), mappings?.[m.sourceId]));
  return {
    members: aligned,
    rollup: {
      memberCount: aligned.length,
      alignedMemberCount: aligned.filter((m) => m.isAligned).length,
      blockingMemberCount: aligned.filter((m) => m.hasBlockingIssues).length,
    },
  };
}

// Exact and alias matches (and, when asked, suggestions) are read from their physical column;
// every other canonical column is missing.
export function bindingsFromAlignment(a: MemberAlignment, acceptSuggestions = false): Record<string, ColumnBinding> {
  const bindings: Record<string, ColumnBinding> = {};
  const mapped = [...a.exactMatches, ...a.aliasMatches, ...(acceptSuggestions ? a.suggestedRenames : [])];
  for (const m of mapped) bindings[m.canonicalColumnId] = { kind: 'mapped', physicalName: m.physicalName };
  for (const m of [...a.missingRequired, ...a.missingOptional])
    if (!(m.canonicalColumnId in bindings)) bindings[m.canonicalColumnId] = { kind: 'missing' };
  return bindings;
}
