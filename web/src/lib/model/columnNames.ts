// A source's column names as the program names every source's columns: each name kept as it is
// unless an earlier column already took it, then "{name}_1", "{name}_2", ... (the first suffix
// still free from the last one given for that name; every name given out counts as taken, so
// `a, a, a_1` becomes `a, a_1, a_1_1`). The comparison is exact. A blank name (empty, or white
// space alone) names its column "Column{n}" by its 1-based position, or the first free
// "Column{n}_{k}" where another name already is that in some letter case; the other names do not
// depend on it. Pure; no React.

// Unicode's White_Space, as the program reads it (not the byte order mark that `trim` removes).
const BLANK = /^[\t-\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]*$/;

const isBlankColumnName = (name: string) => BLANK.test(name);

export function uniqueColumnNames(names: readonly string[]): string[] {
  const taken = new Set<string>();
  const next = new Map<string, number>();
  const headed = new Set(names.filter((n) => !isBlankColumnName(n)).map((n) => n.toLowerCase()));
  const unique = names.map((name) => {
    if (isBlankColumnName(name)) return '';
    if (!taken.has(name)) {
      taken.add(name);
      return name;
    }
    let n = next.get(name) ?? 1;
    while (taken.has(`${name}_${n}`)) n++;
    next.set(name, n + 1);
    const made = `${name}_${n}`;
    taken.add(made);
    return made;
  });
  return unique.map((made, i) => {
    if (!isBlankColumnName(names[i])) return made;
    const base = `Column${i + 1}`;
    let name = base;
    for (let k = 1; headed.has(name.toLowerCase()) || taken.has(name); k++) name = `${base}_${k}`;
    taken.add(name);
    return name;
  });
}
