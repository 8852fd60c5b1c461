// Row filters as the web app keeps them (a tree of condition groups plus an optional period), the
// empty group and the test whether a filter does anything. No React.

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
