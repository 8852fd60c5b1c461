import { describe, expect, it } from 'vitest';
import { parseConnections, parseDataSets, storedDataSets, unreadableGroupText } from './storedJson';

const AT = '2025-04-01T09:00:00.000Z';
const dataSet = (fields: Record<string, unknown>) => ({
  id: 'ds_1',
  name: 'Outpatients',
  periodStart: AT,
  periodEnd: AT,
  financialYear: 2025,
  spansMultipleYears: false,
  dataSources: [],
  createdAt: AT,
  updatedAt: AT,
  ...fields,
});
const group = (fields: Record<string, unknown> = {}) => ({
  id: 'grp_1',
  name: 'Monthly',
  sourceType: 'csv',
  memberSourceIds: ['src_1'],
  canonicalSchema: [],
  memberMappings: {},
  sourceColumn: { enabled: true, columnName: '__source', labels: {} },
  createdAt: AT,
  updatedAt: AT,
  ...fields,
});
const connection = (fields: Record<string, unknown>) => ({
  id: 'conn_1',
  name: 'Warehouse',
  dbType: 'postgresql',
  host: 'db',
  port: 5432,
  database: 'dw',
  username: 'me',
  password: '',
  useConnectionString: false,
  connectionTimeout: 30,
  auth_method: 'sql',
  connection_method: 'tcp',
  createdAt: AT,
  updatedAt: AT,
  ...fields,
});

const readDataSet = (fields: Record<string, unknown>) => parseDataSets(JSON.stringify([dataSet(fields)]))[0];
const readConnection = (fields: Record<string, unknown>) => parseConnections(JSON.stringify([connection(fields)]))[0];

// Each wanted field holds its value; one wanted undefined is absent.
function expectFields(read: object, want: Record<string, unknown>) {
  for (const [key, value] of Object.entries(want)) {
    if (value === undefined) expect(read).not.toHaveProperty(key);
    else expect(read).toHaveProperty([key], value);
  }
}

