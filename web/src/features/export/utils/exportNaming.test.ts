import { describe, expect, it } from 'vitest';
import type { DataSet } from '../../../lib/model/records';
import { buildFilterPayload, exportPeriodOf, remapFilterColumns } from './exportConfigs';
import { generateArchivePath, resolveFilePath, sanitizeFileName, uniqueOutputPath } from './exportNaming';
import { keyChange } from './exportText';

describe('export naming', () => {
  it('sanitises names and keeps output names of one run apart', () => {
    expect(sanitizeFileName('Ward A & B (2024)')).toBe('Ward_A_B_2024_');
    const taken = new Set<string>();
    expect(['Ward A', 'Ward-A', 'ward a', 'Ward A_2'].map((n) => uniqueOutputPath(n, 'C:\\out', 'ndjson', taken))).toEqual([
      'C:\\out\\Ward_A.ndjson', 'C:\\out\\Ward_A_2.ndjson', 'C:\\out\\ward_a_3.ndjson', 'C:\\out\\Ward_A_2_2.ndjson',
    ]);
    expect(generateArchivePath('/out', 'ICU & HDU', new Date(Date.UTC(2025, 0, 2, 3, 4, 5)))).toBe('/out/ICU_HDU_2025-01-02_03-04-05.tgz');
  });

  it('accepts only full paths', () => {
    expect(resolveFilePath('  \\\\server\\share\\f.csv ')).toBe('\\\\server\\share\\f.csv');
    expect(resolveFilePath('C:/data/f.csv')).toBe('C:/data/f.csv');
    expect(() => resolveFilePath('data\\file.csv', 'ICU')).toThrow('The file path configured for data source "ICU" is not a full path: "data\\file.csv"');
    expect(() => resolveFilePath(' ', 'ICU')).toThrow('No file path is configured for data source "ICU". Open the data source');
  });

  it('sends an active period with the data set’s dates and maps group filter columns', () => {
    const period = exportPeriodOf(new Date(2024, 3, 1), new Date(2025, 2, 31));
    const filter = { enabled: false, root: { id: 'r', logic: 'and' as const, conditions: [{ id: 'c', column: 'nhs', operator: 'eq', value: '1' }], groups: [] }, period: { mode: 'single', dateColumn: 'admitted' } };
    expect(buildFilterPayload(filter, period)).toMatchObject({ period: { mode: 'single', periodStart: '2024-04-01T00:00:00', periodEnd: '2025-03-31T23:59:59' } });
    expect(buildFilterPayload({ ...filter, period: { mode: 'none' } }, period)).toBeUndefined();
    const mapped = remapFilterColumns(filter, new Map([['nhs', 'NHS Number'], ['admitted', 'Adm Date']]));
    expect([mapped.root.conditions[0].column, mapped.period?.dateColumn]).toEqual(['NHS Number', 'Adm Date']);
  });

  it('keeps every replaced data key in the history once', () => {
    const ds = { encryptedDataKey: 'K0', encryptedDataKeyHistory: ['Kx'] } as DataSet;
    const first = keyChange(ds, {}, 'K1')!;
    expect(first).toEqual({ encryptedDataKey: 'K1', encryptedDataKeyHistory: ['K0', 'Kx'] });
    expect(keyChange(ds, first, 'K2')).toEqual({ encryptedDataKey: 'K2', encryptedDataKeyHistory: ['K1', 'K0', 'Kx'] });
    expect(keyChange(ds, first, 'K1')).toBeNull();
  });
});
