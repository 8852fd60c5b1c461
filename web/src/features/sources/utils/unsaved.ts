// Comparing what an editor would save with what it was given, as the JSON the store writes would
// compare: key order does not count, a member that is undefined counts as absent, a date as its
// text. Parts shared by both (the column settings of a wide source, all but the one being edited)
// compare by identity, so an edit in one column of thousands costs no walk of the others' fields.
// Pure; no React.

type Json = unknown;

// The value as JSON would write it, one level down: dates as their text, non-finite numbers as
// null, what JSON leaves out (undefined, functions) as undefined.
function plain(v: Json): Json {
  if (v instanceof Date) return v.toJSON();
  if (typeof v === 'number' && !Number.isFinite(v)) return null;
  if (typeof v === 'function' || typeof v === 'symbol') return undefined;
  return v;
}

export function sameRecord(a: Json, b: Json): boolean {
  if (a === b) return true;
  const x = plain(a);
  const y = plain(b);
  if (x === y) return true;
  if (typeof x !== 'object' || typeof y !== 'object' || x === null || y === null) return false;
  if (Array.isArray(x) !== Array.isArray(y)) return false;
  if (Array.isArray(x) && Array.isArray(y)) {
    if (x.length !== y.length) return false;
    // In a list JSON writes what it leaves out of an object as null.
    for (let i = 0; i < x.length; i++) if (!sameRecord(plain(x[i]) ?? null, plain(y[i]) ?? null)) return false;
    return true;
  }
  const present = (o: object) => Object.entries(o).filter(([, v]) => plain(v) !== undefined);
  const xs = present(x);
  const ys = new Map(present(y));
  if (xs.length !== ys.size) return false;
  return xs.every(([k, v]) => ys.has(k) && sameRecord(v, ys.get(k)));
}