describe('reading a stored data set field by field', () => {
  it.each([
    ['an id stored as a number reads as its text', { id: 7 }, { id: '7' }],
    ['a missing name reads as the empty text', { name: null }, { name: '' }],
    ['a year stored as text reads as its number', { financialYear: '2025' }, { financialYear: 2025 }],
    ['a year that is no number reads as 0', { financialYear: { fy: 2025 } }, { financialYear: 0 }],
    ['a flag stored as a text reads as set', { spansMultipleYears: 'yes' }, { spansMultipleYears: true }],
    ['a date that is no date reads as an invalid one', { createdAt: 12 }, { createdAt: new Date(12) }],
    [
      'optional texts of another kind are left out',
      { description: 5, clientId: ['c'], encryptedDataKey: {} },
      { description: undefined, clientId: undefined, encryptedDataKey: undefined },
    ],
    [
      'a key history holding other than texts is left out',
      { encryptedDataKeyHistory: ['k1', 3] },
      { encryptedDataKeyHistory: undefined },
    ],
    ['groups that are no list are left out', { dataSourceGroups: { grp_1: group() } }, { dataSourceGroups: undefined }],
    ['fields no page knows ride along', { note: { kept: true } }, { note: { kept: true } }],
    [
      'fields of their kind are kept',
      { description: 'Clinic letters', clientId: 'c1', encryptedDataKeyHistory: ['k0'] },
      { description: 'Clinic letters', clientId: 'c1', encryptedDataKeyHistory: ['k0'] },
    ],
  ])('%s', (_, stored, want) => {
    expectFields(readDataSet(stored), want);
  });

  it('keeps each group whose fields fit, and keeps the others apart with the reason', () => {
    const read = readDataSet({
      dataSourceGroups: [
        group(),
        group({ id: 'no_members', memberSourceIds: 'src_1' }),
        group({ id: 'bad_mapping', memberMappings: { src_1: 'x' } }),
        group({ id: 'bad_column', sourceColumn: 'x' }),
        group({ id: 'partial', name: undefined, memberSourceIds: undefined }),
        group({ id: 'bad_filter', filter: [] }),
        null,
        group({ id: 'with_options', description: 'All months', filter: { enabled: false } }),
      ],
    });
    expect(read.dataSourceGroups?.map((g) => g.id)).toEqual(['grp_1', 'with_options']);
    expect(read.dataSourceGroups?.[0].createdAt).toEqual(new Date(AT));
    expect(read.unreadableGroups?.map((u) => [u.stored.id, u.problem])).toEqual([
      ['no_members', '"memberSourceIds" holds a value of another kind than it takes'],
      ['bad_mapping', '"memberMappings" holds a value of another kind than it takes'],
      ['bad_column', '"sourceColumn" holds a value of another kind than it takes'],
      ['partial', 'it has no "name"'],
      ['bad_filter', '"filter" holds a value of another kind than it takes'],
    ]);
  });

  // Every field a group has, and the optional ones, by name.
  it.each([
    ['id', 'it has no "id"'],
    ['name', 'it has no "name"'],
    ['sourceType', 'it has no "sourceType"'],
    ['memberSourceIds', 'it has no "memberSourceIds"'],
    ['canonicalSchema', 'it has no "canonicalSchema"'],
    ['memberMappings', 'it has no "memberMappings"'],
    ['sourceColumn', 'it has no "sourceColumn"'],
    ['createdAt', 'it has no "createdAt"'],
    ['updatedAt', 'it has no "updatedAt"'],
    ['description', null],
    ['referenceSourceId', null],
    ['filter', null],
    ['healthSummary', null],
  ])('a stored group without "%s": %s', (field, problem) => {
    // A field every group has may be neither absent nor null; an optional one may be absent.
    for (const missing of problem ? [undefined, null] : [undefined]) {
      const read = readDataSet({ dataSourceGroups: [group({ [field]: missing })] });
      expect(read.unreadableGroups?.map((u) => u.problem) ?? []).toEqual(problem ? [problem] : []);
      expect(read.dataSourceGroups?.length).toBe(problem ? 0 : 1);
    }
  });

  it('refuses a required field given as the empty text', () => {
    const read = readDataSet({ dataSourceGroups: [group({ canonicalSchema: '' })] });
    expect(read.unreadableGroups?.[0].problem).toBe('"canonicalSchema" holds a value of another kind than it takes');
  });

  it('writes a group that cannot be read back as it was stored, after the others, and names it with its reason', () => {
    const broken = group({ id: 'grp_2', name: 'Weekly', canonicalSchema: undefined, note: 'kept' });
    const read = parseDataSets(JSON.stringify([dataSet({ dataSourceGroups: [broken, group()] })]));
    const [written] = storedDataSets(read).stored as Record<string, unknown>[];
    expect(written).not.toHaveProperty('unreadableGroups');
    expect(JSON.parse(JSON.stringify(written.dataSourceGroups))).toEqual([group(), broken]);
    expect(unreadableGroupText(read[0].unreadableGroups![0])).toBe(
      'The group "Weekly" cannot be read: it has no "canonicalSchema". It is kept as stored; its members count as ungrouped sources, and it is left out of exports and reports.',
    );
    // Read again, it is the same group that cannot be read, and a data set without one has no list of them.
    expect(parseDataSets(JSON.stringify(storedDataSets(read).stored))[0].unreadableGroups).toEqual(
      read[0].unreadableGroups,
    );
    expect(readDataSet({ dataSourceGroups: [group()] })).not.toHaveProperty('unreadableGroups');
  });

  it('leaves out list entries that are no record', () => {
    const list = parseDataSets(JSON.stringify([null, 'ds', [dataSet({})], dataSet({ id: 'ds_2' })]));
    expect(list.map((d) => d.id)).toEqual(['ds_2']);
  });
});

describe('reading a stored connection field by field', () => {
  it.each([
    ['a port stored as text reads as its number', { port: '1433' }, { port: 1433 }],
    ['a port that is no number reads as 0', { port: 'default' }, { port: 0 }],
    ['a time-out that is no number reads as 0', { connectionTimeout: null }, { connectionTimeout: 0 }],
    ['a host stored as a number reads as its text', { host: 5 }, { host: '5' }],
    ['an absent or empty field is kept as stored', { host: undefined, port: '' }, { host: undefined, port: '' }],
    ['a flag stored as a number reads as set', { useConnectionString: 1 }, { useConnectionString: true }],
    [
      'optional settings of another kind are left out',
      { sslMode: 3, schema: {}, trustServerCertificate: 'yes', named_pipe_path: false },
      { sslMode: undefined, schema: undefined, trustServerCertificate: undefined, named_pipe_path: undefined },
    ],
    [
      'a test outcome of another kind is left out, an empty test date kept',
      { lastTestedAt: '', lastTestSuccess: 'no' },
      { lastTestedAt: '', lastTestSuccess: undefined },
    ],
    ['a test date that is no date is left out', { lastTestedAt: 5 }, { lastTestedAt: undefined }],
    [
      'a test date reads as a date',
      { lastTestedAt: AT, lastTestSuccess: true },
      { lastTestedAt: new Date(AT), lastTestSuccess: true },
    ],
  ])('%s', (_, stored, want) => {
    expectFields(readConnection(stored), want);
  });

  it('leaves out list entries that are no record and refuses a stored value that is no list', () => {
    expect(parseConnections(JSON.stringify([7, connection({ id: 'conn_2' })])).map((c) => c.id)).toEqual(['conn_2']);
    expect(() => parseConnections('{"id":"conn_1"}')).toThrow('the stored value is not a list');
  });
});
