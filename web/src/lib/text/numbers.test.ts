import { describe, expect, it } from 'vitest';
import { formatCount } from './numbers';

describe('formatCount', () => {
  // Every page writes a count the same way for one locale.
  it.each([
    [1234567, 'en-GB', '1,234,567'],
    [1234567, 'de-DE', '1.234.567'],
    [1234, 'de-DE', '1.234'],
    [0, 'en-GB', '0'],
    // A locale that groups no thousands still gets them grouped.
    [12345, 'es-ES', '12.345'],
  ])('%d in %s', (n, locale, text) => {
    expect(formatCount(n, locale)).toBe(text);
  });
});
