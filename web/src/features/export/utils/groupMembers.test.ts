import { describe, expect, it } from 'vitest';
import type { CanonicalColumn, DataSource, DataSourceGroup, ImportColumn } from '../../../lib/model/records';
import type { RowFilter } from '../../../lib/model/rowFilter';
import { importColumn } from '../../../testing/columns';
import { exportedGroupSchema, planGroupExport, type MemberPlan, type MemberSettings } from './groupMembers';

type Own = Partial<ImportColumn>;
const own = importColumn;
const canonical = (id: string, name: string, o: Partial<CanonicalColumn> = {}): CanonicalColumn => ({
  id,
  canonicalName: name,
  targetType: 'string',
  shouldImport: true,
  shouldPseudonymize: false,
  shouldAnonymize: false,
  aliases: [],
  required: false,
  ...o,
});
const KEEP3: Own = { shouldPseudonymize: true, anonPattern: 'generic', anonOptions: { keep: 3 } };
const MONTH: Own = { shouldAnonymize: true, anonPattern: 'date', anonOptions: { dateGranularity: 'year-month' } };
const rule = (column: string, value: string, id = column): RowFilter => ({
  enabled: true,
  root: { id, logic: 'and', conditions: [{ id: 'c', column, operator: 'eq', value }], groups: [] },
});
const period = (o: Record<string, unknown>): RowFilter => ({
  enabled: false,
  root: { id: 'r', logic: 'and', conditions: [], groups: [] },
  period: { mode: 'range', startColumn: 'admitted', endColumn: 'discharged', ...o },
});

function member(id: string, columns: ImportColumn[], filter?: RowFilter): MemberSettings {
  const source: DataSource = {
    id,
    name: id.toUpperCase(),
    type: 'csv',
    isActive: true,
    createdAt: new Date(),
    updatedAt: new Date(),
    configuration: { filePath: `/d/${id}.csv`, filter },
  };
  return { member: source, columns, fileColumns: columns.map((c) => c.name) };
}

// A group of members A and B over canonical notes (B calls it "remarks") and admitted.
function group(o: Partial<DataSourceGroup> = {}, notes: Partial<CanonicalColumn> = {}): DataSourceGroup {
  return {
    id: 'g',
    name: 'Monthly',
    sourceType: 'csv',
    memberSourceIds: ['a', 'b'],
    createdAt: new Date(),
    updatedAt: new Date(),
    canonicalSchema: [canonical('n', 'notes', notes), canonical('d', 'admitted')],
    memberMappings: {
      b: { sourceId: 'b', bindings: { n: { kind: 'mapped', physicalName: 'remarks' } }, unmappedPhysicalColumns: [] },
    },
    sourceColumn: { enabled: true, columnName: '__source', labels: {} },
    ...o,
  };
}

const PERIOD = { start: '2024-04-01T00:00:00', end: '2025-03-31T23:59:59' };
const columnsOf = (p: ReturnType<typeof planGroupExport>, i: number) =>
  p.members[i].columns.map((c) =>
    [
      c.name,
      c.output_name,
      c.should_pseudonymize ? 'P' : c.should_anonymize ? 'A' : '-',
      c.anon_pattern ?? '',
      JSON.stringify(c.anon_options ?? null),
    ].join(' '),
  );

