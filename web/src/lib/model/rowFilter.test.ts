import { describe, expect, it } from 'vitest';
import {
  addCondition,
  changeCondition,
  createFilterGroup,
  dateColumns,
  emptyRowFilter,
  filterForCommand,
  newConditionId,
  operatorArity,
  parseListValues,
  periodLabel,
  setPeriodKey,
  updateGroup,
  type RowFilter,
} from './rowFilter';

describe('row filter shaping', () => {
  it.each<[string, RowFilter, boolean]>([
    ['tree off, period single', { ...emptyRowFilter(), period: { mode: 'single', dateColumn: 'd' } }, true],
    ['tree off, period none', { ...emptyRowFilter(), period: { mode: 'none' } }, false],
    [
      'tree off, no period, conditions kept',
      { enabled: false, root: addCondition(createFilterGroup('root'), 'a') },
      false,
    ],
    ['tree on', { ...emptyRowFilter(), enabled: true }, true],
  ])('%s: sent %s', (_w, f, sent) => expect(filterForCommand(f)).toBe(sent ? f : null));

  it('splits list values at commas, trimmed, without empty pieces', () => {
    expect(parseListValues(' a , b,, c ')).toEqual(['a', 'b', 'c']);
    expect(parseListValues('')).toEqual([]);
  });

  it('keeps both operands when the operator changes, and treats unknown operators as one operand', () => {
    let g = addCondition(createFilterGroup('root'), 'ward');
    const id = g.conditions[0].id;
    g = changeCondition(g, id, { operator: 'in', values: ['A', 'B'] });
    g = changeCondition(g, id, { operator: 'eq' });
    expect(g.conditions[0]).toMatchObject({ operator: 'eq', value: '', values: ['A', 'B'] });
    expect([operatorArity('in'), operatorArity('isNull'), operatorArity('regex')]).toEqual(['list', 'none', 'one']);
  });

  it('changes only the edited nested group, and removes one on request', () => {
    const inner = createFilterGroup('grp-x');
    const other = createFilterGroup('grp-y');
    const root = { ...createFilterGroup('root'), groups: [{ ...createFilterGroup('grp-o'), groups: [inner] }, other] };
    const next = updateGroup(root, 'grp-x', (g) => ({ ...g, logic: 'or' }));
    expect(next.groups[0].groups[0].logic).toBe('or');
    expect(next.groups[1]).toBe(other);
    expect(updateGroup(root, 'grp-y', () => null).groups.map((g) => g.id)).toEqual(['grp-o']);
  });

  it('gives every condition its own id', () => {
    const ids = new Set(Array.from({ length: 50 }, newConditionId));
    expect(ids.size).toBe(50);
    expect([...ids][0]).toMatch(/^cond-\d+-\d{1,6}$/);
  });

  it('starts a period from mode none and stores a reset date column as empty text', () => {
    let f = setPeriodKey(emptyRowFilter(), 'dateColumn', 'admitted');
    expect(f.period).toEqual({ mode: 'none', dateColumn: 'admitted' });
    f = setPeriodKey(setPeriodKey(f, 'mode', 'single'), 'dateColumn', '');
    expect(f.period).toEqual({ mode: 'single', dateColumn: '' });
  });

  it('offers date and time columns to the date pickers and words the period', () => {
    expect(
      dateColumns([
        { name: 'a', type: 'DateTime' },
        { name: 'b', type: 'string' },
        { name: 'c', type: 'time' },
      ]),
    ).toEqual(['a', 'c']);
    expect(periodLabel(null)).toBe('set on the dataset');
    expect(periodLabel({ start: '2024-04-01' })).toBe('2024-04-01 → ?');
  });
});
