// @vitest-environment node
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { uniqueColumnNames } from './columnNames';

// The program's own names (src/filter/header_index.h) are tested on the same table, case for case.
const cases: { header: string[]; names: string[] }[] = JSON.parse(
  readFileSync(new URL('./columnNames.cases.json', import.meta.url), 'utf8'),
);

describe('column names made unique', () => {
  it.each(cases.map((c) => [c.header, c.names]))('%j → %j', (header, names) =>
    expect(uniqueColumnNames(header)).toEqual(names),
  );
});