describe('a group export applies each member’s own protections', () => {
  it.each([
    [
      'a member’s protection, to every member’s rows of the column',
      group(),
      [[own('notes', KEEP3)], [own('remarks')]],
      ['notes notes P generic {"keep":3}', 'remarks notes P generic {"keep":3}'],
    ],
    [
      'the group’s own protection',
      group({}, MONTH),
      [[own('notes')], [own('remarks')]],
      ['notes notes A date {"dateGranularity":"year-month"}', 'remarks notes A date {"dateGranularity":"year-month"}'],
    ],
    [
      'one protection asked by the group and a member alike',
      group({}, { ...KEEP3, anonOptions: { keep: 3 } }),
      [[own('notes', KEEP3)], [own('remarks', KEEP3)]],
      ['notes notes P generic {"keep":3}', 'remarks notes P generic {"keep":3}'],
    ],
    ['nothing where nobody protects', group(), [[own('notes')], []], ['notes notes -  null', 'remarks notes -  null']],
  ])('%s', (_n, g, cols, notes) => {
    const p = planGroupExport(g, [member('a', cols[0]), member('b', cols[1])], PERIOD);
    expect([columnsOf(p, 0)[0], columnsOf(p, 1)[0]]).toEqual(notes);
    expect(p.columns[0]).toMatchObject({ canonicalName: 'notes', shouldImport: true });
  });

  it('refuses a column that the group and its members protect in different ways, naming them', () => {
    expect(() =>
      planGroupExport(
        group(),
        [member('a', [own('notes', KEEP3)]), member('b', [own('remarks', { ...KEEP3, anonOptions: { keep: 5 } })])],
        PERIOD,
      ),
    ).toThrow(
      'Group "Monthly" cannot be exported: column "notes" is protected in different ways (A: pseudonymised, Generic → keep first N {"keep":3}; B: pseudonymised, Generic → keep first N {"keep":5}).',
    );
    expect(() =>
      planGroupExport(group({}, MONTH), [member('a', [own('notes', KEEP3)]), member('b', [])], PERIOD),
    ).toThrow(/the group’s mapping: anonymised, Date → year/);
  });

  it('writes a column empty for a member that does not export it, and a constant where the member has one', () => {
    const g = group({
      memberMappings: {
        b: { sourceId: 'b', bindings: { n: { kind: 'constant', value: 'none' } }, unmappedPhysicalColumns: [] },
      },
    });
    const a = member('a', [own('notes', { shouldImport: false }), own('notes (not exported)'), own('admitted')]);
    const p = planGroupExport(g, [a, member('b', [own('notes', KEEP3), own('admitted')])], PERIOD);
    expect(p.members[0].columns.map((c) => c.name)).toEqual(['notes (not exported 2)', 'admitted']);
    // The empty column is asked for as an empty constant: the export refuses a column it cannot find.
    expect(p.members[0].injected).toEqual([
      { name: 'notes', value: '' },
      { name: '__source', value: 'A' },
    ]);
    expect(p.members[1].columns.map((c) => c.name)).toEqual(['notes (constant)', 'admitted']);
    expect(p.members[1].injected).toEqual([
      { name: 'notes', value: 'none' },
      { name: '__source', value: 'B' },
    ]);
    // B's own protection of its column does not reach A's rows: B fills the column with a constant.
    expect(p.columns[0]).toMatchObject({ shouldPseudonymize: false, shouldAnonymize: false });
  });
});

it('writes a column empty, as an empty constant, for a member whose file lacks it', () => {
  const a = member('a', [own('notes'), own('admitted')]);
  const b = { ...member('b', [own('remarks')]), fileColumns: ['remarks'] };
  const p = planGroupExport(group(), [a, b], PERIOD);
  expect(p.members.map((m) => m.columns.map((c) => [c.name, c.output_name].join(' → ')))).toEqual([
    ['notes → notes', 'admitted → admitted'],
    ['remarks → notes', 'admitted (not in the file) → admitted'],
  ]);
  expect(p.members[1].injected).toEqual([
    { name: 'admitted', value: '' },
    { name: '__source', value: 'B' },
  ]);
  // A member whose file could not be read (no columns known) sends its columns as they are: its
  // export then fails on the file, not on an empty column.
  const unread = { ...member('b', [own('remarks')]), fileColumns: [] };
  expect(planGroupExport(group(), [a, unread], PERIOD).members[1].injected).toEqual([{ name: '__source', value: 'B' }]);
});

