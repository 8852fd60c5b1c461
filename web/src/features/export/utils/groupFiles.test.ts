import { describe, expect, it } from 'vitest';
import type { DataSet, DataSource, DataSourceGroup } from '../../../lib/model/records';
import { exportLayout, groupFileOutcome, groupFilePlan, joinNames } from './groupFiles';

const src = (id: string, name: string): DataSource => ({ id, name, type: 'csv', isActive: true, createdAt: new Date(), updatedAt: new Date(), configuration: {} });
const group = (id: string, name: string, memberSourceIds: string[], over: Partial<DataSourceGroup> = {}): DataSourceGroup => ({
  id, name, sourceType: 'csv', memberSourceIds, createdAt: new Date(), updatedAt: new Date(), memberMappings: {},
  canonicalSchema: [{ id: 'c1', canonicalName: 'nhs', aliases: [], required: false, targetType: 'string', shouldImport: true, shouldPseudonymize: false, shouldAnonymize: false }],
  sourceColumn: { enabled: true, columnName: '__source', labels: {} }, ...over,
});
const dataSet = (dataSources: DataSource[], dataSourceGroups: DataSourceGroup[]) =>
  ({ id: 'd', name: 'D', dataSources, dataSourceGroups, periodStart: new Date(), periodEnd: new Date(), financialYear: 2024, spansMultipleYears: false, createdAt: new Date(), updatedAt: new Date() }) as DataSet;

describe('groups in the export dialog', () => {
  const north = src('n', 'North');
  const south = src('s', 'South');
  const whole = src('w', 'Whole');

  it('lists a group written as one file with its members, and the other sources apart', () => {
    const excel = group('gx', 'Sheets', ['w'], { sourceType: 'excel' });
    const layout = exportLayout(dataSet([whole, north, south], [group('g', 'Both wards', ['n', 's', 'gone']), excel]), 'csv');
    expect(layout.groups.map((g) => [g.group.name, g.fileName, g.members.map((m) => m.name)])).toEqual([['Both wards', 'Both_wards.csv', ['North', 'South']]]);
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
    expect(groupFileOutcome('Wards.csv', [north, south, whole], g)).toBe('Group file Wards.csv: rows of North, South and Whole');
    expect(groupFileOutcome('Wards.csv', [north], g)).toBe('Group file Wards.csv: rows of North only (South and Whole were not ticked, so their rows are not in it)');
    expect(groupFileOutcome('Wards.csv', [north, whole], g)).toBe('Group file Wards.csv: rows of North and Whole only (South was not ticked, so its rows are not in it)');
    expect(joinNames([])).toBe('');
  });
});
