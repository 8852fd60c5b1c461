import { describe, expect, it } from 'vitest';
import type { CanonicalColumn, ColumnType, DataSourceGroup } from '../../../lib/model/records';
import {
  alignGroup,
  alignMember,
  bindingsFromAlignment,
  editDistance,
  normaliseColumnName,
  similarity,
  toColumnType,
  type PhysicalColumn,
} from './alignment';
import {
  acceptSuggestion,
  addAsNewCanonicalColumn,
  clearMemberTypeOverride,
  excludePhysicalColumn,
  fillConstant,
  markOptional,
  setCanonicalType,
  setMemberTypeOverride,
  withTypeOverrides,
} from './groupEdits';
import { typeOfPath } from '../../../lib/model/sourceKinds';
import { baseNameOf, pickerKindFor, takeFreeName } from './files';
import { canonicalToImportColumns, importColumnsToCanonical, seedCanonicalSchema } from './schema';

const col = (canonicalName: string, fields: Partial<CanonicalColumn> = {}): CanonicalColumn => ({
  id: `c_${canonicalName}`,
  canonicalName,
  targetType: 'string',
  shouldImport: true,
  shouldPseudonymize: false,
  shouldAnonymize: false,
  aliases: [],
  required: false,
  ...fields,
});
const phys = (...names: string[]): PhysicalColumn[] => names.map((n) => ({ name: n, type: 'string' }));
const member = (columns: PhysicalColumn[], sourceId = 'm1') => ({
  sourceId,
  sourceName: sourceId.toUpperCase(),
  columns,
});

describe('names', () => {
  it('normalises case and punctuation away', () => {
    expect(['Patient ID', 'patient_id', 'PATIENTID'].map(normaliseColumnName)).toEqual([
      'patientid',
      'patientid',
      'patientid',
    ]);
  });

  it('scores bigram similarity and edit distance', () => {
    expect(similarity('admissiondate', 'admissiondt')).toBeCloseTo((2 * 9) / 22, 10);
    expect(similarity('ab', 'ab')).toBe(1);
    expect(similarity('a', 'ab')).toBe(0);
    expect(editDistance('admissiondate', 'admissiondt')).toBe(2);
  });

  it.each([
    ['integer', 'integer'],
    ['Float', 'decimal'],
    ['number', 'decimal'],
    ['BOOL', 'boolean'],
    ['timestamp', 'datetime'],
    ['time', 'time'],
    ['varchar', 'string'],
  ])('detected type %s becomes %s', (detected, type) => expect(toColumnType(detected)).toBe(type));
});

