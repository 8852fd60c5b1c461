// Financial years (starting 1 April, named by their first calendar year, "FY 2024-25") and the
// range of years the pages offer. All calendar parts are local time. No React.

interface FinancialYearRule {
  startMonth: number; // 1-12
  startDay: number;
}

const APRIL_FIRST: FinancialYearRule = { startMonth: 4, startDay: 1 };

export function getFinancialYear(date: Date, rule: FinancialYearRule = APRIL_FIRST): number {
  const month = date.getMonth() + 1;
  const before = month < rule.startMonth || (month === rule.startMonth && date.getDate() < rule.startDay);
  return date.getFullYear() - (before ? 1 : 0);
}

export function getFinancialYearStart(year: number, rule: FinancialYearRule = APRIL_FIRST): Date {
  return new Date(year, rule.startMonth - 1, rule.startDay);
}

// The last day of the financial year, at local midnight: the day before the next year's start,
// counted on the calendar (a day across a clock change is 23 or 25 hours long, never 24).
export function getFinancialYearEnd(year: number, rule: FinancialYearRule = APRIL_FIRST): Date {
  return new Date(year + 1, rule.startMonth - 1, rule.startDay - 1);
}

export function formatFinancialYear(year: number): string {
  return `FY ${year}-${String(year + 1).slice(-2)}`;
}

// Every year from `first` to `last`; an absent or 0 bound defaults to the current year -5 / +2.
export function getFinancialYearRange(first?: number, last?: number, now: Date = new Date()): number[] {
  const current = getFinancialYear(now);
  const from = first || current - 5;
  const to = last || current + 2;
  const years: number[] = [];
  for (let y = from; y <= to; y++) years.push(y);
  return years;
}

export function spansMultipleFinancialYears(a: Date, b: Date): boolean {
  return getFinancialYear(a) !== getFinancialYear(b);
}
