import { describe, expect, it } from 'vitest';
import { importColumn } from '../../../testing/columns';
import { buildImportConfiguration, mapColumnType, mergeColumnConfigs, sameColumnConfigs } from './columnConfig';

describe('column type mapping', () => {
  it.each([
    ['tinyint', 'integer'],
    ['bigint', 'integer'],
    ['number', 'integer'],
    ['double precision', 'decimal'],
    ['NUMERIC(10,2)', 'decimal'],
    ['bit', 'boolean'],
    ['bits', 'string'],
    ['timestamp', 'time'],
    ['smalldatetime', 'datetime'],
    ['date', 'date'],
    ['character varying', 'string'],
    ['uniqueidentifier', 'string'],
    ['uuid', 'uuid'],
    ['email', 'email'],
  ])('%s → %s', (t, out) => expect(mapColumnType(t)).toBe(out));
});

const saved = importColumn;
const PSEUDO = { shouldPseudonymize: true, anonPattern: 'patient_id' as const };

describe('merging a fresh preview with the choices made', () => {
  it('keeps saved and current choices by name, current first, and drops what the preview no longer has', () => {
    const preview = [
      { name: 'id', type: 'integer', nullable: false, isPrimaryKey: true, description: 'x' },
      { name: 'nhs', type: 'string', renamed_from: 'nhs', format: null },
      { name: 'new_name', type: 'date' },
    ];
    const stored = [
      saved('id', { shouldImport: false }),
      saved('nhs', { shouldPseudonymize: true, anonPattern: 'nhs_number' }),
      saved('old_name', { shouldImport: false }),
    ];
    const current = [
      saved('nhs', {
        shouldPseudonymize: false,
        shouldAnonymize: true,
        anonPattern: 'generic',
        anonOptions: { keep: 2 },
      }),
    ];
    const merged = mergeColumnConfigs(preview, stored, current);
    expect(merged).toEqual([
      {
        name: 'id',
        originalType: 'integer',
        targetType: 'string',
        shouldImport: false,
        shouldPseudonymize: false,
        shouldAnonymize: false,
      },
      {
        name: 'nhs',
        originalType: 'string',
        renamed_from: 'nhs',
        format: null,
        targetType: 'string',
        shouldImport: true,
        shouldPseudonymize: false,
        shouldAnonymize: true,
        anonPattern: 'generic',
        anonOptions: { keep: 2 },
      },
      {
        name: 'new_name',
        originalType: 'date',
        targetType: 'date',
        shouldImport: true,
        shouldPseudonymize: false,
        shouldAnonymize: false,
      },
    ]);
    expect(Object.keys(merged[1])).toEqual([
      'name',
      'originalType',
      'renamed_from',
      'format',
      'targetType',
      'shouldImport',
      'shouldPseudonymize',
      'shouldAnonymize',
      'anonPattern',
      'anonOptions',
    ]);
  });

  // A query's join repeats "id": earlier versions saved both columns as "id"; the preview now names
  // the second "id_1". Each takes the choices saved in its own place, so the second one's
  // protection stays on it; a data set saved since keeps "id_1" by name.
  it.each([
    ['saved as the query named them', [saved('id', { shouldImport: false }), saved('x'), saved('id', PSEUDO)]],
    ['saved under the names shown', [saved('id', { shouldImport: false }), saved('x'), saved('id_1', PSEUDO)]],
  ])('a repeated name keeps its choices: %s', (_what, stored) => {
    const preview = [
      { name: 'id', type: 'integer' },
      { name: 'x', type: 'string' },
      { name: 'id_1', type: 'integer' },
    ];
    const merged = mergeColumnConfigs(preview, stored, null);
    expect(merged.map((c) => [c.name, c.shouldImport, c.shouldPseudonymize])).toEqual([
      ['id', false, false],
      ['x', true, false],
      ['id_1', true, true],
    ]);
  });

  it('a column saved under a blank name keeps its choices under the name shown for it', () => {
    const preview = ['id', 'Column2', 'note'].map((name) => ({ name, type: 'string' }));
    const stored = [saved('id'), saved('', { shouldImport: false }), saved('note', PSEUDO)];
    const merged = mergeColumnConfigs(preview, stored, null);
    expect(merged.map((c) => [c.name, c.shouldImport, c.shouldPseudonymize])).toEqual([
      ['id', true, false],
      ['Column2', false, false],
      ['note', true, true],
    ]);
  });

  it('compares lists in order', () => {
    expect(sameColumnConfigs([saved('a'), saved('b')], [saved('a'), saved('b')])).toBe(true);
    expect(sameColumnConfigs([saved('a'), saved('b')], [saved('b'), saved('a')])).toBe(false);
  });
});

describe('complete build', () => {
  it('detects identifiers from values and names and counts the columns', () => {
    const rows = [
      { nhs: '943 476 5919', dob: '1972-03-15', ward: 'A', postcode: 'SW1A 2AA' },
      { nhs: '9434765919', dob: '1980-01-01', ward: 'B', postcode: 'LS1 4AP' },
    ];
    const c = buildImportConfiguration(
      ['nhs', 'dob', 'ward', 'postcode'].map((name) => ({ name, type: 'string' })),
      rows,
    );
    expect(c.columns.map((x) => [x.name, x.anonPattern, x.shouldPseudonymize, x.shouldAnonymize])).toEqual([
      ['nhs', 'nhs_number', true, false],
      ['dob', 'date', false, true],
      ['ward', undefined, false, false],
      ['postcode', 'postcode', false, true],
    ]);
    expect(c.columns[3].anonOptions).toEqual({ postcodeLevel: 'district' });
    expect([c.totalColumns, c.importedColumns, c.pseudonymizedColumns, c.anonymizedColumns]).toEqual([4, 4, 1, 2]);
  });

  it('decides from the names alone when there are no rows', () => {
    const c = buildImportConfiguration(
      [
        { name: 'Patient_No', type: 'string' },
        { name: 'count', type: 'int' },
      ],
      [],
    );
    expect(c.columns.map((x) => x.anonPattern)).toEqual(['patient_id', undefined]);
    expect(c.columns[1].targetType).toBe('integer');
  });

  // Identifiers whose values read as numbers keep their text (leading zeros, spacing); other
  // numbers, and dates of birth, keep the type their values suggest.
  it('keeps identifier columns as text', () => {
    const columns = [
      { name: 'NHS Number', type: 'decimal' },
      { name: 'MRN', type: 'integer' },
      { name: 'Length of stay', type: 'decimal' },
      { name: 'count', type: 'integer' },
      { name: 'Date of birth', type: 'date' },
    ];
    expect(buildImportConfiguration(columns, []).columns.map((c) => c.targetType)).toEqual([
      'string',
      'string',
      'decimal',
      'integer',
      'date',
    ]);
  });
});
