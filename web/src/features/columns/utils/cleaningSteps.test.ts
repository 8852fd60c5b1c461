import { describe, expect, it } from 'vitest';
import type { AnonOptions, ImportColumn } from '../../../lib/model/records';
import {
  applyCleaningSteps,
  cleaningStepOutputs,
  cleaningSummary,
  describeCleaningStep,
  getCleaningSteps,
  initialStep,
  nhsSampleCheck,
  previewGeneralisedValue,
  stepKind,
  STEP_KINDS,
  validateColumnTreatment,
  withCleaningSteps,
  type CleaningStep,
} from './cleaningSteps';

describe('cleaning steps', () => {
  it.each<[string, string, CleaningStep[], string]>([
    [
      'literal prefix compared upper-cased',
      ' nhs 943 476 ',
      [{ mode: 'strip', side: 'prefix', patternType: 'literal', pattern: 'nhs' }],
      '943476',
    ],
    [
      'suffix shape that matches',
      'ABC123B7',
      [{ mode: 'strip', side: 'suffix', patternType: 'mask', pattern: 'A0' }],
      'ABC123',
    ],
    [
      'suffix shape that does not match',
      'ABC1234',
      [{ mode: 'strip', side: 'suffix', patternType: 'mask', pattern: 'A0' }],
      'ABC1234',
    ],
    ['range from the end', 'ABCDE', [{ mode: 'range', start: 5 }], ''],
    ['keep 4 from position 2', 'ABCDEFG', [{ mode: 'range', start: 1, length: 4 }], 'BCDE'],
    ['tail skip and length', 'ABCDEFG', [{ mode: 'tail', skip: 1, length: 3 }], 'DEF'],
    ['tail skipping past the start', 'ABC', [{ mode: 'tail', skip: 10 }], ''],
    [
      'steps in order',
      'NHS-1234567881/01',
      [
        { mode: 'strip', side: 'prefix', patternType: 'literal', pattern: 'NHS-' },
        { mode: 'range', start: 0, length: 10 },
      ],
      '1234567881',
    ],
  ])('%s', (_what, text, steps, out) =>
    expect(applyCleaningSteps(text, { extract: steps.length === 1 ? steps[0] : steps })).toBe(out),
  );

  it('reports each intermediate result', () => {
    expect(
      cleaningStepOutputs('abcdef', [
        { mode: 'range', start: 1 },
        { mode: 'tail', skip: 2 },
      ]),
    ).toEqual(['BCDEF', 'BCD']);
  });

  it('stores one step as the object and none as an absent key', () => {
    const one: CleaningStep = { mode: 'range', start: 2 };
    const stored = withCleaningSteps({ keep: 2 }, [one]);
    expect(stored).toEqual({ keep: 2, extract: one });
    expect(getCleaningSteps(stored)).toEqual([one]);
    expect(withCleaningSteps({ extract: one }, [])).toBeUndefined();
    expect(withCleaningSteps({ keep: 2, extract: one }, [])).toEqual({ keep: 2 });
  });

  it('recognises every kind from its initial step and describes the steps', () => {
    for (const k of STEP_KINDS) expect(stepKind(initialStep(k.kind))).toBe(k.kind);
    expect(describeCleaningStep({ mode: 'range', start: 1, length: 4 })).toBe('keep 4 from position 2');
    expect(describeCleaningStep({ mode: 'strip', side: 'prefix', patternType: 'mask', pattern: 'AA0' })).toBe(
      'remove prefix shape Letter·Letter·Number',
    );
    expect(
      cleaningSummary([
        { mode: 'strip', side: 'prefix', patternType: 'literal', pattern: 'NHS' },
        { mode: 'tail', skip: 0, length: 10 },
      ]),
    ).toBe('2 cleaning steps: remove prefix "NHS", then keep last 10');
  });
});

const column = (c: Partial<ImportColumn>): ImportColumn => ({
  name: 'id',
  originalType: 'string',
  targetType: 'string',
  shouldImport: true,
  shouldPseudonymize: false,
  shouldAnonymize: false,
  ...c,
});

describe('column treatment checks', () => {
  it.each<[Partial<ImportColumn>, string[]]>([
    [
      { shouldPseudonymize: true, shouldAnonymize: true, anonPattern: 'token' },
      ['Column "id": choose pseudonymise OR anonymise, not both.'],
    ],
    [
      { shouldPseudonymize: true },
      [
        'Column "id": protected without a pattern: the export writes a token for each of its values, as the pattern "Token (irreversible ID)" does. Choose a pattern to say what it holds.',
      ],
    ],
    [
      { anonPattern: 'token' },
      ['Column "id": a pattern is set but the column is neither pseudonymised nor anonymised.'],
    ],
    [
      {
        shouldPseudonymize: true,
        anonPattern: 'token',
        anonOptions: {
          extract: [
            { mode: 'range', start: -1, length: 0 },
            { mode: 'strip', side: 'prefix', patternType: 'mask', pattern: 'AB' },
          ],
        },
      },
      [
        'Column "id": "remove first N characters" must be a whole number 0 or more.',
        'Column "id": extract length must be a whole number greater than 0.',
        'Column "id": the shape may only use A (letter), 0 (number) or X (any).',
      ],
    ],
    [
      {
        shouldPseudonymize: true,
        anonPattern: 'token',
        anonOptions: { extract: { mode: 'strip', side: 'suffix', patternType: 'literal', pattern: '' } },
      },
      ['Column "id": the prefix/suffix to remove must not be empty.'],
    ],
  ])('%j', (c, messages) => expect(validateColumnTreatment(column(c))).toEqual(messages));

  it('checks an NHS number sample after the cleaning steps and the prefix', () => {
    expect(nhsSampleCheck('nhs 123 456 7881', undefined)).toEqual({ value: '1234567881', valid: true });
    expect(nhsSampleCheck('1234567880', undefined)).toEqual({ value: '1234567880', valid: false });
    expect(nhsSampleCheck('x', { extract: { mode: 'range', start: 5 } })).toBeNull();
  });
});

describe('generalised value preview', () => {
  it.each<[string, string, AnonOptions | undefined, string]>([
    ['1972-03-15 10:00', 'date', undefined, '1972'],
    ['1972-03-15 10:00', 'date', { dateGranularity: 'year-month' }, '1972-03'],
    ['15/03/1972', 'date', undefined, '1972'],
    ['1972/3', 'date', undefined, ''],
    ['sw1a 2aa', 'postcode', undefined, 'SW1A'],
    ['sw1a 2aa', 'postcode', { postcodeLevel: 'area' }, 'SW'],
    ['sw1a 2aa', 'postcode', { postcodeLevel: 'sector' }, 'SW1A 2'],
    ['SW1A', 'postcode', undefined, ''],
    ['ABCDEFG', 'generic', { keep: 3 }, 'ABC****'],
    ['AB', 'generic', undefined, 'AB'],
    ['  ', 'generic', undefined, ''],
    ['kept', 'token', undefined, 'kept'],
  ])('%s as %s %j → %s', (value, pattern, options, out) =>
    expect(previewGeneralisedValue(value, pattern, options)).toBe(out),
  );
});
