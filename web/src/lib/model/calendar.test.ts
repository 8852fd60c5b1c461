// Financial years and date texts, in the UK time zone so that clock changes are crossed.
process.env.TZ = 'Europe/London';

import { describe, expect, it } from 'vitest';
import { formatDateInput, parseDateInputEnd, parseDateInputStart } from './dateText';
import { formatDay, formatPeriod } from './dateDisplay';
import {
  formatFinancialYear,
  getFinancialYear,
  getFinancialYearEnd,
  getFinancialYearRange,
  getFinancialYearStart,
  spansMultipleFinancialYears,
} from './financialYear';

describe('financial years', () => {
  it.each([
    [new Date(2025, 2, 31, 23, 59), 2024],
    [new Date(2025, 3, 1, 0, 0), 2025],
    [new Date(2025, 0, 1), 2024],
    [new Date(2024, 11, 31), 2024],
  ])('%s lies in the year starting %i', (date, year) => {
    expect(getFinancialYear(date)).toBe(year);
  });

  it('honours another start rule', () => {
    expect(getFinancialYear(new Date(2025, 6, 5), { startMonth: 7, startDay: 6 })).toBe(2024);
    expect(getFinancialYear(new Date(2025, 6, 6), { startMonth: 7, startDay: 6 })).toBe(2025);
  });

  it.each([
    [2024, 'FY 2024-25'],
    [2099, 'FY 2099-00'],
    [2009, 'FY 2009-10'],
  ])('labels %i as %s', (year, label) => expect(formatFinancialYear(year)).toBe(label));

  it('starts at local midnight of 1 April and ends on 31 March by the calendar, across the clock change', () => {
    expect(getFinancialYearStart(2024)).toEqual(new Date(2024, 3, 1));
    // The clocks went forward on 31 March 2024: 24 hours before 1 April 00:00 is 30 March 23:00.
    expect(formatDateInput(new Date(getFinancialYearStart(2024).getTime() - 86_400_000))).toBe('2024-03-30');
    const end = getFinancialYearEnd(2023);
    expect(formatDateInput(end)).toBe('2024-03-31');
    expect([end.getHours(), end.getMinutes()]).toEqual([0, 0]);
    expect(formatDay(end, 'en-GB')).toBe('31 Mar 2024');
    for (const year of [2019, 2020, 2021, 2022, 2024, 2025, 2028, 2029])
      expect(formatDateInput(getFinancialYearEnd(year))).toBe(`${year + 1}-03-31`);
  });

  it('offers the current year -5 to +2, with 0 or absent bounds taking the default', () => {
    const now = new Date(2025, 5, 1);
    expect(getFinancialYearRange(undefined, undefined, now)).toEqual([2020, 2021, 2022, 2023, 2024, 2025, 2026, 2027]);
    expect(getFinancialYearRange(0, 2026, now)).toEqual([2020, 2021, 2022, 2023, 2024, 2025, 2026]);
    expect(getFinancialYearRange(2024, 0, new Date(2025, 1, 1))).toEqual([2024, 2025, 2026]);
  });

  it('tells whether two dates lie in different years', () => {
    expect(spansMultipleFinancialYears(new Date(2024, 2, 1), new Date(2024, 3, 30))).toBe(true);
    expect(spansMultipleFinancialYears(new Date(2024, 3, 1), new Date(2025, 2, 31, 23, 59, 59, 999))).toBe(false);
  });
});

describe('date texts', () => {
  it('reads a date field as the first or last instant of the local day', () => {
    expect(parseDateInputStart('2024-03-31')).toEqual(new Date(2024, 2, 31, 0, 0, 0, 0));
    expect(parseDateInputEnd('2024-10-27')).toEqual(new Date(2024, 9, 27, 23, 59, 59, 999));
    expect(parseDateInputStart('2024')).toEqual(new Date(2024, 0, 1));
  });

  it('writes local calendar parts, also in summer time', () => {
    const summer = new Date(2024, 6, 1, 0, 30); // 23:30 UTC the day before
    expect(formatDateInput(summer)).toBe('2024-07-01');
    expect(formatDay(new Date(2024, 3, 1), 'en-GB')).toBe('1 Apr 2024');
    expect(formatPeriod(new Date(2024, 3, 1), new Date(2025, 2, 31), 'en-GB')).toBe('1 Apr 2024 – 31 Mar 2025');
  });
});
