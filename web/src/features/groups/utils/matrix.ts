// One cell of the group page's matrix: how a member fills a canonical column. No React.

import type { CanonicalColumn } from '../../../lib/model/records';
import type { MemberAlignment } from './alignment';

export interface CellState {
  kind: 'exact' | 'alias' | 'suggested' | 'constant' | 'missingRequired' | 'missingOptional' | 'pending';
  tooltip: string;
  typeMismatch: boolean;
}

export function cellState(a: MemberAlignment | undefined, c: CanonicalColumn, pending: boolean): CellState {
  if (!a || pending) return { kind: 'pending', tooltip: '', typeMismatch: false };
  const mismatch = a.typeMismatches.some((t) => t.canonicalColumnId === c.id);
  const tail = mismatch ? ' · type mismatch' : '';
  const find = (list: { canonicalColumnId: string; physicalName: string }[]) =>
    list.find((m) => m.canonicalColumnId === c.id);
  const exact = find(a.exactMatches);
  if (exact) return { kind: 'exact', tooltip: `Exact match: ${exact.physicalName}${tail}`, typeMismatch: mismatch };
  const alias = find(a.aliasMatches);
  if (alias) return { kind: 'alias', tooltip: `Alias match: ${alias.physicalName}${tail}`, typeMismatch: mismatch };
  const constant = a.constants.find((m) => m.canonicalColumnId === c.id);
  if (constant)
    return { kind: 'constant', tooltip: `Filled with the constant "${constant.value}"`, typeMismatch: false };
  const suggested = find(a.suggestedRenames);
  if (suggested) return { kind: 'suggested', tooltip: `Suggested: ${suggested.physicalName}`, typeMismatch: false };
  if (c.required) return { kind: 'missingRequired', tooltip: 'Missing (required)', typeMismatch: false };
  return { kind: 'missingOptional', tooltip: 'Missing (optional)', typeMismatch: false };
}
