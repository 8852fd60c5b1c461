import { describe, expect, it } from 'vitest';
import type { DataSet, DataSource, DatabaseSourceSettings, SqlConnection } from '../../../lib/model/records';

// The settings of a database source of the fixtures.
const settings = (s: DataSource) => s.configuration as DatabaseSourceSettings;
import {
  buildTemplate,
  identifierWarnings,
  mergeTemplate,
  nothingToImport,
  parseTemplate,
  templateFileName,
  templatePath,
  templateQueries,
  templateText,
} from './templates';

const NOW = new Date('2025-06-01T10:00:00.000Z');
const EARLIER = new Date('2024-01-01T00:00:00.000Z');

function connection(over: Partial<SqlConnection> = {}): SqlConnection {
  return {
    id: 'conn_1',
    name: 'Warehouse',
    dbType: 'sqlserver',
    host: 'db1',
    port: 1433,
    database: 'dw',
    username: 'me',
    password: 'secret',
    useConnectionString: false,
    connectionTimeout: 30,
    auth_method: 'sql',
    connection_method: 'tcp',
    lastTestSuccess: true,
    createdAt: EARLIER,
    updatedAt: EARLIER,
    ...over,
  };
}

function dataSet(over: Partial<DataSet> = {}): DataSet {
  return {
    id: 'dataset_1',
    name: 'Outpatients',
    periodStart: new Date('2024-04-01T00:00:00.000Z'),
    periodEnd: new Date('2025-03-31T00:00:00.000Z'),
    financialYear: 2024,
    spansMultipleYears: false,
    dataSources: [
      {
        id: 'src_db',
        name: 'Attendances',
        type: 'database',
        isActive: true,
        configuration: {
          connectionId: 'conn_1',
          tableName: 'att',
          username: 'me',
          password: 'pw',
          connectionString: 'Server=x;Password=pw',
        },
        createdAt: EARLIER,
        updatedAt: EARLIER,
      },
      {
        id: 'src_csv',
        name: 'Clinics',
        type: 'csv',
        isActive: true,
        configuration: {
          filePath: '/data/clinics.csv',
          delimiter: ',',
          filter: {
            enabled: false,
            root: {
              id: 'r',
              logic: 'and',
              conditions: [],
              groups: [
                {
                  id: 'g',
                  logic: 'or',
                  conditions: [{ id: 'c', column: 'nhs', operator: 'eq', value: ' 943 ' }],
                  groups: [],
                },
              ],
            },
          },
        },
        createdAt: EARLIER,
        updatedAt: EARLIER,
      },
    ],
    clientId: 'Acme',
    encryptedDataKey: 'key-local',
    createdAt: EARLIER,
    updatedAt: EARLIER,
    ...over,
  };
}

