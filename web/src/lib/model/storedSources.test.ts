import { describe, expect, it } from 'vitest';
import { parseDataSets, storedDataSets } from './storedJson';
import { filePathOf, sourceTypeText, unsupportedReason } from './storedSources';

const AT = '2025-04-01T09:00:00.000Z';
const stored = (type: unknown, configuration: unknown, extra: Record<string, unknown> = {}) => ({
  id: 'src_1',
  name: 'Ward list',
  type,
  isActive: true,
  configuration,
  createdAt: AT,
  updatedAt: AT,
  ...extra,
});
const columns = {
  columns: [
    {
      name: 'NHS Number',
      originalType: 'string',
      targetType: 'string',
      shouldImport: true,
      shouldPseudonymize: true,
      shouldAnonymize: false,
    },
  ],
  totalColumns: 1,
  importedColumns: 1,
  pseudonymizedColumns: 1,
  anonymizedColumns: 0,
};
const filter = { enabled: true, root: { id: 'g', logic: 'and', conditions: [], groups: [] } };

// Reads one stored source the way the data set store loads its list, and writes it back.
function roundTrip(source: unknown) {
  const text = JSON.stringify([
    {
      id: 'ds_1',
      name: 'Outpatients',
      periodStart: AT,
      periodEnd: AT,
      financialYear: 2025,
      spansMultipleYears: false,
      dataSources: [source],
      createdAt: AT,
      updatedAt: AT,
    },
  ]);
  const [dataSet] = parseDataSets(text);
  const written = JSON.parse(JSON.stringify(storedDataSets([dataSet]).stored))[0].dataSources;
  return { read: dataSet.dataSources, written };
}

describe('reading stored sources into their kinds', () => {
  it.each([
    [
      'a CSV file',
      stored('csv', {
        filePath: '/in/a.csv',
        delimiter: ';',
        hasHeader: false,
        encoding: 'utf-8',
        skipLines: 0,
        quoteChar: '"',
        escapeChar: '"',
        dateLocale: 'uk',
        importConfiguration: columns,
        filter,
      }),
      'csv',
    ],
    [
      'a CSV file of an early version (no header flag, no date order)',
      stored('csv', { filePath: '/in/a.csv', delimiter: ',' }),
      'csv',
    ],
    [
      'an Excel sheet numbered as Excel shows it',
      stored('excel', {
        filePath: '/in/b.xlsx',
        sheetName: 'Feb',
        sheetIndex: 1,
        hasHeader: true,
        startRow: 2,
        endRow: 40,
        startColumn: 'B',
        endColumn: 'H',
        rangeOrigin: 'a1',
      }),
      'excel',
    ],
    [
      'an Excel sheet counted from its first non-empty cell',
      stored('excel', { filePath: '/in/b.xlsx', sheetIndex: 0, startRow: 1, rangeOrigin: 'usedRange' }),
      'excel',
    ],
    [
      'a table through a saved connection',
      stored('database', {
        connectionId: 'conn_1',
        tableName: 'att',
        schema: 'theatre',
        useCustomQuery: false,
        query: '',
      }),
      'database',
    ],
    [
      'a query with its connection kept inline',
      stored('database', {
        dbType: 'sqlserver',
        host: 'db',
        port: 1433,
        database: 'dw',
        username: 'me',
        password: '',
        useConnectionString: false,
        trustServerCertificate: true,
        connectionTimeout: 30,
        auth_method: 'sql',
        connection_method: 'tcp',
        useCustomQuery: true,
        query: 'select 1',
      }),
      'database',
    ],
  ])('%s', (_, source, kind) => {
    const { read, written } = roundTrip(source);
    expect(read).toHaveLength(1);
    expect(read[0].type).toBe(kind);
    expect(read[0].createdAt).toEqual(new Date(AT));
    expect(unsupportedReason(read[0])).toBeNull();
    expect(written).toEqual([source]);
  });

  it('reads a null setting as an absent one and carries settings no kind knows along', () => {
    const { read, written } = roundTrip(
      stored('csv', { filePath: '/in/a.csv', delimiter: null, legacyFlag: 'x' }, { note: 'kept' }),
    );
    expect(read[0]).toMatchObject({
      type: 'csv',
      note: 'kept',
      configuration: { filePath: '/in/a.csv', legacyFlag: 'x' },
    });
    expect(read[0].configuration).not.toHaveProperty('delimiter');
    expect(written[0]).toMatchObject({ note: 'kept', configuration: { filePath: '/in/a.csv', legacyFlag: 'x' } });
  });

  it.each([
    [
      'a kind no page makes',
      stored('json', { filePath: '/in/c.json' }),
      'json',
      'Unsupported data source type: json',
      '/in/c.json',
    ],
    [
      'a kind of a later version',
      stored('parquet', { filePath: '/in/d.parquet', rows: 5 }),
      'parquet',
      'Unsupported data source type: parquet',
      '/in/d.parquet',
    ],
    [
      'a setting of another type',
      stored('database', { host: 'db', port: '5432', password: '' }),
      'database',
      'The settings of this source cannot be read: "port" holds a value of another kind than the setting takes.',
      undefined,
    ],
    [
      'settings that are no set of named values',
      stored('csv', ['/in/a.csv']),
      'csv',
      'The settings of this source cannot be read: they are not a set of named values.',
      undefined,
    ],
  ])('keeps %s as stored, neither edited nor exported', (_, source, kind, problem, path) => {
    const { read, written } = roundTrip(source);
    expect(read[0].type).toBe('unreadable');
    expect(sourceTypeText(read[0])).toBe(kind);
    expect(unsupportedReason(read[0])).toBe(problem);
    expect(filePathOf(read[0])).toBe(path);
    expect(written).toEqual([source]);
  });

  it('leaves out a list entry that is no record, and never writes an inline password', () => {
    const { read, written } = roundTrip(null);
    expect(read).toEqual([]);
    expect(written).toEqual([]);
    const inline = roundTrip(
      stored('database', {
        host: 'db',
        password: 'hunter2',
        connectionString: 'postgresql://me:hunter2@db/x',
        useConnectionString: true,
      }),
    );
    expect(inline.read[0].type).toBe('database');
    expect(JSON.stringify(inline.written)).not.toContain('hunter2');
  });
});
