import { describe, expect, it } from 'vitest';
import { crumbsOf } from '../../../components/Breadcrumbs';
import { groupByFinancialYear } from '../../../lib/model/dataSetOps';
import type { DataSet, DataSource } from '../../../lib/model/records';
import { bulkMessage } from './bulkMessages';
import {
  deleteQuestion,
  filterLine,
  latestSource,
  openingYear,
  periodLine,
  quickCreateForm,
  quickCreateYears,
  yearButtons,
} from './listing';

const ds = (fields: Partial<DataSet>): DataSet =>
  ({
    id: 'd',
    name: 'Critical care',
    periodStart: new Date(2024, 3, 1),
    periodEnd: new Date(2025, 2, 31),
    financialYear: 2024,
    dataSources: [],
    ...fields,
  }) as DataSet;

describe('data set texts', () => {
  it('asks before deleting, naming the data key only when the data set holds one', () => {
    expect(deleteQuestion(ds({}))).toBe(
      'Are you sure you want to delete "Critical care"? This action cannot be undone.',
    );
    for (const keyed of [ds({ encryptedDataKey: 'AQID' }), ds({ encryptedDataKeyHistory: ['AQID'] })])
      expect(deleteQuestion(keyed)).toContain(
        'Its wrapped data key is kept only in this data set: files exported from it earlier cannot be decrypted without that key.',
      );
  });

  it('notes a period that spans financial years', () => {
    expect(periodLine(ds({ periodStart: new Date(2024, 2, 1), periodEnd: new Date(2024, 3, 30) }))).toBe(
      'Mar 1, 2024 – Apr 30, 2024 (spans FY 2023-24 to FY 2024-25)',
    );
    expect(periodLine(ds({}))).toBe('Apr 1, 2024 – Mar 31, 2025');
  });

  it.each([
    [
      'the year of the data set created last',
      [
        ds({ financialYear: 2022, createdAt: new Date(2025, 0, 1) }),
        ds({ financialYear: 2027, createdAt: new Date(2025, 5, 1) }),
        ds({ financialYear: 2024, createdAt: new Date(2025, 2, 1) }),
      ],
      2027,
    ],
    ['all years when there is none', [], 'all'],
    [
      'all years when the newest lies before the offered years',
      [ds({ financialYear: 2015, createdAt: new Date(2025, 0, 1) })],
      'all',
    ],
  ])('opens the list on %s', (_n, list, year) =>
    expect(openingYear(list as DataSet[], [2021, 2022, 2023, 2024, 2025, 2026, 2027, 2028])).toBe(year),
  );

  it('always has a year button for the selected year', () => {
    const groups = groupByFinancialYear([
      ds({ financialYear: 2024 }),
      ds({ financialYear: 2019 }),
      ds({ financialYear: 2010 }),
    ]);
    const offered = [2019, 2020, 2021, 2022, 2023, 2024, 2025, 2026];
    expect(yearButtons('all', offered, groups)).toEqual([2024, 2019]);
    expect(yearButtons(2025, offered, groups)).toEqual([2025, 2024, 2019]);
  });

  it('describes the year filter', () => {
    const groups = groupByFinancialYear([
      ds({ financialYear: 2024 }),
      ds({ financialYear: 2024 }),
      ds({ financialYear: 2019 }),
    ]);
    expect(filterLine('all', groups)).toBe('Showing all financial years (2 years with data)');
    expect(filterLine(2024, groups)).toBe('Showing FY 2024-25 • 2 datasets');
    expect(filterLine(2019, groups)).toBe('Showing FY 2019-20 • 1 dataset');
    expect(filterLine(2025, groups)).toBe('Showing FY 2025-26');
  });

  it('offers at most five quick-create years, newest first', () => {
    const available = [2020, 2021, 2022, 2023, 2024, 2025, 2026, 2027];
    expect(quickCreateYears(2025, 2025, available)).toEqual([2025, 2024, 2023, 2022, 2021]);
    expect(quickCreateYears(2027, 2025, available)).toEqual([2027, 2025, 2024, 2023, 2022]);
    expect(quickCreateYears('all', 2025, available)).toEqual([2025, 2024, 2023, 2022, 2021]);
    expect(quickCreateForm(2024)).toMatchObject({
      name: 'FY 2024-25 Data Set',
      description: 'Data set for financial year FY 2024-25',
      periodStart: new Date(2024, 3, 1),
      periodEnd: new Date(2025, 2, 31, 23, 59, 59, 999),
      sourceDataSetId: null,
    });
  });

  it('defaults a new group reference to the latest created source', () => {
    const s = (id: string, t?: number) =>
      ({ id, createdAt: t === undefined ? undefined : new Date(t) }) as unknown as DataSource;
    expect(latestSource([s('a', 1), s('b', 3), s('c', 3)])?.id).toBe('b');
    expect(latestSource([s('old'), s('new', 0)])?.id).toBe('new');
    expect(latestSource([])).toBeNull();
  });

  it('words the outcome of sources made from files', () => {
    expect(bulkMessage('create', 3, 1, 2)).toBe(
      "Created the group with 1 of 3 files — 2 could not be read. Re-link them from the group's Members tab.",
    );
    expect(bulkMessage('create', 2, 0, 2)).toBe(
      'Could not read any of the selected files — check they are valid and not open in another program.',
    );
    expect(bulkMessage('create', 2, 2, 0)).toBeNull();
    expect(bulkMessage('add', 1, 0, 1)).toBe(
      "Added 1 file — 0 mapped, 1 could not be read (resolve in the group's Differences tab).",
    );
    expect(bulkMessage('add', 3, 3, 0)).toBeNull();
  });

  it('builds the breadcrumb trail, skipping identifiers', () => {
    expect(crumbsOf('/', {})).toEqual([]);
    expect(crumbsOf('/tabulo', {}).map((c) => c.label)).toEqual(['Home', 'Tabulo']);
    expect(
      crumbsOf('/tabulo/dataset/dataset_1/datasource/ds_2', { datasetId: 'dataset_1', datasourceId: 'ds_2' }),
    ).toEqual([
      { label: 'Home', route: '/' },
      { label: 'Tabulo', route: '/tabulo' },
      { label: 'Dataset', route: '/tabulo/dataset' },
      { label: 'Data Source', route: '/tabulo/dataset/dataset_1/datasource' },
    ]);
    expect(crumbsOf('/tabulo/connections', {}).map((c) => c.label)).toEqual(['Home', 'Tabulo', 'SQL Connections']);
  });
});
