// Identifier detection: proposes a protection for a column from its sample values (NHS numbers,
// e-mail, National Insurance numbers, postcodes, telephone numbers) or, failing that, from its
// name; and the NHS number check digit test. No React.

import type { AnonOptions, AnonPattern, ColumnType } from '../../../lib/model/records';

type IdentifierKind =
  'nhs' | 'email' | 'ni' | 'postcode' | 'phone' | 'dob' | 'patient_id' | 'name' | 'address' | 'none';

interface IdentifierDetection {
  shouldFlag: boolean;
  kind: IdentifierKind;
  anonPattern?: AnonPattern;
  anonOptions?: AnonOptions;
  confidence: 'high' | 'medium' | 'low';
}

const GENERALISING_PATTERNS: AnonPattern[] = ['date', 'postcode', 'generic'];

// Modulus 11 check of a ten-digit NHS number (white space ignored).
export function isValidNhsNumber(text: string): boolean {
  const digits = text.replace(/\s/g, '');
  if (!/^[0-9]{10}$/.test(digits)) return false;
  let sum = 0;
  for (let i = 0; i < 9; i++) sum += Number(digits[i]) * (10 - i);
  let check = 11 - (sum % 11);
  if (check === 11) check = 0;
  if (check === 10) return false;
  return check === Number(digits[9]);
}

const isEmail = (v: string) => /^[^@\s]+@[^@\s]+\.[^@\s]+$/.test(v.trim());
const isNiNumber = (v: string) => /^[A-CEGHJ-PR-TW-Z]{2}[0-9]{6}[A-D]$/i.test(v.replace(/\s/g, ''));
const isPostcode = (v: string) => /^[A-Z]{1,2}[0-9][A-Z0-9]? ?[0-9][A-Z]{2}$/i.test(v.trim());
const isPhone = (v: string) => /^(\+44|44|0)[0-9]{9,10}$/.test(v.replace(/[\s()-]/g, ''));

interface ValueTest {
  test: (v: string) => boolean;
  share: number;
  result: Omit<IdentifierDetection, 'confidence' | 'shouldFlag'>;
}

const VALUE_TESTS: ValueTest[] = [
  { test: isValidNhsNumber, share: 0.8, result: { kind: 'nhs', anonPattern: 'nhs_number' } },
  { test: isValidNhsNumber, share: 0.3, result: { kind: 'nhs', anonPattern: 'token' } },
  { test: isEmail, share: 0.3, result: { kind: 'email', anonPattern: 'token' } },
  { test: isNiNumber, share: 0.3, result: { kind: 'ni', anonPattern: 'token' } },
  {
    test: isPostcode,
    share: 0.8,
    result: { kind: 'postcode', anonPattern: 'postcode', anonOptions: { postcodeLevel: 'district' } },
  },
  { test: isPhone, share: 0.8, result: { kind: 'phone', anonPattern: 'token' } },
];

// A phrase standing as a word of the name: no letter a-z directly before or after it.
const word = (body: string) => new RegExp(`(?<![a-z])(?:${body})(?![a-z])`);
const SEP = '[_\\s-]?';

const PATIENT_ID = [
  /^patients?$/,
  word('mrn'),
  word(`(?:hospital|hosp)${SEP}(?:no|nos|num|number)`),
  word(`case${SEP}(?:note|notes)${SEP}(?:no|num|number|id)`),
  word(`local${SEP}patient${SEP}(?:id|identifier|no|num|number)`),
  word(`pas${SEP}(?:id|no|num|number)`),
  word(`patient${SEP}(?:id|ids|identifier|no|nos|num|number|mrn|uid|uuid)`),
];

const PERSON_NAME = [
  /^names?$/,
  word(
    `(?:sur|fore|first|last|full|given|family|middle|maiden|preferred|patient|person|client|customer|mother|father|spouse|guardian|kin)${SEP}names?`,
  ),
];

interface NameRule {
  holds: (name: string) => boolean;
  result: Omit<IdentifierDetection, 'shouldFlag'>;
}

const anyWord = (...words: string[]) => {
  const re = word(words.join('|'));
  return (name: string) => re.test(name);
};

const NAME_RULES: NameRule[] = [
  {
    holds: anyWord('nhs', 'nhsno', 'nhsnumber'),
    result: { kind: 'nhs', anonPattern: 'nhs_number', confidence: 'medium' },
  },
  {
    holds: anyWord('dob', 'birth', 'dateofbirth', 'birthdate'),
    result: { kind: 'dob', anonPattern: 'date', anonOptions: { dateGranularity: 'year' }, confidence: 'medium' },
  },
  {
    holds: anyWord('postcode', 'zip', 'zipcode'),
    result: {
      kind: 'postcode',
      anonPattern: 'postcode',
      anonOptions: { postcodeLevel: 'district' },
      confidence: 'medium',
    },
  },
  { holds: anyWord('email'), result: { kind: 'email', anonPattern: 'token', confidence: 'medium' } },
  {
    holds: anyWord('phone', 'tel', 'telephone', 'mobile'),
    result: { kind: 'phone', anonPattern: 'token', confidence: 'medium' },
  },
  { holds: anyWord('nino', 'ninumber'), result: { kind: 'ni', anonPattern: 'token', confidence: 'medium' } },
  {
    holds: (n) => PATIENT_ID.some((re) => re.test(n)),
    result: { kind: 'patient_id', anonPattern: 'patient_id', confidence: 'medium' },
  },
  {
    holds: (n) => PERSON_NAME.some((re) => re.test(n)),
    result: { kind: 'name', anonPattern: 'token', confidence: 'low' },
  },
  { holds: anyWord('address', 'addr', 'street'), result: { kind: 'address', anonPattern: 'token', confidence: 'low' } },
];

export function detectIdentifierColumn(name: string, samples: (string | null | undefined)[]): IdentifierDetection {
  const values = samples
    .map((s) => (s ?? '').trim())
    .filter((s) => s !== '')
    .slice(0, 50);
  if (values.length > 0) {
    for (const t of VALUE_TESTS) {
      const share = values.filter(t.test).length / values.length;
      if (share >= t.share) return { shouldFlag: true, confidence: 'high', ...structuredClone(t.result) };
    }
  }
  const lower = name.toLowerCase();
  for (const rule of NAME_RULES) if (rule.holds(lower)) return { shouldFlag: true, ...structuredClone(rule.result) };
  return { shouldFlag: false, kind: 'none', confidence: 'low' };
}

interface ProtectionFlags {
  shouldPseudonymize: boolean;
  shouldAnonymize: boolean;
  anonPattern?: AnonPattern;
  anonOptions?: AnonOptions;
}

// A flagged detection sets the column's protection; an unflagged one leaves it as it was.
export function applyDetection<T extends ProtectionFlags>(column: T, d: IdentifierDetection): T {
  if (!d.shouldFlag || !d.anonPattern) return column;
  const generalising = GENERALISING_PATTERNS.includes(d.anonPattern);
  const next: T = {
    ...column,
    shouldAnonymize: generalising,
    shouldPseudonymize: !generalising,
    anonPattern: d.anonPattern,
  };
  if (d.anonOptions) next.anonOptions = { ...d.anonOptions };
  else delete next.anonOptions;
  return next;
}

// An identifier is a code, not a quantity: a column detected as one (other than a date of birth)
// keeps its text where its values looked like numbers, so that leading zeros and the way it is
// written survive the export.
export function identifierColumnType(d: IdentifierDetection, type: ColumnType): ColumnType {
  return d.shouldFlag && d.kind !== 'dob' && (type === 'integer' || type === 'decimal') ? 'string' : type;
}
