import { describe, expect, it } from 'vitest';
import type { DataSet, DataSource, DataSourceGroup } from '../../../lib/model/records';
import { exportLayout, groupFileOutcome, groupFilePlan, joinNames, pseudonymisation } from './groupFiles';

const src = (id: string, name: string): DataSource => ({
  id,
  name,
  type: 'csv',
  isActive: true,
  createdAt: new Date(),
  updatedAt: new Date(),
  configuration: {},
});
const group = (
  id: string,
  name: string,
  memberSourceIds: string[],
  over: Partial<DataSourceGroup> = {},
): DataSourceGroup => ({
  id,
  name,
  sourceType: 'csv',
  memberSourceIds,
  createdAt: new Date(),
  updatedAt: new Date(),
  memberMappings: {},
  canonicalSchema: [
    {
      id: 'c1',
      canonicalName: 'nhs',
      aliases: [],
      required: false,
      targetType: 'string',
      shouldImport: true,
      shouldPseudonymize: false,
      shouldAnonymize: false,
    },
  ],
  sourceColumn: { enabled: true, columnName: '__source', labels: {} },
  ...over,
});
const dataSet = (dataSources: DataSource[], dataSourceGroups: DataSourceGroup[]) =>
  ({
    id: 'd',
    name: 'D',
    dataSources,
    dataSourceGroups,
    periodStart: new Date(),
    periodEnd: new Date(),
    financialYear: 2024,
    spansMultipleYears: false,
    createdAt: new Date(),
    updatedAt: new Date(),
  }) as DataSet;

describe('groups in the export dialog', () => {
  const north = src('n', 'North');
  const south = src('s', 'South');
  const whole = src('w', 'Whole');

  it('lists a group written as one file with its members, and the other sources apart', () => {
    const excel = group('gx', 'Sheets', ['w'], { sourceType: 'excel' });
    const layout = exportLayout(
      dataSet([whole, north, south], [group('g', 'Both wards', ['n', 's', 'gone']), excel]),
      'csv',
    );
    expect(layout.groups.map((g) => [g.group.name, g.fileName, g.members.map((m) => m.name)])).toEqual([
      ['Both wards', 'Both_wards.csv', ['North', 'South']],
    ]);
    expect(layout.sources.map((s) => s.name)).toEqual(['Whole']);
  });

  it.each([
    [['n', 's'], 'Both_wards.ndjson will hold the rows of North and South.'],
    [['n'], 'Both_wards.ndjson will hold the rows of North only. South is not ticked and will not be in it.'],
    [[], 'No member is ticked: Both_wards.ndjson will not be written.'],
  ])('with %j ticked says what the file will hold', (selected, text) => {
    const [g] = exportLayout(dataSet([north, south], [group('g', 'Both wards', ['n', 's'])]), 'ndjson').groups;
    expect(groupFilePlan(g, selected)).toBe(text);
  });

  it('says what the written file holds', () => {
    const [g] = exportLayout(dataSet([north, south, whole], [group('g', 'Wards', ['n', 's', 'w'])]), 'csv').groups;
    expect(groupFileOutcome('Wards.csv', [north, south, whole], g)).toBe(
      'Group file Wards.csv: rows of North, South and Whole',
    );
    expect(groupFileOutcome('Wards.csv', [north], g)).toBe(
      'Group file Wards.csv: rows of North only (South and Whole were not ticked, so their rows are not in it)',
    );
    expect(groupFileOutcome('Wards.csv', [north, whole], g)).toBe(
      'Group file Wards.csv: rows of North and Whole only (South was not ticked, so its rows are not in it)',
    );
    expect(joinNames([])).toBe('');
  });

  it.each([
    ['a source that protects nothing', ['plain'], 'none'],
    ['a source that pseudonymises a column', ['plain', 'protected'], 'configured'],
    ['a source without settings (its identifiers are detected on export)', ['bare'], 'detected'],
    ['a member of a group whose mapping pseudonymises', ['n'], 'configured'],
    ['nothing', [], 'none'],
  ])('summarises %s', (_what, selected, expected) => {
    const column = (shouldPseudonymize: boolean) => ({
      name: 'nhs',
      originalType: 'string',
      targetType: 'string' as const,
      shouldImport: true,
      shouldPseudonymize,
      shouldAnonymize: false,
    });
    const configured = (s: DataSource, pseudo: boolean): DataSource => ({
      ...s,
      configuration: {
        importConfiguration: {
          columns: [column(pseudo)],
          totalColumns: 1,
          importedColumns: 1,
          pseudonymizedColumns: 0,
          anonymizedColumns: 0,
        },
      },
    });
    const pseudonymised = group('g', 'Wards', ['n', 's']);
    pseudonymised.canonicalSchema[0].shouldPseudonymize = true;
    const ds = dataSet(
      [
        configured(src('plain', 'Plain'), false),
        configured(src('protected', 'Protected'), true),
        src('bare', 'Bare'),
        configured(north, false),
        configured(south, false),
      ],
      [pseudonymised],
    );
    expect(pseudonymisation(exportLayout(ds, 'csv'), selected)).toBe(expected);
  });
});
