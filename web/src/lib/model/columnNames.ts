// A source's column names made unique as the program names every source's columns: each name kept
// as it is unless an earlier column already took it, then "{name}_1", "{name}_2", ... (the first
// suffix still free from the last one given for that name; every name given out counts as taken,
// so `a, a, a_1` becomes `a, a_1, a_1_1`). The comparison is exact. Pure; no React.

export function uniqueColumnNames(names: readonly string[]): string[] {
  const taken = new Set<string>();
  const next = new Map<string, number>();
  return names.map((name) => {
    if (!taken.has(name)) {
      taken.add(name);
      return name;
    }
    let n = next.get(name) ?? 1;
    while (taken.has(`${name}_${n}`)) n++;
    next.set(name, n + 1);
    const unique = `${name}_${n}`;
    taken.add(unique);
    return unique;
  });
}