// The members are appended to one file, so each member's columns must give the same layout: a
// constant is sent as a column of its own, in its canonical place and with the column's treatment,
// read from a name the member's file does not have and filled by the injected constant of the
// column's name.
describe('every member of a group writes one layout', () => {
  const g = group({
    canonicalSchema: [canonical('n', 'notes', MONTH), canonical('s', 'specialty'), canonical('d', 'admitted')],
    memberMappings: {
      a: { sourceId: 'a', bindings: { s: { kind: 'constant', value: 'Cardiology' } }, unmappedPhysicalColumns: [] },
      b: {
        sourceId: 'b',
        bindings: { n: { kind: 'constant', value: '2024-06-15' }, s: { kind: 'mapped', physicalName: 'ward' } },
        unmappedPhysicalColumns: [],
      },
    },
  });
  const a = member('a', [own('notes'), own('admitted')]);
  const b = member('b', [own('ward'), own('admitted'), own('NOTES (Constant)')]);
  const layout = (m: MemberPlan) =>
    m.columns.map((c) => [c.output_name, c.should_pseudonymize, c.should_anonymize, c.anon_pattern ?? ''].join(' '));

  it('whichever column a member holds as a constant', () => {
    const p = planGroupExport(g, [a, b], PERIOD);
    expect(layout(p.members[0])).toEqual(['notes false true date', 'specialty false false ', 'admitted false false ']);
    expect(layout(p.members[1])).toEqual(layout(p.members[0]));
    expect(p.members.map((m) => m.columns.map((c) => c.name))).toEqual([
      ['notes', 'specialty (constant)', 'admitted'],
      ['notes (constant 2)', 'ward', 'admitted'],
    ]);
    expect(p.members.map((m) => m.injected)).toEqual([
      [
        { name: 'specialty', value: 'Cardiology' },
        { name: '__source', value: 'A' },
      ],
      [
        { name: 'notes', value: '2024-06-15' },
        { name: '__source', value: 'B' },
      ],
    ]);
    expect(p.sourceColumnName).toBe('__source');
  });

  it('keeps the source column apart from a column of the same name', () => {
    const named = {
      ...g,
      canonicalSchema: [
        ...g.canonicalSchema,
        canonical('x', '__source'),
        canonical('y', '__source_1', { shouldImport: false }),
      ],
    };
    const p = planGroupExport(named, [a, b], PERIOD);
    expect(p.sourceColumnName).toBe('__source_1');
    expect(p.members.map((m) => m.injected.at(-1))).toEqual([
      { name: '__source_1', value: 'A' },
      { name: '__source_1', value: 'B' },
    ]);
  });
});

describe('a group export applies each member’s own filter with the group’s', () => {
  it.each([
    [
      'the member’s own conditions',
      undefined,
      rule('specialty', 'Orthopaedics'),
      { enabled: true, root: rule('specialty', 'Orthopaedics').root },
    ],
    [
      'both, the group’s in the member’s column names',
      rule('notes', 'x', 'g'),
      rule('specialty', 'Orthopaedics'),
      {
        enabled: true,
        root: {
          id: 'member-and-group',
          logic: 'and',
          conditions: [],
          groups: [rule('specialty', 'Orthopaedics').root, rule('remarks', 'x', 'g').root],
        },
      },
    ],
    [
      'the member’s period with the data set’s dates',
      rule('notes', 'x', 'g'),
      period({}),
      {
        enabled: true,
        root: rule('remarks', 'x', 'g').root,
        period: {
          mode: 'range',
          startColumn: 'admitted',
          endColumn: 'discharged',
          periodStart: PERIOD.start,
          periodEnd: PERIOD.end,
        },
      },
    ],
    ['no filter', undefined, undefined, undefined],
  ])('%s', (_n, groupFilter, ownFilter, payload) => {
    const p = planGroupExport(group({ filter: groupFilter }), [member('a', []), member('b', [], ownFilter)], PERIOD);
    expect(p.members[1].filter).toEqual(payload);
  });

  it.each([
    [
      'a period of the member’s own beside another of the group',
      period({ mode: 'single', dateColumn: 'admitted' }),
      [period({}), undefined],
      'member "A" has a period filter of its own and the group has another',
    ],
    [
      'members whose periods add different columns',
      undefined,
      [period({ emitCoverageColumns: true }), period({})],
      'the period filters of its members add different columns',
    ],
  ])('refuses %s', (_n, groupFilter, filters, text) => {
    expect(() =>
      planGroupExport(
        group({ filter: groupFilter }),
        [member('a', [], filters[0]), member('b', [], filters[1])],
        PERIOD,
      ),
    ).toThrow(text);
  });
});

describe('the group’s schema as the export treats it', () => {
  it('shows a member’s own protection on the group’s column, and the stored schema when settings conflict', () => {
    const a = member('a', [own('notes', KEEP3)]).member;
    a.configuration.importConfiguration = {
      columns: [own('notes', KEEP3)],
      totalColumns: 1,
      importedColumns: 1,
      pseudonymizedColumns: 1,
      anonymizedColumns: 0,
    };
    expect(exportedGroupSchema(group(), [a])[0]).toMatchObject({
      canonicalName: 'notes',
      shouldPseudonymize: true,
      anonPattern: 'generic',
      anonOptions: { keep: 3 },
    });
    expect(exportedGroupSchema(group({}, MONTH), [a])[0]).toMatchObject({ shouldAnonymize: true, anonPattern: 'date' });
  });
});
