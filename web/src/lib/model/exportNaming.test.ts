import { describe, expect, it } from 'vitest';
import { generateArchivePath, resolveFilePath, sanitizeFileName, uniqueOutputPath } from './exportNaming';

describe('export naming', () => {
  it('sanitises names and keeps output names of one run apart', () => {
    expect(sanitizeFileName('Ward A & B (2024)')).toBe('Ward_A_B_2024_');
    const taken = new Set<string>();
    expect(['Ward A', 'Ward-A', 'ward a', 'Ward A_2'].map((n) => uniqueOutputPath(n, 'C:\\out', 'ndjson', taken))).toEqual([
      'C:\\out\\Ward_A.ndjson', 'C:\\out\\Ward_A_2.ndjson', 'C:\\out\\ward_a_3.ndjson', 'C:\\out\\Ward_A_2_2.ndjson',
    ]);
    expect(generateArchivePath('/out', 'ICU & HDU', new Date(Date.UTC(2025, 0, 2, 3, 4, 5)))).toBe('/out/ICU_HDU_2025-01-02_03-04-05.tgz');
  });

  it('accepts only full paths', () => {
    expect(resolveFilePath('  \\\\server\\share\\f.csv ')).toBe('\\\\server\\share\\f.csv');
    expect(resolveFilePath('C:/data/f.csv')).toBe('C:/data/f.csv');
    expect(() => resolveFilePath('data\\file.csv', 'ICU')).toThrow('The file path configured for data source "ICU" is not a full path: "data\\file.csv"');
    expect(() => resolveFilePath(' ', 'ICU')).toThrow('No file path is configured for data source "ICU". Open the data source');
  });
});