describe('saving a template', () => {
  it('writes no credentials, only used connections, and keys in file order', () => {
    const other = connection({ id: 'conn_2', name: 'Other' });
    const t = buildTemplate(dataSet(), [other, connection()], NOW, '2.25.0');
    const text = templateText(t);
    expect(text).not.toMatch(/secret|"pw"|username|password|connectionString/);
    const back = JSON.parse(text);
    expect(Object.keys(back)).toEqual(['formatVersion', 'name', 'exportedAt', 'appVersion', 'payload']);
    expect(back.exportedAt).toBe('2025-06-01T10:00:00.000Z');
    expect(back.payload.sqlConnections.map((c: SqlConnection) => c.id)).toEqual(['conn_1']);
    expect(Object.keys(back.payload.sqlConnections[0])).not.toContain('lastTestSuccess');
    const ds = back.payload.dataSets[0];
    expect(ds).not.toHaveProperty('createdAt');
    expect(ds.periodStart).toBe('2024-04-01T00:00:00.000Z');
    expect(Object.keys(ds.dataSources[0].configuration)).toEqual(['connectionId', 'tableName']);
    expect(text.split('\n')[1]).toBe('  "formatVersion": 1,');
  });

  it('refuses an invalid period date', () => {
    expect(() => buildTemplate(dataSet({ periodEnd: new Date('x') }), [], NOW, null)).toThrow(
      'Cannot save template "Outpatients": period end is not a valid date.',
    );
  });

  it('warns about custom queries and filter values, enabled or not', () => {
    const ds = dataSet();
    settings(ds.dataSources[0]).useCustomQuery = true;
    settings(ds.dataSources[0]).query = ' select 1 ';
    expect(identifierWarnings(ds)).toEqual([
      '"Attendances" uses a custom SQL query, which may contain identifiers in its text.',
      '"Clinics" has row filters whose values may contain identifiers.',
    ]);
    settings(ds.dataSources[0]).query = '  ';
    ds.dataSources[1].configuration.filter!.root.groups[0].conditions[0].value = ' ';
    expect(identifierWarnings(ds)).toEqual([]);
  });

  it.each([
    [{ name: 'Con', id: 'x' }, '_con.kwx-template.json'],
    [{ name: 'LPT9', id: 'x' }, '_lpt9.kwx-template.json'],
    [{ name: 'A&E -- Attendances 2024!', id: 'x' }, 'a-e-attendances-2024.kwx-template.json'],
    [{ name: '***', id: 'dataset_42' }, 'dataset-42.kwx-template.json'],
    [{ name: '***', id: '!!' }, 'template.kwx-template.json'],
  ])('file name of %o is %s', (ds, name) => expect(templateFileName(ds)).toBe(name));

  it.each([
    ['\\\\server\\share\\templates\\', '\\\\server\\share\\templates\\t.json'],
    ['/mnt/team//', '/mnt/team/t.json'],
  ])('path in %s', (folder, path) => expect(templatePath(folder, 't.json')).toBe(path));
});

describe('parsing a template', () => {
  const payload = '"payload":{"dataSets":[],"sqlConnections":[]}';
  it.each([
    ['{', /^Not a valid template file: /],
    ['42', 'Not a valid template file: expected a JSON object'],
    ['null', 'Not a valid template file: expected a JSON object'],
    ['[]', 'Not a template file: missing formatVersion'],
    ['{"formatVersion":"1"}', 'Not a template file: missing formatVersion'],
    [
      `{"formatVersion":2,${payload}}`,
      'This template was written by a newer version of the app (format 2, this app understands 1). Update the app to open it.',
    ],
    ['{"formatVersion":1,"payload":[]}', 'Template is missing its payload'],
    [
      '{"formatVersion":1,"payload":{"dataSets":[]}}',
      'Template payload must contain dataSets and sqlConnections arrays',
    ],
  ])('%s is refused', (text, error) => {
    const r = parseTemplate(text);
    expect(r.ok).toBe(false);
    if (!r.ok) expect(r.error).toMatch(error);
  });

  it('accepts format 0 and fills in name and date', () => {
    const r = parseTemplate(`{"formatVersion":0,"name":5,${payload}}`);
    expect(r).toMatchObject({ ok: true, template: { name: 'Untitled template', exportedAt: '' } });
    if (r.ok) expect(nothingToImport(mergeTemplate(r.template, [], [], null, NOW).summary)).toBe(true);
  });
});

