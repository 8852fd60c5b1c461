import { describe, expect, it } from 'vitest';
import type { CanonicalColumn, DataSet, DataSource, DataSourceGroup, ImportColumn } from '../../../lib/model/records';
import type { RowFilter } from '../../../lib/model/rowFilter';
import {
  buildDataSetReport,
  protectionDetail,
  rowFilterText,
  totalsLine,
  withholdQueryLiterals,
  type ColumnConfig,
} from './reportModel';

// The report writes dates as every page does, in the system's locale, which the program names in
// the page (here en-GB).
document.head.insertAdjacentHTML('beforeend', '<meta name="tabulo-locale" content="en-GB">');

const NOW = new Date(2025, 5, 1, 14, 5);
const T0 = new Date(2024, 0, 1);

// The field-name function the export answers with: a protected column gets its token fields.
const fieldNames = async (cols: ColumnConfig[]) =>
  cols.map((c) => (c.should_pseudonymize || c.should_anonymize ? [`${c.name}_hash`, `${c.name}_anonymized`] : []));

function col(name: string, over: Partial<ImportColumn> = {}): ImportColumn {
  return {
    name,
    originalType: 'text',
    targetType: 'string',
    shouldImport: true,
    shouldPseudonymize: false,
    shouldAnonymize: false,
    ...over,
  };
}

function csv(id: string, name: string, columns?: ImportColumn[], filter?: RowFilter): DataSource {
  const configuration: DataSource['configuration'] = { filePath: `/data/${id}.csv`, delimiter: ';', hasHeader: true };
  if (columns)
    configuration.importConfiguration = {
      columns,
      totalColumns: columns.length,
      importedColumns: 0,
      pseudonymizedColumns: 0,
      anonymizedColumns: 0,
    };
  if (filter) configuration.filter = filter;
  return { id, name, type: 'csv', isActive: true, configuration, createdAt: T0, updatedAt: T0 };
}

function canonical(name: string, over: Partial<CanonicalColumn> = {}): CanonicalColumn {
  return {
    id: 'c_' + name,
    canonicalName: name,
    aliases: [],
    required: true,
    targetType: 'string',
    shouldImport: true,
    shouldPseudonymize: false,
    shouldAnonymize: false,
    ...over,
  };
}

const nhsFilter: RowFilter = {
  enabled: true,
  root: {
    id: 'r',
    logic: 'and',
    conditions: [
      { id: '1', column: 'NHS', operator: 'eq', value: '9434765919' },
      { id: '2', column: 'ward', operator: 'in', value: '', values: ['A', 'B'] },
    ],
    groups: [
      { id: 'g', logic: 'or', conditions: [{ id: '3', column: 'age', operator: 'gte', value: '18' }], groups: [] },
    ],
  },
};

function dataSet(): DataSet {
  const group: DataSourceGroup = {
    id: 'grp',
    name: 'Clinics',
    sourceType: 'csv',
    memberSourceIds: ['m1', 'm2', 'm3'],
    referenceSourceId: 'm1',
    canonicalSchema: [canonical('nhs', { shouldPseudonymize: true, anonPattern: 'nhs_number' }), canonical('ward')],
    memberMappings: {
      m2: {
        sourceId: 'm2',
        bindings: { c_nhs: { kind: 'mapped', physicalName: 'NHS No' }, c_ward: { kind: 'constant', value: 'B' } },
        unmappedPhysicalColumns: ['extra'],
      },
    },
    sourceColumn: { enabled: true, columnName: '__source', labels: { m2: 'North' } },
    filter: {
      enabled: true,
      root: {
        id: 'r',
        logic: 'and',
        conditions: [{ id: 'x', column: 'ward', operator: 'eq', value: 'B' }],
        groups: [],
      },
    },
    createdAt: T0,
    updatedAt: T0,
  };
  return {
    id: 'ds',
    name: 'Outpatients',
    periodStart: new Date(2024, 3, 1),
    periodEnd: new Date(2025, 2, 31),
    financialYear: 2024,
    spansMultipleYears: false,
    dataSources: [
      csv(
        's1',
        'Referrals',
        [
          col('nhs', { shouldPseudonymize: true, anonPattern: 'nhs_number' }),
          col('ward'),
          col('dob', { shouldAnonymize: true, anonPattern: 'date' }),
          col('notes', { shouldImport: false }),
        ],
        nhsFilter,
      ),
      csv('m1', 'North'),
      csv('m2', 'South'),
      csv('m3', 'East'),
    ],
    dataSourceGroups: [group],
    createdAt: T0,
    updatedAt: T0,
  };
}

