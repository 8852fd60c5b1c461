import { describe, expect, it } from 'vitest';
import type { DataSet } from '../../../lib/model/records';
import { importColumn } from '../../../testing/columns';
import { buildFilterPayload, exportPeriodOf, remapFilterColumns, sourceColumns } from './exportConfigs';
import { keyChange } from './exportText';

describe('what an export sends and keeps', () => {
  it('sends an active period with the data set’s dates and maps group filter columns', () => {
    const period = exportPeriodOf(new Date(2024, 3, 1), new Date(2025, 2, 31));
    const filter = {
      enabled: false,
      root: {
        id: 'r',
        logic: 'and' as const,
        conditions: [{ id: 'c', column: 'nhs', operator: 'eq', value: '1' }],
        groups: [],
      },
      period: { mode: 'single', dateColumn: 'admitted' },
    };
    expect(buildFilterPayload(filter, period)).toMatchObject({
      period: { mode: 'single', periodStart: '2024-04-01T00:00:00', periodEnd: '2025-03-31T23:59:59' },
    });
    expect(buildFilterPayload({ ...filter, period: { mode: 'none' } }, period)).toBeUndefined();
    const mapped = remapFilterColumns(
      filter,
      new Map([
        ['nhs', 'NHS Number'],
        ['admitted', 'Adm Date'],
      ]),
    );
    expect([mapped.root.conditions[0].column, mapped.period?.dateColumn]).toEqual(['NHS Number', 'Adm Date']);
  });

  it('keeps every replaced data key in the history once', () => {
    const ds = { encryptedDataKey: 'K0', encryptedDataKeyHistory: ['Kx'] } as DataSet;
    const first = keyChange(ds, {}, 'K1')!;
    expect(first).toEqual({ encryptedDataKey: 'K1', encryptedDataKeyHistory: ['K0', 'Kx'] });
    expect(keyChange(ds, first, 'K2')).toEqual({ encryptedDataKey: 'K2', encryptedDataKeyHistory: ['K1', 'K0', 'Kx'] });
    expect(keyChange(ds, first, 'K1')).toBeNull();
  });

  it('sends only imported columns to the export, in order', () => {
    const out = sourceColumns([
      importColumn('a', { shouldImport: false }),
      importColumn('b', { shouldPseudonymize: true, anonPattern: 'token', targetType: 'integer' }),
    ]);
    expect(out).toEqual([
      {
        name: 'b',
        should_import: true,
        should_pseudonymize: true,
        should_anonymize: false,
        anon_pattern: 'token',
        column_type: 'integer',
        nullable: true,
      },
    ]);
  });
});