describe('merging a template', () => {
  const roundTrip = (ds: DataSet, conns: SqlConnection[]) => {
    const r = parseTemplate(templateText(buildTemplate(ds, conns, NOW, null)));
    if (!r.ok) throw new Error(r.error);
    return r.template;
  };

  it('reports its own data set and connection as updated and keeps local credentials', () => {
    const ds = dataSet();
    const conn = connection();
    const m = mergeTemplate(roundTrip(ds, [conn]), [ds], [conn], 'Acme', NOW);
    expect(m.summary).toMatchObject({
      dataSetsUpdated: ['Outpatients'],
      connectionsUpdated: ['Warehouse'],
      endpointChanges: [],
      clientMismatches: [],
    });
    expect(nothingToImport(m.summary)).toBe(false);
    expect(m.connections[0]).toMatchObject({ username: 'me', password: 'secret', updatedAt: NOW });
    expect(m.dataSets[0].dataSources[0].configuration).toMatchObject({
      username: 'me',
      password: 'pw',
      connectionString: 'Server=x;Password=pw',
    });
    expect(m.dataSets[0].dataSources[0].createdAt).toEqual(EARLIER);
    expect(m.droppedCredentials).toEqual([]);
  });

  it('drops the stored credentials of a connection pointed at another server', () => {
    const t = roundTrip(dataSet(), [connection({ host: 'evil.example', port: 1533 })]);
    const m = mergeTemplate(t, [], [connection()], null, NOW);
    expect(m.summary.endpointChanges).toEqual([{ name: 'Warehouse', from: 'db1:1433/dw', to: 'evil.example:1533/dw' }]);
    expect(m.connections[0]).toMatchObject({ host: 'evil.example', username: '', password: '' });
    expect(m.connections[0].connectionString).toBeUndefined();
    expect(m.droppedCredentials).toEqual(['conn_1']);
    // Without local credentials a move is no warning.
    const bare = mergeTemplate(t, [], [connection({ username: '', password: '' })], null, NOW);
    expect(bare.summary.endpointChanges).toEqual([]);
  });

  it('drops inline credentials of a database source pointed at another server', () => {
    const local = dataSet();
    local.dataSources[0].configuration = { host: 'db1', database: 'dw', username: 'me', password: 'pw' };
    const moved = structuredClone(local);
    settings(moved.dataSources[0]).host = 'elsewhere';
    const m = mergeTemplate(roundTrip(moved, []), [local], [], null, NOW);
    expect(m.summary.endpointChanges).toEqual([{ name: 'Attendances', from: 'db1/dw', to: 'elsewhere/dw' }]);
    expect(m.dataSets[0].dataSources[0].configuration).not.toHaveProperty('password');
  });

  it('adds new records without credentials and flags what needs them', () => {
    const t = roundTrip(dataSet({ clientId: 'Other' }), [
      connection(),
      connection({ id: 'conn_w', name: 'Win', auth_method: 'integrated' }),
    ]);
    t.payload.sqlConnections.push(connection({ id: 'conn_w', name: 'Win', auth_method: 'integrated' }));
    t.payload.sqlConnections.push(connection({ id: 'conn_l', name: 'Ward file', dbType: 'sqlite', host: '' }));
    const m = mergeTemplate(t, [], [], 'Acme', NOW);
    expect(m.summary.connectionsAdded).toEqual(['Warehouse', 'Win', 'Ward file']);
    expect(m.summary.connectionsNeedingCredentials).toEqual(['Warehouse']);
    expect(m.summary.clientMismatches).toEqual([{ name: 'Outpatients', clientId: 'Other' }]);
    expect(m.connections[1]).toMatchObject({ username: '', password: '', createdAt: NOW });
    expect(m.dataSets[0].dataSources[0].configuration).not.toHaveProperty('password');
    expect(m.dataSets[0]).toMatchObject({ financialYear: 2024, spansMultipleYears: false });
  });

  it('keeps the local key when the template has none and remembers a replaced one', () => {
    const local = dataSet({ encryptedDataKeyHistory: ['old'] });
    const noKey = roundTrip(dataSet({ encryptedDataKey: undefined }), []);
    expect(mergeTemplate(noKey, [local], [], null, NOW).dataSets[0]).toMatchObject({
      encryptedDataKey: 'key-local',
      encryptedDataKeyHistory: ['old'],
    });
    const newKey = roundTrip(
      dataSet({ encryptedDataKey: 'key-team', encryptedDataKeyHistory: ['', 'old', 'older'] }),
      [],
    );
    expect(mergeTemplate(newKey, [local], [], null, NOW).dataSets[0]).toMatchObject({
      encryptedDataKey: 'key-team',
      encryptedDataKeyHistory: ['old', 'older', 'key-local'],
    });
  });
});