const options = { clientId: null, generatedBy: 'analyst', appVersion: '2.25.0', now: NOW, connections: [] };

describe('data set report', () => {
  it('numbers a standalone source and a three-member group and counts them on the cover', async () => {
    const m = await buildDataSetReport(dataSet(), options, fieldNames);
    expect(m.sections.map((s) => [s.number, s.name, s.kind])).toEqual([
      ['2.1', 'Referrals', 'source'],
      ['2.2', 'Clinics', 'group'],
    ]);
    expect(m.cover).toMatchObject({
      client: 'Not set',
      financialYear: '2024-25',
      period: '1 Apr 2024 to 31 Mar 2025',
      sources: '4 (1 standalone, 3 in 1 group)',
      generated: '1 Jun 2025, 14:05 by analyst',
      application: 'Tabulo v2.25.0, pseudonymisation scheme v2',
    });
    expect(m.sourceRows[1]).toMatchObject({
      name: 'Clinics (group)',
      typeLabel: 'CSV file, 3 members',
      location: 'm1.csv, m2.csv, m3.csv',
      filters: 'Row filter',
    });
    expect(m.register.map((r) => [r.source, r.column, r.protection])).toEqual([
      ['Referrals', 'nhs', 'pseudonymised'],
      ['Referrals', 'dob', 'generalised'],
      ['Clinics (group)', 'nhs', 'pseudonymised'],
    ]);
    expect(m.totals).toMatchObject({
      sources: 4,
      inSource: 6,
      exported: 5,
      notExported: 1,
      pseudonymised: 2,
      generalised: 1,
      asIs: 2,
      derived: 1,
    });
  });

  it('writes source facts, rows and the totals line', async () => {
    const [s] = (await buildDataSetReport(dataSet(), options, fieldNames)).sections;
    expect(s.facts).toEqual([
      ['File', '/data/s1.csv'],
      ['Format', 'Semicolon delimited, header row, UTF-8'],
      ['Date locale', 'UK (dd/mm/yyyy)'],
      ['Status', 'Active, included in export'],
      ['Period filter', 'None'],
      ['Row filter', 'NHS is [withheld] AND ward is one of "A", "B" AND age is at least "18"'],
    ]);
    expect(s.columns[0]).toMatchObject({
      protection: 'pseudonymised',
      outputs: ['nhs_hash', 'nhs_anonymized'],
      detail: 'NHS number, Modulus 11 checked',
      linkable: 'Yes, same person = same token',
    });
    expect(s.columns[2]).toMatchObject({
      protection: 'generalised',
      detail: 'Date, year only. No encrypted copy',
      reversible: 'No',
    });
    expect(s.columns[3]).toMatchObject({ protection: 'not-exported', outputs: [], exportType: '' });
    expect(s.totalsLine).toBe(
      '4 columns in source. 3 exported (1 pseudonymised, 1 generalised, 1 as-is). 1 not exported.',
    );
  });

  it('writes group members, mappings and the withheld filter only where the column is protected', async () => {
    const ds = dataSet();
    ds.dataSourceGroups![0].filter!.root.conditions.push({ id: 'y', column: 'nhs', operator: 'neq', value: '1' });
    const g = (await buildDataSetReport(ds, options, fieldNames)).sections[1];
    expect(g.typeLabel).toBe('Source group, CSV file, 3 members');
    expect(g.intro).toBe(
      '3 csv file sources with similar layouts, mapped to one shared schema and exported as a single merged file.',
    );
    expect(g.members!.map((m) => [m.label, m.mapping])).toEqual([
      ['North', 'Reference source, not yet mapped'],
      ['North', '1 of 2 mapped, nhs read from NHS No, constant: ward = "B"'],
      ['East', 'not yet mapped'],
    ]);
    expect(g.unmapped).toEqual([{ member: 'South', columns: ['extra'] }]);
    expect(g.facts.find((f) => f[0] === 'Row filter')![1]).toBe('ward is "B" AND nhs is not [withheld]');
    expect(g.columns.at(-1)).toMatchObject({ name: '__source', protection: 'derived', outputs: ['__source'] });
    expect(g.totalsLine).toBe(
      '2 columns in shared schema. 2 exported (1 pseudonymised, 1 as-is). 1 derived column added. 0 not exported.',
    );
  });

  it('describes a group as its export runs: members’ own filters and the columns read from their files', async () => {
    const ds = dataSet();
    const group = ds.dataSourceGroups![0];
    group.filter = undefined;
    const north = ds.dataSources.find((s) => s.id === 'm1')!;
    north.configuration.filter = {
      enabled: true,
      root: {
        id: 'r',
        logic: 'and',
        conditions: [
          { id: 'a', column: 'Ward', operator: 'eq', value: 'ICU' },
          { id: 'b', column: 'NHS', operator: 'eq', value: '9434765919' },
        ],
        groups: [],
      },
      period: { mode: 'single', dateColumn: 'seen' },
    };
    const memberFiles = {
      m1: { columns: ['NHS', 'Ward', 'Notes'] },
      m2: { columns: ['NHS No', 'extra'] },
      m3: { columns: [], error: 'File not found: /data/m3.csv' },
    };
    const m = await buildDataSetReport(ds, { ...options, memberFiles }, fieldNames);
    const g = m.sections[1];
    expect(g.facts.find((f) => f[0] === 'Row filter')![1]).toBe('North: Ward is "ICU" AND NHS is [withheld]');
    expect(g.facts.find((f) => f[0] === 'Period filter')![1]).toBe(
      'North: Single date: seen within the period, rows with no date excluded',
    );
    expect(m.sourceRows[1].filters).toBe('Period, Row filter');
    expect(g.members!.map((x) => x.mapping)).toEqual([
      'Reference source, 2 of 2 mapped, nhs read from NHS; ward read from Ward',
      '1 of 2 mapped, nhs read from NHS No, constant: ward = "B"',
      '2 of 2 mapped, not checked against the file, which could not be read (File not found: /data/m3.csv)',
    ]);
    expect(g.unmapped).toEqual([
      { member: 'North', columns: ['Notes'] },
      { member: 'South', columns: ['extra'] },
    ]);
    // A column the file lacks is written empty; the group's own filter stands beside the member's.
    group.filter = {
      enabled: true,
      root: {
        id: 'r',
        logic: 'and',
        conditions: [{ id: 'x', column: 'ward', operator: 'eq', value: 'B' }],
        groups: [],
      },
    };
    const again = (
      await buildDataSetReport(
        ds,
        { ...options, memberFiles: { ...memberFiles, m1: { columns: ['nhs'] } } },
        fieldNames,
      )
    ).sections[1];
    expect(again.members![0].mapping).toBe('Reference source, 1 of 2 mapped, missing (exported empty): ward');
    expect(again.facts.find((f) => f[0] === 'Row filter')![1]).toBe(
      'every member: ward is "B"; North: Ward is "ICU" AND NHS is [withheld]',
    );
  });

  it('gives a source without saved columns the intro and zero columns', async () => {
    const ds = dataSet();
    ds.dataSourceGroups = [];
    const s = (await buildDataSetReport(ds, options, fieldNames)).sections[1];
    expect(s.intro).toMatch(/^No column configuration has been saved/);
    expect(s.totalsLine).toMatch(/^0 columns in source\./);
    expect(
      totalsLine(
        {
          inSource: 1200,
          exported: 1200,
          notExported: 0,
          pseudonymised: 0,
          anonymised: 0,
          generalised: 0,
          asIs: 1200,
          derived: 0,
        },
        false,
      ),
    ).toBe('1,200 columns in source. 1,200 exported (1,200 as-is). 0 not exported.');
  });

  it('describes a database source from its saved connection and withholds query literals', async () => {
    const ds = dataSet();
    ds.dataSourceGroups = [];
    ds.dataSources = [
      {
        ...csv('db', 'Attendances', [col('nhs', { shouldPseudonymize: true })]),
        type: 'database',
        configuration: {
          ...csv('db', '', [col('nhs', { shouldPseudonymize: true })]).configuration,
          filePath: undefined,
          connectionId: 'c1',
          useCustomQuery: true,
          query: " SELECT nhs FROM att WHERE nhs = N'9434765919' AND age > 17 AND t2.x1 = 1 ",
          tableName: 'att',
        },
      } as unknown as DataSource,
    ];
    const conn = {
      id: 'c1',
      name: 'DW',
      dbType: 'mssql',
      host: 'db1',
      port: 1433,
      database: 'dw',
      auth_method: 'sql',
      trustServerCertificate: true,
    } as never;
    const m = await buildDataSetReport(ds, { ...options, connections: [conn] }, fieldNames);
    expect(m.sections[0].facts.slice(0, 5)).toEqual([
      ['Connection', 'DW'],
      ['Server', 'db1, port 1433, self-signed TLS certificate accepted'],
      ['Database', 'dw'],
      ['Query', 'SELECT nhs FROM att WHERE nhs = [withheld] AND age > [withheld] AND t2.x1 = [withheld]'],
      ['Authentication', 'SQL login (username and password withheld)'],
    ]);
    expect(m.sourceRows[0]).toMatchObject({ typeLabel: 'Database (SQL Server)', location: 'db1 / dw / custom query' });
  });
});

