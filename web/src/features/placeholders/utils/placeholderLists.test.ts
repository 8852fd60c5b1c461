import { describe, expect, it } from 'vitest';
import {
  BUILT_IN_PLACEHOLDERS,
  formatPlaceholderList,
  parsePlaceholderList,
  settingsFromTexts,
  textsOf,
} from './placeholderLists';

describe('placeholder lists', () => {
  it.each<[string, string, string[]]>([
    ['one per line', 'UNKNOWN\nN/A', ['UNKNOWN', 'N/A']],
    ['two on one line with a comma', '0000000000, 9999999999', ['0000000000', '9999999999']],
    ['blank lines and surrounding spaces dropped', '\n  NULL  \r\n\n , ,\r-\n', ['NULL', '-']],
    ['inner spaces kept', 'NOT KNOWN', ['NOT KNOWN']],
    ['empty text', '', []],
    ['only separators', ' ,\n, ', []],
  ])('%s', (_name, text, values) => {
    expect(parsePlaceholderList(text)).toEqual(values);
  });

  it('formats one value per line, nothing for an absent list', () => {
    expect(formatPlaceholderList(['A', 'B C'])).toBe('A\nB C');
    expect(formatPlaceholderList(undefined)).toBe('');
    expect(parsePlaceholderList(formatPlaceholderList(BUILT_IN_PLACEHOLDERS.patient_id.values))).toEqual(
      BUILT_IN_PLACEHOLDERS.patient_id.values,
    );
  });

  it('builds the settings to save from the texts, keeping each rule', () => {
    const held = {
      nhs_number: { values: ['1'], repeatedCharacterRule: false },
      patient_id: { values: ['X'], repeatedCharacterRule: true },
    };
    expect(settingsFromTexts(held, { nhs_number: '0000000000,\n 1234567890 ', patient_id: '' })).toEqual({
      nhs_number: { values: ['0000000000', '1234567890'], repeatedCharacterRule: false },
      patient_id: { values: [], repeatedCharacterRule: true },
    });
    expect(textsOf(BUILT_IN_PLACEHOLDERS).nhs_number).toBe('0000000000\n9999999999');
  });
});
