// Row filters as the web app keeps them (a tree of condition groups plus an optional period), the
// empty group and the test whether a filter does anything, and the filter as the native commands
// take it. No React.

import type { RowFilterInput } from '../native/generated';

export interface FilterCondition {
  id: string;
  column: string;
  operator: string;
  value: string;
  values?: string[];
}

export interface FilterGroup {
  id: string;
  logic: 'and' | 'or';
  conditions: FilterCondition[];
  groups: FilterGroup[];
}

export interface PeriodFilter {
  mode: string;
  [key: string]: unknown;
}

export interface RowFilter {
  enabled: boolean;
  root: FilterGroup;
  period?: PeriodFilter;
}

export function createFilterGroup(id: string): FilterGroup {
  return { id, logic: 'and', conditions: [], groups: [] };
}

// A filter does something when its condition tree is switched on or its period is not "none".
export function isFilterActive(filter: RowFilter | null | undefined): boolean {
  if (!filter) return false;
  return filter.enabled === true || (!!filter.period && filter.period.mode !== 'none');
}

type OperatorArity = 'one' | 'list' | 'none';

export const FILTER_OPERATORS: { value: string; label: string; arity: OperatorArity }[] = [
  { value: 'eq', label: '=', arity: 'one' },
  { value: 'neq', label: '≠', arity: 'one' },
  { value: 'contains', label: 'contains', arity: 'one' },
  { value: 'notContains', label: 'does not contain', arity: 'one' },
  { value: 'gt', label: '>', arity: 'one' },
  { value: 'gte', label: '≥', arity: 'one' },
  { value: 'lt', label: '<', arity: 'one' },
  { value: 'lte', label: '≤', arity: 'one' },
  { value: 'in', label: 'in list', arity: 'list' },
  { value: 'notIn', label: 'not in list', arity: 'list' },
  { value: 'isNull', label: 'is blank', arity: 'none' },
  { value: 'isNotNull', label: 'is not blank', arity: 'none' },
];

export const operatorArity = (op: string): OperatorArity =>
  FILTER_OPERATORS.find((o) => o.value === op)?.arity ?? 'one';

// Ids of the editor's rows: a counter shared by every editor for as long as the page lives.
let idCounter = 0;
const nextId = (prefix: string) => `${prefix}-${++idCounter}-${Math.floor(Math.random() * 1_000_000)}`;
export const newConditionId = () => nextId('cond');
export const newGroupId = () => nextId('grp');

export const emptyRowFilter = (): RowFilter => ({ enabled: false, root: createFilterGroup('root') });

// The filter a preview or count sends: the filter itself while it does something, else null.
// The filter of a command: none when it does nothing. A kept filter is sent as it is (the ids ride
// along unread); its operators and period mode are kept as texts, which the program checks (an
// unknown one is refused with its name).
export const filterForCommand = (filter: RowFilter | null | undefined): RowFilterInput | null =>
  filter && isFilterActive(filter) ? asCommandFilter(filter) : null;

export const asCommandFilter = (filter: RowFilter): RowFilterInput => filter as unknown as RowFilterInput;

// The entries of a list field: split at commas, trimmed, empty pieces dropped.
export const parseListValues = (text: string) =>
  text
    .split(',')
    .map((v) => v.trim())
    .filter((v) => v !== '');

// The group with id `id` replaced by `change(group)`; every other part stays the same object.
export function updateGroup(
  root: FilterGroup,
  id: string,
  change: (g: FilterGroup) => FilterGroup | null,
): FilterGroup {
  if (root.id === id) return change(root) ?? root;
  let touched = false;
  const groups: FilterGroup[] = [];
  for (const g of root.groups) {
    if (g.id === id) {
      touched = true;
      const next = change(g);
      if (next) groups.push(next);
      continue;
    }
    const next = updateGroup(g, id, change);
    if (next !== g) touched = true;
    groups.push(next);
  }
  return touched ? { ...root, groups } : root;
}

export function addCondition(group: FilterGroup, column: string): FilterGroup {
  return { ...group, conditions: [...group.conditions, { id: newConditionId(), column, operator: 'eq', value: '' }] };
}

export function changeCondition(group: FilterGroup, id: string, changes: Partial<FilterCondition>): FilterGroup {
  return { ...group, conditions: group.conditions.map((c) => (c.id === id ? { ...c, ...changes } : c)) };
}

export const removeCondition = (group: FilterGroup, id: string): FilterGroup => ({
  ...group,
  conditions: group.conditions.filter((c) => c.id !== id),
});

// The period with one key set; the first edit starts from mode "none".
export const setPeriodKey = (filter: RowFilter, key: string, value: unknown): RowFilter => ({
  ...filter,
  period: { ...(filter.period ?? { mode: 'none' }), [key]: value },
});

// Columns a date picker offers: those whose type names a date or a time.
export const dateColumns = (columns: { name: string; type: string }[]) =>
  columns.filter((c) => /date|time/.test(c.type.toLowerCase())).map((c) => c.name);

export function periodLabel(period?: { start?: string | null; end?: string | null } | null): string {
  if (!period || (!period.start && !period.end)) return 'set on the dataset';
  return `${period.start || '?'} → ${period.end || '?'}`;
}
