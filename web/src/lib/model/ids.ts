// Identifiers of the stored records: a fixed prefix, the creation time in milliseconds and, for
// most records, a short random part of lower-case letters and digits. No React.

const ALPHABET = '0123456789abcdefghijklmnopqrstuvwxyz';

// `length` random characters of base 36.
function randomPart(length: number): string {
  const bytes = new Uint8Array(length);
  crypto.getRandomValues(bytes);
  let out = '';
  for (const b of bytes) out += ALPHABET[b % 36];
  return out;
}

const ms = (now: Date) => String(now.getTime());

// A data set's identifier carries only its creation time; when a data set of that millisecond
// exists already the next free millisecond is taken, so two data sets never share one.
export function newDataSetId(now: Date, taken: (id: string) => boolean = () => false): string {
  let t = now.getTime();
  while (taken(`dataset_${t}`)) t++;
  return `dataset_${t}`;
}

export const newSourceId = (now: Date) => `ds_${ms(now)}_${randomPart(9)}`;
export const newFileSourceId = (now: Date, index: number) => `ds_${ms(now)}_${index}_${randomPart(7)}`;
export const newCopiedSourceId = (now: Date) => `datasource_${ms(now)}_${randomPart(9)}`;
export const newGroupId = (now: Date) => `group_${ms(now)}_${randomPart(9)}`;
export const newCanonicalColumnId = (now: Date) => `ccol_${ms(now)}_${randomPart(7)}`;
export const newConnectionId = (now: Date) => `sqlconn_${ms(now)}_${randomPart(9)}`;
