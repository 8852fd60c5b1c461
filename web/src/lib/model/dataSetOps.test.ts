import { describe, expect, it } from 'vitest';
import {
  addSourcesToGroup,
  buildDataSet,
  buildGroup,
  changeDataSet,
  groupByFinancialYear,
  removeSource,
  visibleTo,
} from './dataSetOps';
import {
  newCanonicalColumnId,
  newConnectionId,
  newCopiedSourceId,
  newDataSetId,
  newFileSourceId,
  newGroupId,
  newSourceId,
} from './ids';
import type { CsvFileSettings, DataSet, DataSource, DataSourceGroup } from './records';

const T0 = new Date(Date.UTC(2024, 4, 1, 9));
const NOW = new Date(Date.UTC(2024, 5, 2, 10));

const source = (id: string): DataSource => ({
  id,
  name: id.toUpperCase(),
  type: 'csv',
  isActive: true,
  configuration: { filePath: `/data/${id}.csv`, delimiter: ',' },
  createdAt: T0,
  updatedAt: T0,
});

const group = (id: string, members: string[], reference?: string): DataSourceGroup => ({
  ...buildGroup({ name: id, sourceType: 'csv', memberSourceIds: members, referenceSourceId: reference }, T0),
  id,
  canonicalSchema: [
    {
      id: 'c1',
      canonicalName: 'age',
      targetType: 'integer',
      shouldImport: true,
      shouldPseudonymize: false,
      shouldAnonymize: false,
      aliases: [],
      required: false,
    },
  ],
  memberMappings: Object.fromEntries(
    members.map((m) => [
      m,
      { sourceId: m, bindings: { c1: { kind: 'mapped' as const, physicalName: 'Age' } }, unmappedPhysicalColumns: [] },
    ]),
  ),
});

function dataSet(id: string, fields: Partial<DataSet> = {}): DataSet {
  return {
    id,
    name: id,
    periodStart: new Date(2024, 3, 1),
    periodEnd: new Date(2025, 2, 31),
    financialYear: 2024,
    spansMultipleYears: false,
    dataSources: [],
    dataSourceGroups: [],
    createdAt: T0,
    updatedAt: T0,
    ...fields,
  };
}

describe('identifiers', () => {
  it.each([
    ['data set', newDataSetId(NOW), /^dataset_1717322400000$/],
    ['source', newSourceId(NOW), /^ds_1717322400000_[a-z0-9]{9}$/],
    ['source from a picked file', newFileSourceId(NOW, 2), /^ds_1717322400000_2_[a-z0-9]{7}$/],
    ['copied source', newCopiedSourceId(NOW), /^datasource_1717322400000_[a-z0-9]{9}$/],
    ['group', newGroupId(NOW), /^group_1717322400000_[a-z0-9]{9}$/],
    ['canonical column', newCanonicalColumnId(NOW), /^ccol_1717322400000_[a-z0-9]{7}$/],
    ['connection', newConnectionId(NOW), /^sqlconn_1717322400000_[a-z0-9]{9}$/],
  ])('%s: %s', (_what, id, form) => expect(id).toMatch(form));

  it('never gives two data sets made in one millisecond the same identifier', () => {
    const first = buildDataSet([], { name: 'a', periodStart: NOW, periodEnd: NOW }, null, NOW).dataSet;
    const second = buildDataSet([first], { name: 'b', periodStart: NOW, periodEnd: NOW }, null, NOW).dataSet;
    expect([first.id, second.id]).toEqual(['dataset_1717322400000', 'dataset_1717322400001']);
  });
});

describe('creating a data set', () => {
  it('computes the year, the span and the client', () => {
    const { dataSet: ds } = buildDataSet(
      [],
      { name: 'Q', periodStart: new Date(2024, 2, 1), periodEnd: new Date(2024, 3, 30) },
      'Acme',
      NOW,
    );
    expect(ds).toMatchObject({
      name: 'Q',
      financialYear: 2023,
      spansMultipleYears: true,
      clientId: 'Acme',
      dataSources: [],
      dataSourceGroups: [],
    });
    const unbound = buildDataSet([], { name: 'Q', periodStart: NOW, periodEnd: NOW }, null, NOW).dataSet;
    expect('clientId' in unbound).toBe(false);
  });

  it('copies sources and groups under new identifiers, remapping members, mappings and reference', () => {
    const from = dataSet('dataset_1', {
      dataSources: [source('a'), source('b')],
      // "gone" no longer exists; "b" is the reference of the second group.
      dataSourceGroups: [group('g1', ['a', 'gone'], 'gone'), group('g2', ['b', 'a'], 'b')],
    });
    const { dataSet: ds, copied } = buildDataSet(
      [from],
      { name: 'copy', periodStart: NOW, periodEnd: NOW, sourceDataSetId: 'dataset_1' },
      null,
      NOW,
    );
    expect(copied).toEqual({ sources: 2, groups: 2, fromId: 'dataset_1' });
    const [a, b] = ds.dataSources;
    expect(a.id).toMatch(/^datasource_/);
    expect(a).toMatchObject({ name: 'A', configuration: { filePath: '/data/a.csv' }, createdAt: NOW, updatedAt: NOW });
    const [g1, g2] = ds.dataSourceGroups!;
    expect(g1.id).toMatch(/^group_/);
    expect(g1.memberSourceIds).toEqual([a.id]);
    expect(Object.keys(g1.memberMappings)).toEqual([a.id]);
    expect(g1.memberMappings[a.id].sourceId).toBe(a.id);
    expect('referenceSourceId' in g1).toBe(false);
    expect(g2.memberSourceIds).toEqual([b.id, a.id]);
    expect(g2.referenceSourceId).toBe(b.id);
    expect(g2.canonicalSchema).toEqual(from.dataSourceGroups![1].canonicalSchema);
    // The copy shares nothing with the original.
    (a.configuration as CsvFileSettings).filePath = '/elsewhere.csv';
    expect((from.dataSources[0].configuration as CsvFileSettings).filePath).toBe('/data/a.csv');
  });
});

