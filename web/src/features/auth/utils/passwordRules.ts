// The password rules shown while a new password is typed. Pure; no React.

// The 29 characters that count as special (a wider set than the label shows).
export const SPECIAL_CHARACTERS = '!@#$%^&*()_+=-[]{};\':"\\|,.<>?';

interface PasswordRule {
  label: string;
  holds: (password: string) => boolean;
}

export const PASSWORD_RULES: PasswordRule[] = [
  { label: 'At least 8 characters', holds: (p) => p.length >= 8 },
  { label: 'Uppercase letter (A-Z)', holds: (p) => /[A-Z]/.test(p) },
  { label: 'Lowercase letter (a-z)', holds: (p) => /[a-z]/.test(p) },
  { label: 'Number (0-9)', holds: (p) => /[0-9]/.test(p) },
  { label: 'Special character (!@#$%^&*)', holds: (p) => [...p].some((c) => SPECIAL_CHARACTERS.includes(c)) },
];

// Labels of the rules the password breaks, in order.
export function passwordRuleFailures(password: string): string[] {
  return PASSWORD_RULES.filter((r) => !r.holds(password)).map((r) => r.label);
}

// A new password may be submitted: every rule holds and both fields are equal and non-empty.
export function newPasswordReady(password: string, confirmation: string): boolean {
  return password !== '' && password === confirmation && passwordRuleFailures(password).length === 0;
}
