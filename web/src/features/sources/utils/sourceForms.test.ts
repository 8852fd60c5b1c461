import { describe, expect, it } from 'vitest';
import type { SqlConnection } from '../../../lib/model/records';
import { sourceTableName } from '../../../lib/model/databaseConfig';
import {
  databaseConfiguration,
  inlineConnectionProblem,
  inlineFieldsOf,
  pendingSources,
  tableEntries,
} from './databaseSources';
import { sameRecord } from './unsaved';
import {
  csvConfiguration,
  csvFormOf,
  csvPreviewOptions,
  excelConfiguration,
  excelFormOf,
  excelPreviewOptions,
  foundSheetsText,
  getDelimiterDisplayName,
  nameAfterChoosing,
  savedWithoutPatternText,
  suggestedName,
} from './sourceForms';

describe('CSV form', () => {
  it('reads defaults, keeps stored settings it does not offer, and sends what it offers', () => {
    const form = csvFormOf({ hasHeader: false, delimiter: '\t', encoding: 'windows-1252', skipLines: 2 });
    expect(form).toEqual({ filePath: '', delimiter: '\t', hasHeader: false, dateLocale: 'uk' });
    expect(csvFormOf({}).hasHeader).toBe(true);
    expect(
      csvConfiguration(
        form,
        { encoding: 'windows-1252', skipLines: 2 },
        {
          importConfiguration: {
            columns: [],
            totalColumns: 0,
            importedColumns: 0,
            pseudonymizedColumns: 0,
            anonymizedColumns: 0,
          },
        },
      ),
    ).toEqual({
      filePath: '',
      delimiter: '\t',
      hasHeader: false,
      encoding: 'windows-1252',
      skipLines: 2,
      quoteChar: '"',
      escapeChar: '"',
      dateLocale: 'uk',
    });
    expect(
      csvPreviewOptions(form, { enabled: false, root: { id: 'root', logic: 'and', conditions: [], groups: [] } }),
    ).toEqual({
      delimiter: '\t',
      hasHeaders: false,
      previewRows: 10,
      dateLocale: 'uk',
      filter: null,
      countRows: true,
    });
  });

  it.each([
    ['/data/clinic.visits.2024.csv', 'clinic.visits.2024 Import'],
    ['C:\\exports\\ward.csv', 'ward Import'],
    ['/data/', ''],
  ])('suggests a name for %s', (path, name) => expect(suggestedName(path)).toBe(name));

  // A lock file chosen by mistake, then the workbook: the name follows the workbook; a name the
  // user gave stays whatever is chosen.
  it.each([
    ['', '', '/data/Ward returns.xlsx', 'Ward returns Import'],
    ['~$Ward returns Import', '/data/~$Ward returns.xlsx', '/data/Ward returns.xlsx', 'Ward returns Import'],
    ['ward Import', 'C:\\exports\\ward.csv', 'C:\\exports\\theatre.csv', 'theatre Import'],
    ['Theatre returns', '/data/~$Ward returns.xlsx', '/data/Ward returns.xlsx', 'Theatre returns'],
    ['Ward returns Import', '', '/data/Theatre.xlsx', 'Ward returns Import'],
  ])('the name %j after choosing %s, then %s, is %j', (name, before, path, after) =>
    expect(nameAfterChoosing(name, before, path)).toBe(after),
  );
});

describe('a database source kept inline', () => {
  it.each([
    [{ dbType: 'sqlite', database: '/data/clinic.db' }, null],
    [{ dbType: 'sqlite' }, 'Please choose the database file'],
    [{ dbType: 'postgresql', database: 'ward' }, 'Please provide username and password'],
    [{ dbType: 'postgresql', database: 'ward', username: 'u', password: 'p' }, null],
    [
      { dbType: 'mysql', host: '', database: 'ward', username: 'u', password: 'p' },
      'Please fill in the host and database name',
    ],
  ])('can be tested once its engine has what it needs: %j', (settings, problem) =>
    expect(inlineConnectionProblem(inlineFieldsOf(settings))).toBe(problem),
  );
});

describe('saving protected columns without a pattern', () => {
  it.each([
    [
      ['nhs'],
      'Saved. Column "nhs" is protected without a pattern: the export writes a token for each of its values, as the pattern "Token (irreversible ID)" does. Choose a pattern for it in the column table to say what it holds.',
    ],
    [
      ['nhs', 'dob'],
      'Saved. Columns "nhs", "dob" are protected without a pattern: the export writes a token for each of their values, as the pattern "Token (irreversible ID)" does. Choose a pattern for each in the column table to say what they hold.',
    ],
  ])('says what the export does with %j', (columns, text) => expect(savedWithoutPatternText(columns)).toBe(text));
});

describe('Excel form', () => {
  it.each([
    [['Data'], 'Found 1 sheet: Data'],
    [['April', 'May'], 'Found 2 sheets: April, May'],
  ])('says the sheets it found: %j', (sheets, text) => expect(foundSheetsText(sheets)).toBe(text));

  it('sends and saves the end row when it is a whole number, and keeps an old range origin absent', () => {
    const old = excelFormOf({ filePath: 'b.xlsx', sheetName: 'Data', startRow: 2 });
    expect(old.rangeOrigin).toBeUndefined();
    expect(excelFormOf({}).rangeOrigin).toBe('a1');
    const form = { ...old, endRow: '40', endColumn: 'F' };
    expect(excelPreviewOptions(form, null)).toMatchObject({
      sheetName: 'Data',
      endRow: 40,
      endColumn: 'F',
      startRow: 2,
    });
    expect(excelConfiguration(form, {})).toEqual({
      filePath: 'b.xlsx',
      sheetName: 'Data',
      sheetIndex: 0,
      hasHeader: true,
      startRow: 2,
      endRow: 40,
      startColumn: 'A',
      endColumn: 'F',
    });
    expect('endRow' in excelPreviewOptions({ ...form, endRow: '' }, null)).toBe(false);
  });
});