describe('changing a data set', () => {
  it('recomputes the span from a new end, keeping the year of the stored start', () => {
    const ds = dataSet('d', { periodStart: new Date(2024, 5, 1), periodEnd: new Date(2024, 6, 1) });
    const next = changeDataSet(ds, { periodEnd: new Date(2025, 5, 1) }, NOW);
    expect(next).toMatchObject({ financialYear: 2024, spansMultipleYears: true, updatedAt: NOW });
    expect(changeDataSet(ds, { periodStart: new Date(2023, 0, 1) }, NOW).financialYear).toBe(2022);
    expect(changeDataSet(ds, { name: 'x' }, NOW).financialYear).toBe(2024);
  });

  it('removes a source from the groups that list or map it, clearing their reference', () => {
    const other = group('g2', ['b']);
    const ds = dataSet('d', {
      dataSources: [source('a'), source('b')],
      dataSourceGroups: [group('g1', ['a', 'b'], 'a'), other],
    });
    const next = removeSource(ds, 'a', NOW);
    expect(next.dataSources.map((s) => s.id)).toEqual(['b']);
    const [g1, g2] = next.dataSourceGroups!;
    expect(g1.memberSourceIds).toEqual(['b']);
    expect(Object.keys(g1.memberMappings)).toEqual(['b']);
    expect(g1.referenceSourceId).toBeUndefined();
    expect(g1.updatedAt).toBe(NOW);
    expect(g2).toBe(other);
  });

  it('adds new sources to a group, taking a seed only where the group has none', () => {
    const ds = dataSet('d', {
      dataSources: [source('a')],
      dataSourceGroups: [{ ...group('g', ['a']), canonicalSchema: [], referenceSourceId: undefined }],
    });
    const seed = { canonicalSchema: group('x', []).canonicalSchema, referenceSourceId: 'n1' };
    const mapping = { sourceId: 'n1', bindings: {}, unmappedPhysicalColumns: ['Extra'] };
    const next = addSourcesToGroup(ds, [source('n1'), source('a')], 'g', { n1: mapping }, seed, NOW);
    const g = next.dataSourceGroups![0];
    expect(g.memberSourceIds).toEqual(['a', 'n1']);
    expect(g.memberMappings.n1).toEqual(mapping);
    expect(g.canonicalSchema).toEqual(seed.canonicalSchema);
    expect(g.referenceSourceId).toBe('n1');
    const again = addSourcesToGroup(next, [source('n2')], 'g', {}, { referenceSourceId: 'n2' }, NOW)
      .dataSourceGroups![0];
    expect(again.referenceSourceId).toBe('n1');
    expect(again.canonicalSchema).toEqual(seed.canonicalSchema);
  });
});

describe('listing', () => {
  it('groups data sets by financial year, newest first, in stored order', () => {
    const list = [
      dataSet('a', { financialYear: 2023 }),
      dataSet('b', { financialYear: 2024 }),
      dataSet('c', { financialYear: 2023 }),
    ];
    const groups = groupByFinancialYear(list);
    expect(groups.map((g) => [g.label, g.dataSets.map((d) => d.id)])).toEqual([
      ['FY 2024-25', ['b']],
      ['FY 2023-24', ['a', 'c']],
    ]);
    expect(groups[1].startDate).toEqual(new Date(2023, 3, 1));
    expect(groups[1].endDate).toEqual(new Date(2024, 2, 31));
  });

  it('shows a client its own data sets and the unbound ones', () => {
    const list = [dataSet('mine', { clientId: 'A' }), dataSet('theirs', { clientId: 'B' }), dataSet('unbound')];
    expect(visibleTo(list, 'A').map((d) => d.id)).toEqual(['mine', 'unbound']);
    expect(visibleTo(list, null).map((d) => d.id)).toEqual(['unbound']);
  });
});