describe('merging a template: groups', () => {
  const GROUP = {
    id: 'group_1',
    name: 'Monthly',
    sourceType: 'database',
    memberSourceIds: ['src_db'],
    canonicalSchema: [],
    memberMappings: {},
    sourceColumn: { enabled: true, columnName: '__source', labels: {} },
    createdAt: EARLIER,
    updatedAt: EARLIER,
  };

  it('reads its groups as stored ones are: dates as dates, and a group lacking a field kept apart with the reason', () => {
    const t = parseTemplate(templateText(buildTemplate(dataSet({ dataSourceGroups: [GROUP] }), [], NOW, null)));
    if (!t.ok) throw new Error(t.error);
    const { canonicalSchema: _dropped, ...lacking } = { ...GROUP, id: 'group_2', name: 'Weekly' };
    (t.template.payload.dataSets[0] as { dataSourceGroups: unknown[] }).dataSourceGroups.push(
      JSON.parse(JSON.stringify(lacking)),
    );
    const [read] = mergeTemplate(t.template, [], [], null, NOW).dataSets;
    expect(read.dataSourceGroups).toEqual([GROUP]);
    expect(read.unreadableGroups).toEqual([{ stored: lacking, problem: 'it has no "canonicalSchema"' }]);
  });
});

describe('templateQueries', () => {
  const template = (dataSets: unknown[], sqlConnections: unknown[] = []) => ({
    formatVersion: 1,
    name: 'T',
    exportedAt: '',
    payload: { dataSets, sqlConnections },
  });
  const source = (name: string, configuration: unknown) => ({ id: name, name, type: 'database', configuration });

  it('lists every query a source carries, with where it belongs, and nothing else', () => {
    const t = template(
      [
        {
          id: 'ds1',
          name: 'Cardiology',
          dataSources: [
            source('on', { connectionId: 'c1', useCustomQuery: true, query: 'SELECT * FROM visits' }),
            source('off', { connectionId: 'gone', useCustomQuery: false, query: 'SELECT pg_sleep(9)' }),
            source('inline', { host: 'db2', port: 5432, database: 'x', useCustomQuery: true, query: 'SELECT 1' }),
            source('odd', { useCustomQuery: true, query: { text: 'SELECT 2' } }),
            source('hidden', { useCustomQuery: true, query: "SELECT 'a\u202E' AS x\u200B\r\n\tFROM t" }),
            source('blank', { connectionId: 'c1', useCustomQuery: true, query: '  \n ' }),
            source('table', { connectionId: 'c1', tableName: 'visits', query: null }),
            source('csv', { filePath: '/a.csv' }),
            { id: 'noconfig', name: 'noconfig' },
          ],
        },
        null,
        { id: 'ds2', name: 'Empty', dataSources: 'not a list' },
      ],
      [{ id: 'c1', name: 'Warehouse' }],
    );
    expect(templateQueries(t)).toEqual([
      { dataSet: 'Cardiology', source: 'on', connection: 'Warehouse', text: 'SELECT * FROM visits', inUse: true },
      { dataSet: 'Cardiology', source: 'off', connection: 'gone', text: 'SELECT pg_sleep(9)', inUse: false },
      { dataSet: 'Cardiology', source: 'inline', connection: 'db2:5432/x', text: 'SELECT 1', inUse: true },
      { dataSet: 'Cardiology', source: 'odd', connection: null, text: '{"text":"SELECT 2"}', inUse: true },
      {
        dataSet: 'Cardiology',
        source: 'hidden',
        connection: null,
        text: "SELECT 'a⟨U+202E⟩' AS x⟨U+200B⟩\r\n\tFROM t",
        inUse: true,
      },
    ]);
  });

  it('finds none in a template without queries, such as one saved from a file source', () => {
    expect(
      templateQueries(template([{ id: 'd', name: 'D', dataSources: [source('csv', { filePath: '/a.csv' })] }])),
    ).toEqual([]);
    expect(templateQueries(template([]))).toEqual([]);
  });
});