describe('comparing a member with the schema', () => {
  it('matches exactly by normalised name and by alias', () => {
    const exact = alignMember([col('patient_id')], member(phys('Patient ID')));
    expect(exact.exactMatches.map((m) => m.physicalName)).toEqual(['Patient ID']);
    expect(exact.isAligned).toBe(true);
    const alias = alignMember(
      [col('patient_id', { aliases: ['Patient Identifier'] })],
      member(phys('PatientIdentifier')),
    );
    expect(alias.aliasMatches).toEqual([
      {
        canonicalColumnId: 'c_patient_id',
        canonicalName: 'patient_id',
        physicalName: 'PatientIdentifier',
        kind: 'alias',
      },
    ]);
    expect(alias.isAligned).toBe(false);
  });

  it('suggests admission_dt for admission_date with its similarity', () => {
    const a = alignMember([col('admission_date')], member(phys('admission_dt')));
    expect(a.suggestedRenames).toEqual([
      {
        canonicalColumnId: 'c_admission_date',
        canonicalName: 'admission_date',
        physicalName: 'admission_dt',
        kind: 'suggested',
        score: 18 / 22,
      },
    ]);
    expect(a.missingOptional[0].suggestion).toEqual({ physicalName: 'admission_dt', score: 18 / 22 });
    expect(a.extras[0].suggestion).toEqual({
      canonicalColumnId: 'c_admission_date',
      canonicalName: 'admission_date',
      score: 18 / 22,
    });
  });

  it('gives a contested physical column to the most similar, then the alphabetically first canonical column', () => {
    const higher = alignMember([col('admission_dates'), col('admission_date_time')], member(phys('admission_date')));
    expect(higher.suggestedRenames.map((m) => m.canonicalName)).toEqual(['admission_dates']);
    expect(higher.missingOptional.find((m) => m.canonicalName === 'admission_date_time')!.suggestion).toBeUndefined();
    const tie = alignMember([col('admission_datex'), col('admission_dates')], member(phys('admission_date')));
    expect(tie.suggestedRenames.map((m) => m.canonicalName)).toEqual(['admission_dates']);
    // The loser still gets a suggestion when another retained pair remains for it.
    const other = alignMember(
      [col('admission_datex'), col('admission_dates')],
      member(phys('admission_date', 'admission_datexx')),
    );
    expect(other.suggestedRenames.map((m) => [m.canonicalName, m.physicalName]).sort()).toEqual([
      ['admission_dates', 'admission_date'],
      ['admission_datex', 'admission_datexx'],
    ]);
  });

  it('matches the first of two columns with one normalised name; the second is extra', () => {
    const a = alignMember([col('age')], member(phys('Age', 'age')));
    expect(a.exactMatches.map((m) => m.physicalName)).toEqual(['Age']);
    expect(a.extras).toEqual([{ physicalName: 'age', detectedType: 'string' }]);
  });

  it.each([
    ['string', 'date', false],
    ['integer', 'float', false],
    ['integer', 'date', true],
    ['integer', 'varchar', false],
    ['boolean', 'Text', true],
  ] as [ColumnType, string, boolean][])(
    'canonical %s against detected %s: mismatch %s',
    (targetType, detected, mismatch) => {
      const a = alignMember([col('x', { targetType })], member([{ name: 'x', type: detected }]));
      expect(a.typeMismatches.length > 0).toBe(mismatch);
      expect(a.isAligned).toBe(!mismatch);
    },
  );

  it('blocks only on a required column missing without a suggestion', () => {
    const schema = [col('admission_date', { required: true })];
    expect(alignMember(schema, member(phys('admission_dt'))).hasBlockingIssues).toBe(false);
    const missing = alignMember(schema, member(phys('other')));
    expect(missing.hasBlockingIssues).toBe(true);
    expect(missing.missingRequired.map((m) => m.canonicalName)).toEqual(['admission_date']);
  });

  it('rolls the members up and turns a comparison into bindings', () => {
    const schema = [col('age'), col('admission_date'), col('ward')];
    const report = alignGroup(schema, [
      member(phys('age', 'admission_date', 'ward'), 'a'),
      member(phys('AGE', 'admission_dt'), 'b'),
    ]);
    expect(report.rollup).toEqual({ memberCount: 2, alignedMemberCount: 1, blockingMemberCount: 0 });
    const b = report.members[1];
    expect(bindingsFromAlignment(b)).toEqual({
      c_age: { kind: 'mapped', physicalName: 'AGE' },
      c_admission_date: { kind: 'missing' },
      c_ward: { kind: 'missing' },
    });
    expect(bindingsFromAlignment(b, true).c_admission_date).toEqual({ kind: 'mapped', physicalName: 'admission_dt' });
  });

  it('counts a column the member fills with a constant as filled, not as missing', () => {
    const schema = [col('age'), col('ward'), col('site', { required: true }), col('admission_date')];
    const mappings = {
      a: {
        sourceId: 'a',
        bindings: {
          c_ward: { kind: 'constant' as const, value: 'ICU' },
          c_site: { kind: 'constant' as const, value: '' },
        },
        unmappedPhysicalColumns: [],
      },
      b: {
        sourceId: 'b',
        bindings: { c_admission_date: { kind: 'constant' as const, value: '2024-06-15' } },
        unmappedPhysicalColumns: [],
      },
    };
    const report = alignGroup(
      schema,
      [member(phys('age', 'admission_date'), 'a'), member(phys('age', 'ward', 'site', 'admission_dt'), 'b')],
      mappings,
    );
    const [a, b] = report.members;
    expect(a).toMatchObject({ isAligned: true, hasBlockingIssues: false, missingOptional: [], missingRequired: [] });
    expect(a.constants).toEqual([
      { canonicalColumnId: 'c_ward', canonicalName: 'ward', value: 'ICU' },
      { canonicalColumnId: 'c_site', canonicalName: 'site', value: '' },
    ]);
    // The column only suggested for the filled one is an extra like any other.
    expect(b).toMatchObject({
      isAligned: false,
      suggestedRenames: [],
      extras: [{ physicalName: 'admission_dt', detectedType: 'string' }],
    });
    expect(report.rollup).toEqual({ memberCount: 2, alignedMemberCount: 1, blockingMemberCount: 0 });
    expect(alignGroup(schema, [member(phys('age'), 'a')]).rollup.blockingMemberCount).toBe(1);
  });
});

