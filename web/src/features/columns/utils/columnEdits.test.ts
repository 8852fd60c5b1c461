import { describe, expect, it } from 'vitest';
import type { ImportColumn } from '../../../lib/model/records';
import { changePattern, keepCount } from './columnEdits';

const column: ImportColumn = {
  name: 'nhs',
  originalType: 'string',
  targetType: 'string',
  shouldImport: true,
  shouldPseudonymize: true,
  shouldAnonymize: false,
  anonPattern: 'nhs_number',
  anonOptions: { nullPlaceholders: ['TEMP'], applyPatternPlaceholders: false },
};

describe('column edits', () => {
  it('drops the placeholder settings only when the placeholder list comes or goes', () => {
    expect(changePattern(column, 'patient_id').anonOptions).toEqual(column.anonOptions);
    const token = changePattern(column, 'token');
    expect(token.anonPattern).toBe('token');
    expect('anonOptions' in token).toBe(false);
    expect(
      changePattern({ ...column, anonOptions: { ...column.anonOptions, keep: 4 } }, 'generic').anonOptions,
    ).toEqual({ keep: 4 });
  });

  it.each([
    ['5', 5],
    ['0', 1],
    ['', 1],
    ['x', 1],
  ])('keeps %s → %i characters', (text, n) => expect(keepCount(text)).toBe(n));
});
