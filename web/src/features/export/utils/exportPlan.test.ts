import { describe, expect, it } from 'vitest';
import type { DataSet, DataSource, DataSourceGroup } from '../../../lib/model/records';
import { readSourceRecord } from '../../../lib/model/storedSources';
import { planExport } from './exportPlan';

const NOW = new Date('2025-04-01T09:00:00Z');
const source = (id: string, type = 'csv'): DataSource =>
  readSourceRecord({
    id,
    name: `Source ${id}`,
    type,
    isActive: true,
    configuration: {},
    createdAt: NOW,
    updatedAt: NOW,
  });
const group = (id: string, members: string[], over: Partial<DataSourceGroup> = {}): DataSourceGroup => ({
  id,
  name: `Group ${id}`,
  sourceType: 'csv',
  memberSourceIds: members,
  memberMappings: {},
  createdAt: NOW,
  updatedAt: NOW,
  canonicalSchema: [
    {
      id: 'c',
      canonicalName: 'nhs',
      aliases: [],
      required: true,
      targetType: 'string',
      shouldImport: true,
      shouldPseudonymize: true,
      shouldAnonymize: false,
    },
  ],
  sourceColumn: { enabled: true, columnName: '__source', labels: {} },
  ...over,
});
const dataSet = (sources: DataSource[], groups?: DataSourceGroup[]): DataSet => ({
  id: 'ds',
  name: 'Outpatients',
  periodStart: NOW,
  periodEnd: NOW,
  financialYear: 2025,
  spansMultipleYears: false,
  dataSources: sources,
  dataSourceGroups: groups,
  createdAt: NOW,
  updatedAt: NOW,
});

// A step as text: kind, name, place and kind of source, with the members of a group.
const steps = (ds: DataSet) =>
  planExport(ds).steps.map((s) =>
    s.kind === 'group'
      ? `group ${s.name} #${s.index} ${s.type} [${s.members.map((m) => m.id).join(',')}]`
      : `source ${s.name} #${s.index} ${s.type}`,
  );

describe('the plan of a data set export', () => {
  it.each([
    ['no sources', dataSet([]), []],
    [
      'sources in the data set order, each under its own name',
      dataSet([source('a'), source('b', 'excel'), source('c', 'database')]),
      ['source Source a #1 csv', 'source Source b #2 excel', 'source Source c #3 database'],
    ],
    [
      'a CSV group first, at the place of its first member, its members in the group order',
      dataSet([source('a'), source('b'), source('c')], [group('g', ['c', 'b'])]),
      ['group Group g #3 csv [c,b]', 'source Source a #1 csv'],
    ],
    [
      'the members of an Excel group one by one',
      dataSet([source('a', 'excel'), source('b', 'excel')], [group('g', ['a', 'b'], { sourceType: 'excel' })]),
      ['source Source a #1 excel', 'source Source b #2 excel'],
    ],
    [
      'the members of a group that imports no column one by one',
      dataSet([source('a'), source('b')], [group('g', ['a', 'b'], { canonicalSchema: [] })]),
      ['source Source a #1 csv', 'source Source b #2 csv'],
    ],
    [
      'a group whose members are all gone left out',
      dataSet([source('a')], [group('g', ['x'])]),
      ['source Source a #1 csv'],
    ],
    [
      'a source of a kind this version cannot read under the kind it was stored with',
      dataSet([source('a', 'json')]),
      ['source Source a #1 json'],
    ],
  ])('%s', (_, ds, expected) => {
    expect(steps(ds)).toEqual(expected);
    expect(planExport(ds).sourceCount).toBe(ds.dataSources.length);
  });
});
