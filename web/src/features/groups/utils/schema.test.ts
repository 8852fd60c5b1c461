import { describe, expect, it } from 'vitest';
import { seedCanonicalSchema } from './schema';

describe('a seeded canonical schema', () => {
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
    expect(seedCanonicalSchema(columns).map((c) => c.targetType)).toEqual([
      'string',
      'string',
      'decimal',
      'integer',
      'date',
    ]);
  });

  it('keeps the type a member was given for its column', () => {
    const chosen = {
      name: 'MRN',
      originalType: 'integer',
      targetType: 'integer' as const,
      shouldImport: true,
      shouldPseudonymize: true,
      shouldAnonymize: false,
    };
    expect(seedCanonicalSchema([{ name: 'MRN', type: 'integer' }], new Date(), [chosen])[0].targetType).toBe('integer');
  });
});