const conn = { id: 'c1', name: 'Warehouse' } as SqlConnection;

describe('database sources', () => {
  it('makes one pending source per ticked table name and keeps the table schema', () => {
    const entries = tableEntries(
      [
        { name: 'visits', schema: 'clinic', table_type: 'BASE TABLE', row_count: 10 },
        { name: 'visits', schema: 'archive' },
        { name: 'wards', schema: 'public' },
      ],
      [{ name: 'visits', selected: true }],
    );
    expect(entries.map((e) => e.selected)).toEqual([true, true, false]);
    const pending = pendingSources(conn, entries, [], new Date(0));
    expect(pending).toHaveLength(1);
    expect(pending[0]).toMatchObject({
      name: 'Warehouse - visits',
      configuration: { connectionId: 'c1', tableName: 'visits', schema: 'clinic', useCustomQuery: false },
    });
    expect(sourceTableName(pending[0].configuration)).toBe('clinic.visits');
    const renamed = [{ ...pending[0], name: 'Visits' }];
    expect(pendingSources(conn, entries, renamed, new Date(0))[0].name).toBe('Visits');
  });

  it('reads inline sources by their bare table name', () => {
    expect(sourceTableName({ schema: 'public', tableName: 'visits' })).toBe('visits');
    expect(sourceTableName({ connectionId: 'c', schema: 'x', tableName: 'y.visits' })).toBe('y.visits');
  });

  it('saves linked and inline configurations', () => {
    const inline = inlineFieldsOf({});
    const t = { tableName: 'visits', tableSchema: 'clinic', query: '', useCustomQuery: false };
    expect(databaseConfiguration('c1', inline, t, {})).toEqual({
      connectionId: 'c1',
      schema: 'clinic',
      tableName: 'visits',
      query: '',
      useCustomQuery: false,
    });
    const saved = databaseConfiguration(null, inline, t, {});
    expect(saved).toMatchObject({
      dbType: 'postgresql',
      host: 'localhost',
      port: 5432,
      schema: 'public',
      tableName: 'visits',
    });
    expect('connectionId' in saved).toBe(false);
  });
});

it('names delimiters', () => {
  expect([',', ';', '\t', '|', '#'].map(getDelimiterDisplayName)).toEqual([
    'Comma (,)',
    'Semicolon (;)',
    'Tab',
    'Pipe (|)',
    'Custom (#)',
  ]);
});

describe('unsaved changes', () => {
  it('compares drafts whatever the order their keys were built in', () => {
    const stored = { filePath: '/a.csv', delimiter: ';', encoding: 'utf-8' };
    const opened = { name: 'A', configuration: csvConfiguration(csvFormOf(stored), stored, {}) };
    const rebuilt = { configuration: { ...csvConfiguration(csvFormOf(stored), stored, {}) }, name: 'A' };
    expect(sameRecord(rebuilt, opened)).toBe(true);
    const changed = {
      name: 'A',
      configuration: csvConfiguration({ ...csvFormOf(stored), filePath: '/b.csv' }, stored, {}),
    };
    expect(sameRecord(changed, opened)).toBe(false);
  });

  it.each<[string, unknown, unknown, boolean]>([
    ['a member left undefined, and one absent', { a: 1, b: undefined }, { a: 1 }, true],
    ['a date, and its text', { at: new Date(0) }, { at: '1970-01-01T00:00:00.000Z' }, true],
    ['lists in another order', { l: [1, 2] }, { l: [2, 1] }, false],
    ['undefined in a list, and null', [undefined], [null], true],
    ['a changed value deep down', { c: [{ n: 'x', t: 's' }] }, { c: [{ n: 'x', t: 'i' }] }, false],
    ['an added member', { a: 1 }, { a: 1, b: 0 }, false],
    ['a number, and its text', { a: 1 }, { a: '1' }, false],
  ])('compares as the stored JSON would: %s', (_what, a, b, same) => {
    expect(sameRecord(a, b)).toBe(same);
    expect(sameRecord(b, a)).toBe(same);
    expect(JSON.stringify(a) === JSON.stringify(b) || !same).toBe(true);
  });

  it('reads, of a wide source with one column edited, that column only: what the drafts share compares by identity', () => {
    let reads = 0;
    const counted = (name: string) =>
      new Proxy({ name, targetType: 'string', shouldImport: true }, { get: (t, k) => (reads++, Reflect.get(t, k)) });
    const columns = Array.from({ length: 16_400 }, (_, i) => counted(`c${i}`));
    const opened = { name: 'Wide', configuration: { importConfiguration: { columns, totalColumns: columns.length } } };
    const edited = columns.map((c, i) => (i === 16_000 ? { ...c, name: 'renamed' } : c));
    reads = 0;
    const typed = {
      name: 'Wide',
      configuration: { importConfiguration: { columns: edited, totalColumns: columns.length } },
    };
    expect(sameRecord(typed, opened)).toBe(false);
    expect(reads).toBeLessThan(20);
  });
});
