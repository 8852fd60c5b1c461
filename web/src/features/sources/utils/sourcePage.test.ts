import { describe, expect, it } from 'vitest';
import { readSourceRecord } from '../../../lib/model/storedSources';
import { sourcePageTitles } from './sourcePage';

const AT = new Date('2025-04-01T09:00:00.000Z');
const source = (id: string, name: string, type = 'csv') =>
  readSourceRecord({ id, name, type, isActive: true, configuration: {}, createdAt: AT, updatedAt: AT });

describe('the data source page titles', () => {
  it.each([
    ['the wizard', null, true, false, ['New database sources', 'Create Database Data Sources', 'Multi-step wizard']],
    ['the choice of kind', null, false, true, ['New data source', 'Create Data Source', undefined]],
    [
      'a new Excel source',
      source('', '', 'excel'),
      false,
      false,
      ['New data source', 'Create Excel Data Source', 'Type: Excel'],
    ],
    ['a saved source', source('s1', 'Ward list'), false, false, ['Ward list', 'Ward list', 'Type: CSV']],
    [
      'a saved source without a name',
      source('s1', ''),
      false,
      false,
      ['New data source', 'Edit Data Source', 'Type: CSV'],
    ],
    ['a source of a kind not known', source('s1', 'Old', 'json'), false, false, ['Old', 'Old', 'Type: JSON']],
    ['no source', null, false, false, ['Data source not found', 'Create  Data Source', undefined]],
  ] as const)('names %s', (_, shown, wizard, choosing, [pageTitle, title, subtitle]) => {
    expect(sourcePageTitles(shown, wizard, choosing)).toEqual({ pageTitle, title, subtitle });
  });
});
