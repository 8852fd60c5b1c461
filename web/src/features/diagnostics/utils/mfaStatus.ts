// What "Debug MFA Status" shows on the page: the three flags of the user's attributes and the
// names of the attributes the user pool holds (names only; the values stay in the console). Pure.

export interface MfaStatusLine {
  label: string;
  value: string;
}

const flag = (v: string | undefined) => (v === undefined ? 'not set' : v === 'true' ? '✅ Yes' : '❌ No');

export function mfaStatusLines(attributes: Record<string, string | undefined>): MfaStatusLine[] {
  const names = Object.keys(attributes).sort();
  return [
    { label: 'MFA enabled:', value: flag(attributes.mfa_enabled) },
    { label: 'Phone verified:', value: flag(attributes.phone_number_verified) },
    { label: 'Email verified:', value: flag(attributes.email_verified) },
    { label: 'Attributes held:', value: names.length ? names.join(', ') : 'none' },
  ];
}
