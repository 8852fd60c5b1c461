import { describe, expect, it } from 'vitest';
import type { DatabaseSource, ImportConfiguration } from '../../../lib/model/records';
import { uniqueColumnNames } from '../../../lib/model/columnNames';
import { importConfigurationOf } from '../../columns/utils/columnConfig';
import { importColumn } from '../../../testing/columns';
import { databaseExtraction } from './databaseSources';
import { filterColumnsOf } from './filterColumns';

// Every column the program lists reaches the column editor and the filter, in its order, blank
// headers ("Column{n}") and made-unique names alike: none is left out between them.
describe('the columns a preview lists', () => {
  const shapes: [string, string[]][] = [
    ['an empty header cell among spaced and repeated names', ['id', ' name ', 'amount', 'id', '', 'note']],
    ['an index column written without a name', ['', 'mrn', 'ward']],
    ['a query column the server gives no name', ['', '']],
  ];
  it.each(shapes)('%s', (_what, header) => {
    const names = uniqueColumnNames(header);
    const columns = names.map((name) => ({ name, type: 'string' }));
    const rows = [Object.fromEntries(names.map((n, i) => [n, String(i)]))];

    expect(filterColumnsOf(columns, null).map((c) => c.name)).toEqual(names);
    const extraction = databaseExtraction({ id: 's' } as DatabaseSource, columns, rows, null);
    expect(extraction?.columns.map((c) => c.name)).toEqual(names);
    expect(names.every((n) => n.trim() !== '')).toBe(true);
  });

  it('offers the saved columns where there is no preview', () => {
    const stored: ImportConfiguration = importConfigurationOf([importColumn('id'), importColumn('Column2')]);
    expect(filterColumnsOf(null, stored).map((c) => c.name)).toEqual(['id', 'Column2']);
    expect(filterColumnsOf([], stored).map((c) => c.name)).toEqual(['id', 'Column2']);
  });
});
