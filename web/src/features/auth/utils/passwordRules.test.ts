// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { newPasswordReady, passwordRuleFailures, SPECIAL_CHARACTERS } from './passwordRules';

describe('password rules', () => {
  it('counts 29 special characters', () => {
    expect([...SPECIAL_CHARACTERS]).toHaveLength(29);
    expect(new Set(SPECIAL_CHARACTERS).size).toBe(29);
  });

  it.each([
    [
      '',
      [
        'At least 8 characters',
        'Uppercase letter (A-Z)',
        'Lowercase letter (a-z)',
        'Number (0-9)',
        'Special character (!@#$%^&*)',
      ],
    ],
    ['Abcdefg1', ['Special character (!@#$%^&*)']],
    ['Abcdefg1~', ['Special character (!@#$%^&*)']],
    ['Abcdefg1/', ['Special character (!@#$%^&*)']],
    ['Abcdefg1 ', ['Special character (!@#$%^&*)']],
    ['Abcdefg1é', ['Special character (!@#$%^&*)']],
    ['Abcdefg1-', []],
    ['Abcdefg1_', []],
    ['Abcdefg1.', []],
    ['Abcdefg1"', []],
    ['Abcdefg1\\', []],
    ['abc-1', ['At least 8 characters', 'Uppercase letter (A-Z)']],
    ['ABCDEFG-', ['Lowercase letter (a-z)', 'Number (0-9)']],
    ['àbcdefg1-', ['Uppercase letter (A-Z)']],
  ])('%j breaks %j', (password, failures) => {
    expect(passwordRuleFailures(password)).toEqual(failures);
  });

  it.each([
    ['Abcdefg1-', 'Abcdefg1-', true],
    ['Abcdefg1-', 'Abcdefg1_', false],
    ['Abcdefg1', 'Abcdefg1', false],
    ['', '', false],
  ])('%s / %s may be submitted: %s', (password, confirmation, ready) => {
    expect(newPasswordReady(password, confirmation)).toBe(ready);
  });
});
