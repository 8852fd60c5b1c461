import { describe, expect, it } from 'vitest';
import {
  dateOrder,
  datePattern,
  formatCellDate,
  formatDate,
  readDay,
  readTypedDay,
  sourceDateOrder,
  systemLocale,
} from './dateDisplay';

function page(locale: string | null): Document {
  const doc = document.implementation.createHTMLDocument('');
  if (locale !== null) doc.head.innerHTML = `<meta name="tabulo-locale" content="${locale}">`;
  return doc;
}

describe('the system’s date order', () => {
  it.each([
    ['en-GB', 'en-GB'],
    ['en-US', 'en-US'],
    ['de-DE', 'de-DE'],
    ['__TABULO_LOCALE__', 'en-US'], // not named by the program: the web view's language (jsdom: en-US)
    ['C', 'en-US'],
  ])('meta %s gives %s', (meta, locale) => expect(systemLocale(page(meta))).toBe(locale));

  it.each([
    ['en-GB', 'dmy', '/', 'DD/MM/YYYY', '01/04/2025'],
    ['en-US', 'mdy', '/', 'MM/DD/YYYY', '04/01/2025'],
    ['de-DE', 'dmy', '.', 'DD.MM.YYYY', '01.04.2025'],
    ['sv-SE', 'ymd', '-', 'YYYY-MM-DD', '2025-04-01'],
  ])('%s writes %s with "%s": %s', (locale, order, separator, pattern, first) => {
    const f = dateOrder(locale);
    expect(f).toEqual({ order, separator });
    expect(datePattern(f)).toBe(pattern);
    expect(formatDate(new Date(2025, 3, 1), f)).toBe(first);
    expect(readDay(first, f)).toEqual({ y: 2025, m: 4, d: 1 });
  });

  it.each([
    ['31/04/2025', 'dmy', null],
    ['29/02/2024', 'dmy', { y: 2024, m: 2, d: 29 }],
    ['29/02/2025', 'dmy', null],
    ['2/5/2025', 'mdy', { y: 2025, m: 2, d: 5 }],
    ['2025-12-31', 'dmy', { y: 2025, m: 12, d: 31 }],
    ['12/31/2025', 'dmy', null],
    ['1/4/25', 'dmy', null],
    ['', 'dmy', null],
  ] as const)('reads %s in %s order as %j', (text, order, day) =>
    expect(readDay(text, { order, separator: '/' })).toEqual(day),
  );
});

describe('dates typed into a date field', () => {
  const NOW = new Date(2026, 11, 14);
  it.each([
    ['1/4/2025', 'dmy', { y: 2025, m: 4, d: 1 }],
    ['01/04/25', 'dmy', { y: 2025, m: 4, d: 1 }],
    ['1.4.25', 'dmy', { y: 2025, m: 4, d: 1 }],
    ['31.3.26', 'dmy', { y: 2026, m: 3, d: 31 }],
    ['31-3-26', 'dmy', { y: 2026, m: 3, d: 31 }],
    ['2025-04-01', 'dmy', { y: 2025, m: 4, d: 1 }],
    [' 1/4/25 ', 'dmy', { y: 2025, m: 4, d: 1 }],
    ['4/1/25', 'mdy', { y: 2025, m: 4, d: 1 }],
    ['1/1/46', 'dmy', { y: 2046, m: 1, d: 1 }], // up to 20 years ahead
    ['1/1/47', 'dmy', { y: 1947, m: 1, d: 1 }],
    ['31/02/2026', 'dmy', null],
    ['29/02/25', 'dmy', null],
    ['1/4/202', 'dmy', null],
    ['1/4', 'dmy', null],
    ['1.4.25x', 'dmy', null],
    ['01/04/25', 'ymd', null],
  ] as const)('%j in %s order: %j', (text, order, day) =>
    expect(readTypedDay(text, { order, separator: '/' }, NOW)).toEqual(day),
  );
});

describe('dates in a preview follow the source’s date format', () => {
  it.each([
    ['1950-04-08', 'uk', false, '08/04/1950'],
    ['08/04/1950', 'uk', false, '08/04/1950'],
    ['1950-04-08', 'mdy', false, '04/08/1950'],
    ['04/08/1950', 'mdy', false, '04/08/1950'],
    ['1950-04-08', 'utc_iso', false, '1950-04-08'],
    ['2024-03-05T14:30:00', 'uk', true, '05/03/2024 14:30:00'],
    ['2024-03-05 14:30', 'uk', false, '05/03/2024'],
    // The fraction of a second is part of the time: events within one second stay apart.
    ['2024-01-15 10:30:45.123', 'uk', true, '15/01/2024 10:30:45.123'],
    ['2024-01-01T10:00:00.123456Z', 'utc_iso', true, '2024-01-01 10:00:00.123456'],
    ['1900-01-01T10:00:00.250Z', 'uk', true, '01/01/1900 10:00:00.250'],
    // Years the calendar form cannot hold stay as the server wrote them.
    ['294276-12-31 23:59:59', 'uk', true, null],
    ['0044-03-15 12:00:00 BC', 'uk', true, null],
    ['not a date', 'uk', false, null],
    ['31/31/2024', 'uk', false, null],
  ])('%s of a %s source: %s', (text, dateLocale, withTime, shown) =>
    expect(formatCellDate(text, withTime, sourceDateOrder(dateLocale, 'en-US'))).toBe(shown),
  );

  it('an auto-detected format uses the system’s order', () =>
    expect(formatCellDate('1950-04-08', false, sourceDateOrder('auto', 'en-GB'))).toBe('08/04/1950'));
});
