// Counts as every page and the report write them: the digit grouping of the system's locale (the
// one the dates follow), thousands separated by commas where that locale groups none. No React.

import { systemLocale } from '../model/dateDisplay';

export function formatCount(n: number, locale: string = systemLocale()): string {
  const local = n.toLocaleString(locale, { maximumFractionDigits: 20 });
  return /^-?\d{5,}$/.test(local) ? local.replace(/\B(?=(\d{3})+(?!\d))/g, ',') : local;
}
