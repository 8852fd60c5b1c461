import { describe, expect, it } from 'vitest';
import { applyDetection, detectIdentifierColumn, isValidNhsNumber } from './identifierDetection';

describe('NHS number check', () => {
  it.each([
    ['1234567881', true],
    ['123 456 7881', true],
    ['1234567880', false],
    ['1000000010', false], // check result 10
    ['1000000011', false],
    ['12345', false],
    ['12345678811', false],
  ])('%s: %s', (text, valid) => expect(isValidNhsNumber(text)).toBe(valid));
});

const repeat = (n: number, v: string) => Array.from({ length: n }, () => v);

describe('identifier detection', () => {
  it('decides from values first, with high confidence', () => {
    expect(detectIdentifierColumn('x', [...repeat(40, '1234567881'), ...repeat(10, 'n/a')])).toMatchObject({
      kind: 'nhs',
      anonPattern: 'nhs_number',
      confidence: 'high',
    });
    expect(detectIdentifierColumn('x', [...repeat(15, '1234567881'), ...repeat(35, 'n/a')])).toMatchObject({
      kind: 'nhs',
      anonPattern: 'token',
    });
    // Only the first 50 non-empty samples count.
    expect(
      detectIdentifierColumn('x', [...repeat(10, ''), ...repeat(50, 'n/a'), ...repeat(100, '1234567881')]).shouldFlag,
    ).toBe(false);
    expect(detectIdentifierColumn('x', ['ann@example.org', 'b', 'c'])).toMatchObject({
      kind: 'email',
      anonPattern: 'token',
    });
    expect(detectIdentifierColumn('x', ['AB 12 34 56 C', 'q', 'r'])).toMatchObject({ kind: 'ni' });
    expect(detectIdentifierColumn('x', [...repeat(9, 'SW1A 2AA'), 'zz'])).toMatchObject({
      kind: 'postcode',
      anonOptions: { postcodeLevel: 'district' },
    });
    expect(detectIdentifierColumn('x', [...repeat(7, 'SW1A 2AA'), ...repeat(3, 'zz')]).shouldFlag).toBe(false);
    expect(detectIdentifierColumn('x', repeat(5, '+44 (0) 20-7946-0958'.replace(' (0)', '')))).toMatchObject({
      kind: 'phone',
    });
  });

  it.each([
    ['Patient_No', 'patient_id', 'patient_id', 'medium'],
    ['patient_name', 'name', 'token', 'low'],
    ['nhs_no', 'nhs', 'nhs_number', 'medium'],
    ['telephone2', 'phone', 'token', 'medium'],
    ['hospitalisation', 'none', undefined, 'low'],
    ['Address', 'address', 'token', 'low'],
    ['DOB', 'dob', 'date', 'medium'],
    ['Hosp No', 'patient_id', 'patient_id', 'medium'],
    ['MRN', 'patient_id', 'patient_id', 'medium'],
    ['Surname', 'name', 'token', 'low'],
    ['Ward', 'none', undefined, 'low'],
    ['sur_name', 'name', 'token', 'low'],
    ['Patients', 'patient_id', 'patient_id', 'medium'],
  ])('by name: %s gives %s', (name, kind, pattern, confidence) => {
    const d = detectIdentifierColumn(name, []);
    expect([d.kind, d.anonPattern, d.confidence]).toEqual([kind, pattern, confidence]);
  });

  it('applies a flagged detection and leaves a column alone otherwise', () => {
    const column = {
      shouldPseudonymize: true,
      shouldAnonymize: false,
      anonPattern: 'token' as const,
      anonOptions: { keep: 2 },
    };
    expect(applyDetection(column, detectIdentifierColumn('ward', []))).toBe(column);
    expect(applyDetection(column, detectIdentifierColumn('dob', []))).toEqual({
      shouldPseudonymize: false,
      shouldAnonymize: true,
      anonPattern: 'date',
      anonOptions: { dateGranularity: 'year' },
    });
    expect(applyDetection(column, detectIdentifierColumn('email', []))).toEqual({
      shouldPseudonymize: true,
      shouldAnonymize: false,
      anonPattern: 'token',
    });
  });
});
