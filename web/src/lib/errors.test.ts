// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { withoutPrefixes } from './errors';

describe('failure texts', () => {
  const prefixes = ['Failed to get Excel sheets: ', 'Failed to open Excel file: '];
  it.each([
    [
      'Failed to get Excel sheets: Failed to open Excel file: This workbook is protected with a password: save it without one',
      'This workbook is protected with a password: save it without one',
    ],
    ['Failed to open Excel file: Failed to get Excel sheets: x', 'x'],
    ['This workbook is protected', 'This workbook is protected'],
    ['Failed to get Excel sheets: ', 'Failed to get Excel sheets: '],
    ['Something else: Failed to open Excel file: x', 'Something else: Failed to open Excel file: x'],
  ])('%j reads %j', (text, reason) => expect(withoutPrefixes(text, prefixes)).toBe(reason));
});
