// Texts and choices of the data set pages: counts with their nouns, the period line of a card, the
// year filter's line and the quick-create years, the form a quick-create year fills, the new
// group's default reference, and the question before a data set is deleted. No React.

import { formatPeriod } from '../../../lib/model/dateDisplay';
import { formatFinancialYear, getFinancialYear } from '../../../lib/model/financialYear';
import type { DataSet, DataSource, FinancialYearGroup } from '../../../lib/model/records';
import { counted } from '../../../lib/text/plural';

export { counted };

export type YearFilter = number | 'all';

export function filterLine(filter: YearFilter, allGroups: FinancialYearGroup[]): string {
  if (filter === 'all') return `Showing all financial years (${counted(allGroups.length, 'year')} with data)`;
  const group = allGroups.find((g) => g.financialYear === filter);
  const line = `Showing ${formatFinancialYear(filter)}`;
  return group ? `${line} • ${counted(group.dataSets.length, 'dataset')}` : line;
}

// The year the list opens on: that of the data set created last, when that year has a button of
// its own; otherwise (no data set, or an older year than the buttons offer) all years.
export function openingYear(dataSets: DataSet[], available: number[]): YearFilter {
  let newest: DataSet | null = null;
  const time = (d: DataSet) =>
    d.createdAt instanceof Date && !Number.isNaN(d.createdAt.getTime()) ? d.createdAt.getTime() : -Infinity;
  for (const d of dataSets) if (!newest || time(d) >= time(newest)) newest = d;
  return newest && available.includes(newest.financialYear) ? newest.financialYear : 'all';
}

// The year buttons, newest first: the offered years that hold data sets, and the selected year
// even when it holds none (so that one button always shows the choice).
export function yearButtons(filter: YearFilter, available: number[], allGroups: FinancialYearGroup[]): number[] {
  const years = available.filter((y) => allGroups.some((g) => g.financialYear === y));
  if (filter !== 'all' && !years.includes(filter)) years.push(filter);
  return years.sort((a, b) => b - a);
}

// At most five years: the filter's year, the current year and the five years before it, without
// repeats, newest first.
export function quickCreateYears(filter: YearFilter, current: number, available: number[]): number[] {
  const years: number[] = [];
  const add = (y: number) => {
    if (!years.includes(y)) years.push(y);
  };
  if (filter !== 'all') add(filter);
  add(current);
  available.slice(0, 5).forEach(add);
  return years.sort((a, b) => b - a).slice(0, 5);
}

export interface CreateForm {
  name: string;
  description: string;
  periodStart: Date;
  periodEnd: Date;
  sourceDataSetId: string | null;
}

export function blankCreateForm(now: Date = new Date()): CreateForm {
  return { name: '', description: '', periodStart: now, periodEnd: now, sourceDataSetId: null };
}

export function quickCreateForm(year: number): CreateForm {
  const label = formatFinancialYear(year);
  return {
    name: `${label} Data Set`,
    description: `Data set for financial year ${label}`,
    periodStart: new Date(year, 3, 1, 0, 0, 0, 0),
    periodEnd: new Date(year + 1, 2, 31, 23, 59, 59, 999),
    sourceDataSetId: null,
  };
}

export function periodLine(ds: DataSet): string {
  const line = formatPeriod(ds.periodStart, ds.periodEnd);
  const a = getFinancialYear(ds.periodStart);
  const b = getFinancialYear(ds.periodEnd);
  return a === b ? line : `${line} (spans ${formatFinancialYear(a)} to ${formatFinancialYear(b)})`;
}

// The reference a new group defaults to: the selected source created last (a source without a
// creation date counts as the oldest; among equals the first).
export function latestSource(selected: DataSource[]): DataSource | null {
  let best: DataSource | null = null;
  const time = (s: DataSource) => (s.createdAt instanceof Date ? s.createdAt.getTime() : -Infinity);
  for (const s of selected) if (!best || time(s) > time(best)) best = s;
  return best;
}

// The question before deleting: a data set that holds a wrapped data key takes it along, and
// files exported from it before cannot be decrypted without that key.
export function deleteQuestion(ds: DataSet): string {
  const head = `Are you sure you want to delete "${ds.name}"?`;
  const hasKey = !!ds.encryptedDataKey || (ds.encryptedDataKeyHistory?.length ?? 0) > 0;
  if (!hasKey) return `${head} This action cannot be undone.`;
  return `${head} Its wrapped data key is kept only in this data set: files exported from it earlier cannot be decrypted without that key. This action cannot be undone.`;
}
