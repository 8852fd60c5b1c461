import { describe, expect, it } from 'vitest';
import { protectedWithoutPattern } from './protection';
import type { ColumnTreatment } from './records';

const column = (name: string, t: Partial<ColumnTreatment>) => ({
  name,
  targetType: 'string' as const,
  shouldImport: true,
  shouldPseudonymize: false,
  shouldAnonymize: false,
  ...t,
});

describe('protected columns without a pattern', () => {
  it('names the exported ones marked for protection that have no pattern, in order', () =>
    expect(
      protectedWithoutPattern([
        column('nhs', { shouldPseudonymize: true }),
        column('mrn', { shouldPseudonymize: true, anonPattern: 'patient_id' }),
        column('dob', { shouldAnonymize: true }),
        column('ward', {}),
        column('notes', { shouldPseudonymize: true, shouldImport: false }),
      ]),
    ).toEqual(['nhs', 'dob']));
});