describe('report texts', () => {
  it.each([
    [{ anonPattern: 'generic' }, 'Generic, keep first 3 characters. No encrypted copy'],
    [{ anonPattern: 'postcode', shouldPseudonymize: true }, 'Postcode, district (e.g. SW1A). Original kept encrypted'],
    [
      { anonPattern: 'date', anonOptions: { dateGranularity: 'year-month' } },
      'Date, year and month. No encrypted copy',
    ],
    [
      {
        anonPattern: 'patient_id',
        anonOptions: {
          applyPatternPlaceholders: false,
          nullPlaceholders: ['0', 'X'],
          extract: [
            { mode: 'range', start: 3 },
            { mode: 'strip', side: 'prefix', patternType: 'mask', pattern: 'AA0' },
          ],
        },
      },
      'Local patient ID. Clean: remove first 3, then remove prefix shape Letter·Letter·Number. Settings placeholder list not applied. Extra placeholders: 0, X',
    ],
    [{ anonOptions: { nullPlaceholders: [] } }, 'Token. Placeholder matching off'],
  ])('detail of %o', (over, text) =>
    expect(
      protectionDetail({
        shouldImport: true,
        shouldPseudonymize: false,
        shouldAnonymize: true,
        targetType: 'string',
        ...over,
      } as never),
    ).toBe(text),
  );

  it('writes nested groups with parentheses only around several parts', () => {
    const filter: RowFilter = {
      enabled: true,
      root: {
        id: 'r',
        logic: 'or',
        conditions: [{ id: '1', column: 'a', operator: 'isNull', value: '' }],
        groups: [
          {
            id: 'g1',
            logic: 'and',
            conditions: [
              { id: '2', column: 'b', operator: 'like', value: 'x' },
              { id: '3', column: 'c', operator: 'lt', value: '2' },
            ],
            groups: [],
          },
          {
            id: 'g2',
            logic: 'or',
            conditions: [{ id: '4', column: 'd', operator: 'notIn', value: '', values: ['1'] }],
            groups: [],
          },
          { id: 'g3', logic: 'or', conditions: [], groups: [] },
        ],
      },
    };
    expect(rowFilterText(filter, ['D'])).toBe(
      'a is blank OR (b like "x" AND c is less than "2") OR d is none of [withheld]',
    );
    expect(rowFilterText({ ...filter, enabled: false }, [])).toBe('None');
    expect(rowFilterText({ enabled: true, root: { id: 'r', logic: 'and', conditions: [], groups: [] } }, [])).toBe(
      'Enabled, no conditions',
    );
  });

  it('withholds string and number literals of a query but not names', () => {
    expect(withholdQueryLiterals("select top 10 a1, [b 2] from t where x = 'it''s' and y in (1, 2.5)")).toBe(
      'select top [withheld] a1, [b 2] from t where x = [withheld] and y in ([withheld], [withheld])',
    );
  });
});
