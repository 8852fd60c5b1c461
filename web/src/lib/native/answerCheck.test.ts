import { afterEach, describe, expect, it, vi } from 'vitest';
import { shapeProblem } from './answerCheck';
import { answerWith, fakeEmit, installFakeShell, leastOf, recordWith } from '../../testing/fakeShell';
import { answerShapes, eventShapes, type Shape } from './generated';
import { invokeCommand, listenEvent, observeCommands } from './invoke';

afterEach(() => {
  delete window.__TABULO_INTERNALS__;
  vi.restoreAllMocks();
});

const TAGGED: Shape = { tagged: 'mode', kinds: { column: 'ColumnInfo', step: 'CheckStep' } };

describe('the shape of a value', () => {
  it.each<[string, unknown, Shape, string | undefined]>([
    ['a text', 'a', 'string', undefined],
    ['a number for a text', 1, 'string', 'the value is not a text'],
    ['a fraction for a whole number', 1.5, 'integer', 'the value is not a whole number'],
    ['null for a number', null, 'number', 'the value is not a number'],
    ['null where null is allowed', null, { nullable: 'number' }, undefined],
    ['a name not among the names', 'c', { oneOf: ['a', 'b'] }, 'the value is not one of a, b'],
    ['a wrong list element', ['a', 2], { list: 'string' }, '[1] is not a text'],
    ['a record of texts with a number', { a: 1 }, 'texts', 'the value is not a record of texts'],
    ['a JSON value that is no JSON', { a: undefined }, 'json', 'the value is not a JSON value'],
    ['a record with a missing key', { name: 'x', type: 't' }, { record: 'ColumnInfo' }, 'nullable is missing'],
    [
      'a record with a key it does not declare',
      { name: 'x', type: 't', nullable: true, extra: 1 },
      { record: 'ColumnInfo' },
      'extra is not a key of ColumnInfo',
    ],
    [
      'a nested wrong key',
      { columns: [{ name: 'x', type: 't', nullable: 'no' }], rows: [], total_rows: 0, query_used: '' },
      { record: 'QueryResult' },
      'columns[0].nullable is not true or false',
    ],
    ['a list for a record', [], { record: 'ColumnInfo' }, 'the value is not a record'],
    ['a tagged record of its kind', { mode: 'step', ok: true, detail: '', ms: 3 }, TAGGED, undefined],
    ['a tagged record of an unknown kind', { mode: 'middle' }, TAGGED, 'mode is not one of column, step'],
    ["a tagged record missing its kind's key", { mode: 'column', name: 'a', type: 't' }, TAGGED, 'nullable is missing'],
    [
      'a tagged record with a key of the other kind',
      { mode: 'column', name: 'a', type: 't', nullable: true, ok: true },
      TAGGED,
      'ok is not a key of ColumnInfo',
    ],
  ])('%s', (_name, value, shape, problem) => {
    expect(shapeProblem(value, shape)).toBe(problem);
  });

  it('takes the least value of every declared answer and payload', () => {
    for (const shape of [...Object.values(answerShapes), ...Object.values(eventShapes)])
      expect(shapeProblem(leastOf(shape), shape)).toBeUndefined();
  });
});

describe('a bridge answer of the wrong shape', () => {
  it.each<[string, { unobserved?: boolean; prefix?: string }, string]>([
    [
      'fails the call naming the place',
      {},
      'The answer of preview_csv_data is not of its declared shape: columns[0].nullable is missing',
    ],
    [
      'fails with the prefix',
      { prefix: 'Failed to preview CSV data: ' },
      'Failed to preview CSV data: Error: The answer of preview_csv_data is not of its declared shape: columns[0].nullable is missing',
    ],
    [
      'fails an unobserved call too',
      { unobserved: true },
      'The answer of preview_csv_data is not of its declared shape: columns[0].nullable is missing',
    ],
  ])('%s', async (_name, options, message) => {
    installFakeShell({
      preview_csv_data: () => answerWith('preview_csv_data', { columns: [{ name: 'a', type: 'string' }] }),
    });
    await expect(
      invokeCommand(
        'preview_csv_data',
        { filePath: 'a.csv', delimiter: ',', hasHeaders: true, previewRows: 5 },
        options,
      ),
    ).rejects.toThrow(new Error(message));
  });

  it('passes an answer of the declared shape', async () => {
    const answer = answerWith('preview_csv_data', {
      columns: [recordWith('CsvColumn', { name: 'a', type: 'string' })],
      rows: [{ a: '1' }],
      total_rows: 1,
    });
    installFakeShell({ preview_csv_data: () => answer });
    await expect(
      invokeCommand('preview_csv_data', { filePath: 'a.csv', delimiter: ',', hasHeaders: true, previewRows: 5 }),
    ).resolves.toEqual(answer);
  });

  it('drops an event payload of the wrong shape and reports it', async () => {
    const dropped: string[] = [];
    observeCommands({
      invoking() {},
      succeeded() {},
      failed() {},
      gaveUp() {},
      dropped: (event, problem) => dropped.push(`${event}: ${problem}`),
    });
    installFakeShell();
    const got: unknown[] = [];
    await listenEvent('export-progress', (p) => got.push(p));
    const good = leastOf(eventShapes['export-progress']);
    fakeEmit('export-progress', good);
    fakeEmit('export-progress', { current_row: 'many' });
    expect(got).toEqual([good]);
    expect(dropped).toHaveLength(1);
    expect(dropped[0]).toMatch(/^export-progress: /);
  });
});