const group = (schema: CanonicalColumn[]): DataSourceGroup => ({
  id: 'g',
  name: 'g',
  sourceType: 'csv',
  memberSourceIds: ['a', 'b'],
  canonicalSchema: schema,
  memberMappings: {},
  sourceColumn: { enabled: true, columnName: '__source', labels: {} },
  createdAt: new Date(0),
  updatedAt: new Date(0),
});

describe('reconciling edits', () => {
  it('accepting a suggestion adds an alias, so other members with that name match by alias', () => {
    const g = acceptSuggestion(group([col('admission_date')]), 'a', 'c_admission_date', 'admission_dt');
    expect(g.canonicalSchema[0].aliases).toEqual(['admission_dt']);
    expect(g.memberMappings.a).toEqual({
      sourceId: 'a',
      bindings: { c_admission_date: { kind: 'mapped', physicalName: 'admission_dt' } },
      unmappedPhysicalColumns: [],
    });
    const b = alignMember(g.canonicalSchema, member(phys('Admission DT'), 'b'));
    expect(b.aliasMatches.map((m) => m.physicalName)).toEqual(['Admission DT']);
    // The same name again adds no second alias.
    expect(acceptSuggestion(g, 'b', 'c_admission_date', 'Admission_DT').canonicalSchema[0].aliases).toEqual([
      'admission_dt',
    ]);
  });

  it('adds an extra as a new column, or excludes it (still listed as extra)', () => {
    const g = addAsNewCanonicalColumn(excludePhysicalColumn(group([col('age')]), 'a', 'NHS No'), 'a', {
      name: 'NHS No',
      type: 'string',
    });
    const added = g.canonicalSchema[1];
    expect(added).toMatchObject({
      canonicalName: 'NHS No',
      shouldPseudonymize: true,
      anonPattern: 'nhs_number',
      required: false,
    });
    expect(g.memberMappings.a.bindings[added.id]).toEqual({ kind: 'mapped', physicalName: 'NHS No' });
    expect(g.memberMappings.a.unmappedPhysicalColumns).toEqual([]);
    const excluded = excludePhysicalColumn(excludePhysicalColumn(group([col('age')]), 'a', 'extra'), 'a', 'extra');
    expect(excluded.memberMappings.a.unmappedPhysicalColumns).toEqual(['extra']);
    expect(alignMember(excluded.canonicalSchema, member(phys('age', 'extra'), 'a')).extras).toHaveLength(1);
  });

  it('a constant for a missing required column leaves the member blocking until it is marked optional', () => {
    let g = fillConstant(group([col('site', { required: true })]), 'a', 'c_site', '');
    expect(g.memberMappings.a.bindings.c_site).toEqual({ kind: 'constant', value: '' });
    expect(alignMember(g.canonicalSchema, member(phys('x'), 'a')).hasBlockingIssues).toBe(true);
    g = markOptional(g, 'c_site');
    expect(alignMember(g.canonicalSchema, member(phys('x'), 'a')).hasBlockingIssues).toBe(false);
  });

  it('type overrides remove a mismatch and bring it back when cleared; the canonical type can change instead', () => {
    const schema = [col('age', { targetType: 'integer' })];
    const columns = [{ name: 'age', type: 'date' }];
    let g = setMemberTypeOverride(group(schema), 'a', 'age', 'integer');
    const overridden = withTypeOverrides(columns, g.memberMappings.a.columnTypeOverrides);
    expect(alignMember(g.canonicalSchema, member(overridden, 'a')).typeMismatches).toEqual([]);
    g = clearMemberTypeOverride(g, 'a', 'age');
    expect(g.memberMappings.a.columnTypeOverrides).toBeUndefined();
    expect(
      alignMember(g.canonicalSchema, member(withTypeOverrides(columns, undefined), 'a')).typeMismatches,
    ).toHaveLength(1);
    expect(clearMemberTypeOverride(g, 'b', 'age')).toBe(g);
    expect(alignMember(setCanonicalType(g, 'c_age', 'date').canonicalSchema, member(columns, 'a')).isAligned).toBe(
      true,
    );
  });
});

