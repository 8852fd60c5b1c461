import { describe, expect, it } from 'vitest';
import { counted } from '../../../lib/text/plural';
import { healthOf } from './GroupHealthBadge';

describe('counts in words', () => {
  it.each([
    [healthOf({ total: 2, aligned: 1, blocking: 0, analysed: true }).text, '⚠ 1 differs'],
    [healthOf({ total: 3, aligned: 1, blocking: 0, analysed: true }).text, '⚠ 2 differ'],
    [counted(1, 'source'), '1 source'],
    [counted(0, 'source'), '0 sources'],
    [counted(1, 'year'), '1 year'],
  ])('%s', (text, expected) => expect(text).toBe(expected));
});
