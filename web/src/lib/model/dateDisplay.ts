// Dates as the pages show them and date fields accept them: in the order of the source's chosen
// date format where it has one, otherwise in the order of the system's locale, which the program
// names in the page's "tabulo-locale" meta element (day first, en-GB, under the C and POSIX
// locales). Numeric days and months with two digits, years with four. No React.

const FALLBACK = 'en-GB';
const TAG = /^[a-z]{2,3}(-[A-Z]{2})?$/;

function supported(tag: string | null | undefined): string | null {
  if (!tag || !TAG.test(tag)) return null;
  try {
    return Intl.DateTimeFormat.supportedLocalesOf([tag]).length ? tag : null;
  } catch {
    return null;
  }
}

// The system's locale for dates: the program's word for it, else the web view's language unless
// that is the C or POSIX locale (or none), else day first.
export function systemLocale(
  doc: Document | undefined = typeof document === 'undefined' ? undefined : document,
): string {
  const named = doc?.querySelector('meta[name="tabulo-locale"]')?.getAttribute('content');
  const language = typeof navigator === 'undefined' ? null : navigator.language;
  return supported(named) ?? supported(language) ?? FALLBACK;
}

export type DayOrder = 'dmy' | 'mdy' | 'ymd';

// The order of day, month and year in a locale's numeric dates, and the sign between them.
export function dateOrder(locale: string): { order: DayOrder; separator: string } {
  const parts = new Intl.DateTimeFormat(locale, { day: '2-digit', month: '2-digit', year: 'numeric' }).formatToParts(
    new Date(2001, 10, 22),
  );
  const kinds = parts
    .filter((p) => p.type === 'day' || p.type === 'month' || p.type === 'year')
    .map((p) => p.type[0])
    .join('');
  const order: DayOrder = kinds === 'mdy' || kinds === 'ymd' ? kinds : 'dmy';
  const separator = parts.find((p) => p.type === 'literal')?.value.trim() || '/';
  return { order, separator };
}

// The order a source's date format ("uk", "mdy", "utc_iso"; "auto" or none: the system's) writes.
export function sourceDateOrder(
  dateLocale: string | undefined,
  locale: string = systemLocale(),
): { order: DayOrder; separator: string } {
  if (dateLocale === 'uk') return { order: 'dmy', separator: '/' };
  if (dateLocale === 'mdy') return { order: 'mdy', separator: '/' };
  if (dateLocale === 'utc_iso') return { order: 'ymd', separator: '-' };
  return dateOrder(locale);
}

const two = (n: number) => String(n).padStart(2, '0');

function write(y: number, m: number, d: number, f: { order: DayOrder; separator: string }): string {
  const [yy, mm, dd] = [String(y).padStart(4, '0'), two(m), two(d)];
  const parts = f.order === 'ymd' ? [yy, mm, dd] : f.order === 'mdy' ? [mm, dd, yy] : [dd, mm, yy];
  return parts.join(f.separator);
}

export const formatDate = (date: Date, f = dateOrder(systemLocale())) =>
  write(date.getFullYear(), date.getMonth() + 1, date.getDate(), f);

// A day as every page and the report write it for reading: the day, the month's short name and
// the year in the system's locale ("1 Apr 2024" in en-GB). Date fields and preview cells keep the
// numeric forms above.
export const formatDay = (date: Date, locale: string = systemLocale()) =>
  date.toLocaleDateString(locale, { day: 'numeric', month: 'short', year: 'numeric' });

// A period from its first to its last day, as every page writes it: "1 Apr 2024 – 31 Mar 2025".
export const formatPeriod = (start: Date, end: Date, locale: string = systemLocale()) =>
  `${formatDay(start, locale)} – ${formatDay(end, locale)}`;

// The day and the time of day (hours and minutes in the locale's clock): "1 Apr 2024, 14:05".
export function formatDateTime(date: Date, locale: string = systemLocale()): string {
  return `${formatDay(date, locale)}, ${date.toLocaleTimeString(locale, { hour: '2-digit', minute: '2-digit' })}`;
}

// A stored date text as a day for reading; none when it is not a date.
export function formatDateText(text: string | undefined | null): string | null {
  const d = text ? new Date(text) : null;
  return d && !Number.isNaN(d.getTime()) ? formatDay(d) : null;
}

// A stored time as a day and time for reading; a text that is no time is shown as it is.
export function formatTimeText(text: string): string {
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? text : formatDateTime(d);
}

// "DD/MM/YYYY" and the like: the pattern a date field asks for.
export function datePattern(f = dateOrder(systemLocale())): string {
  const names: Record<string, string> = { d: 'DD', m: 'MM', y: 'YYYY' };
  return [...f.order].map((c) => names[c]).join(f.separator);
}

const validDay = (y: number, m: number, d: number) => m >= 1 && m <= 12 && d >= 1 && d <= new Date(y, m, 0).getDate();

// A calendar day read from text in the given order; a text that starts with a four-digit year is
// read as year, month, day whatever the order. None when it is not a day of the calendar.
export function readDay(text: string, f = dateOrder(systemLocale())): { y: number; m: number; d: number } | null {
  const t = text.trim();
  const iso = /^(\d{4})[-/.](\d{1,2})[-/.](\d{1,2})$/.exec(t);
  let y: number, m: number, d: number;
  if (iso) [y, m, d] = [Number(iso[1]), Number(iso[2]), Number(iso[3])];
  else {
    const p = /^(\d{1,2})[-/. ](\d{1,2})[-/. ](\d{4})$/.exec(t);
    if (!p || f.order === 'ymd') return null;
    [m, d] = f.order === 'mdy' ? [Number(p[1]), Number(p[2])] : [Number(p[2]), Number(p[1])];
    y = Number(p[3]);
  }
  return validDay(y, m, d) ? { y, m, d } : null;
}

// A day as people type it into a date field: day, month and year in the given order with "/", ".",
// "-" or a space between them, the year written with four digits or two (the two-digit year of the
// hundred years from 79 years back to 20 ahead of `now`: 25 is 2025, 85 is 1985), or a year-first
// date with four digits. None when the text is not a day of the calendar.
export function readTypedDay(
  text: string,
  f = dateOrder(systemLocale()),
  now = new Date(),
): { y: number; m: number; d: number } | null {
  const short = /^\s*(\d{1,2})[-/. ](\d{1,2})[-/. ](\d{2})\s*$/.exec(text);
  if (!short || f.order === 'ymd') return readDay(text, f);
  const [a, b] = [Number(short[1]), Number(short[2])];
  const [m, d] = f.order === 'mdy' ? [a, b] : [b, a];
  const latest = now.getFullYear() + 20;
  let y = Math.floor(latest / 100) * 100 + Number(short[3]);
  if (y > latest) y -= 100;
  return validDay(y, m, d) ? { y, m, d } : null;
}

// A preview cell of a date or date-and-time column in the source's order ("1950-04-08" of a
// DD/MM/YYYY source gives "08/04/1950"); the time of day as written, with its fraction of a
// second (two events in one second stay apart). None when the text is not a date, so the caller
// shows it as it is.
export function formatCellDate(
  text: string,
  withTime: boolean,
  f: { order: DayOrder; separator: string },
): string | null {
  const m = /^\s*(\S+?)(?:[T ](\d{1,2}:\d{2}(?::\d{2}(?:\.\d+)?)?)(Z|[+-]\d{2}:?\d{2})?)?\s*$/.exec(text);
  if (!m) return null;
  const day = readDay(m[1], f);
  if (!day) return null;
  const date = write(day.y, day.m, day.d, f);
  return withTime && m[2] ? `${date} ${m[2]}` : date;
}