describe('schema seeding and the editor rows', () => {
  it('seeds one imported column per physical column, with identifiers detected by name', () => {
    const schema = seedCanonicalSchema([
      { name: 'NHS Number', type: 'string' },
      { name: 'Date of Birth', type: 'date' },
      { name: 'Ward', type: 'string' },
      { name: 'Age', type: 'integer' },
    ]);
    expect(
      schema.map((c) => [
        c.canonicalName,
        c.targetType,
        c.shouldPseudonymize,
        c.shouldAnonymize,
        c.anonPattern ?? null,
      ]),
    ).toEqual([
      ['NHS Number', 'string', true, false, 'nhs_number'],
      ['Date of Birth', 'date', false, true, 'date'],
      ['Ward', 'string', false, false, null],
      ['Age', 'integer', false, false, null],
    ]);
    expect(
      schema.every((c) => c.shouldImport && !c.required && c.aliases.length === 0 && c.id.startsWith('ccol_')),
    ).toBe(true);
  });

  it('seeds from the reference’s own column settings where it has them', () => {
    const configured = [
      {
        name: 'Notes',
        originalType: 'string',
        targetType: 'string' as const,
        shouldImport: true,
        shouldPseudonymize: true,
        shouldAnonymize: false,
        anonPattern: 'generic' as const,
        anonOptions: { keep: 3 },
      },
      {
        name: 'NHS Number',
        originalType: 'string',
        targetType: 'string' as const,
        shouldImport: false,
        shouldPseudonymize: false,
        shouldAnonymize: false,
      },
    ];
    const schema = seedCanonicalSchema(
      [
        { name: 'NHS Number', type: 'string' },
        { name: 'Notes', type: 'string' },
        { name: 'Postcode', type: 'string' },
      ],
      new Date(),
      configured,
    );
    expect(
      schema.map((c) => [
        c.canonicalName,
        c.shouldImport,
        c.shouldPseudonymize,
        c.shouldAnonymize,
        c.anonPattern ?? null,
        c.anonOptions ?? null,
      ]),
    ).toEqual([
      ['NHS Number', false, false, false, null, null],
      ['Notes', true, true, false, 'generic', { keep: 3 }],
      ['Postcode', true, false, true, 'postcode', { postcodeLevel: 'district' }],
    ]);
  });

  it('turns the schema into rows and edited rows back, keeping identifiers and aliases', () => {
    const schema = [col('admission_date', { aliases: ['adm_dt'], targetType: 'date', required: true }), col('ward')];
    const rows = canonicalToImportColumns(schema, [
      { name: 'ADM DT', type: 'datetime' },
      { name: 'Ward', type: 'text' },
    ]);
    expect(rows.map((r) => [r.name, r.originalType])).toEqual([
      ['admission_date', 'datetime'],
      ['ward', 'text'],
    ]);
    rows[1] = { ...rows[1], shouldAnonymize: true, anonPattern: 'generic', anonOptions: { keep: 2 } };
    const back = importColumnsToCanonical([rows[1], rows[0], { ...rows[0], name: 'new_col' }], schema);
    expect(back.map((c) => c.canonicalName)).toEqual(['ward', 'admission_date', 'new_col']);
    expect(back[0]).toMatchObject({
      id: 'c_ward',
      shouldAnonymize: true,
      anonPattern: 'generic',
      anonOptions: { keep: 2 },
    });
    expect(back[1]).toMatchObject({ id: 'c_admission_date', aliases: ['adm_dt'], required: true });
    expect(back[2]).toMatchObject({ aliases: [], required: false });
    expect(back[2].id).toMatch(/^ccol_/);
  });
});

describe('files', () => {
  it.each([
    ['/data/a.CSV', 'csv'],
    ['C:\\data\\b.xlsx', 'excel'],
    ['/data/c.xls', 'excel'],
    ['/data/d.txt', null],
    ['/data.d/noext', null],
  ])('%s is of type %s', (path, type) => expect(typeOfPath(path)).toBe(type));

  it('names sources after their files, numbering repeats without regard to case', () => {
    const taken = ['A'];
    expect(['/x/a.csv', '/x/b.csv', '/y/a.csv'].map((p) => takeFreeName(baseNameOf(p), taken))).toEqual([
      'a (2)',
      'b',
      'a (3)',
    ]);
    expect(baseNameOf('/x/.csv')).toBe('.csv');
    expect(baseNameOf('/x/report.2024.csv')).toBe('report.2024');
    expect([pickerKindFor('excel'), pickerKindFor('database')]).toEqual(['excel', 'csv']);
  });
});
