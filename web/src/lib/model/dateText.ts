// Date texts of the pages: the "YYYY-MM-DD" form of date fields, the period bounds sent to the
// native side. Local calendar parts (dates for reading: `formatDay` of dateDisplay). No React.

const two = (n: number) => String(n).padStart(2, '0');

export function formatDateInput(date: Date): string {
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}

function dayParts(text: string): [number, number, number] {
  const [y, m, d] = text.split('-').map((p) => Number.parseInt(p, 10));
  return [y, Number.isFinite(m) ? m : 1, Number.isFinite(d) ? d : 1];
}

export function parseDateInputStart(text: string): Date {
  const [y, m, d] = dayParts(text);
  return new Date(y, m - 1, d, 0, 0, 0, 0);
}

export function parseDateInputEnd(text: string): Date {
  const [y, m, d] = dayParts(text);
  return new Date(y, m - 1, d, 23, 59, 59, 999);
}
