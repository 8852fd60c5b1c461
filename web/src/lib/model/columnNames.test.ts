import { describe, expect, it } from 'vitest';
import { uniqueColumnNames } from './columnNames';

// The same names as the program's own (src/filter/header_index.h), case for case.
describe('column names made unique', () => {
  it.each([
    [
      ['id', 'name', 'id', 'id_1'],
      ['id', 'name', 'id_1', 'id_1_1'],
    ],
    [
      ['', ''],
      ['', '_1'],
    ],
    [
      ['a_2', 'a', 'a', 'a', 'a_1', 'a'],
      ['a_2', 'a', 'a_1', 'a_3', 'a_1_1', 'a_4'],
    ],
    [
      ['a', 'a', 'a_1'],
      ['a', 'a_1', 'a_1_1'],
    ],
    [
      ['k', 'v', '\tv', 'v'],
      ['k', 'v', '\tv', 'v_1'],
    ],
    [
      ['Id', 'id'],
      ['Id', 'id'],
    ],
  ])('%j → %j', (names, unique) => expect(uniqueColumnNames(names)).toEqual(unique));
});
