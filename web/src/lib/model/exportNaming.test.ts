import { describe, expect, it } from 'vitest';
import {
  dataSetNameProblem,
  exportNameProblem,
  generateArchivePath,
  resolveFilePath,
  sanitizeFileName,
  uniqueOutputPath,
} from './exportNaming';

describe('export naming', () => {
  it('sanitises names and keeps output names of one run apart', () => {
    expect(sanitizeFileName('Ward A & B (2024)')).toBe('Ward_A_B_2024_');
    const taken = new Set<string>();
    expect(
      ['Ward A', 'Ward-A', 'ward a', 'Ward A_2'].map((n) => uniqueOutputPath(n, 'C:\\out', 'ndjson', taken)),
    ).toEqual([
      'C:\\out\\Ward_A.ndjson',
      'C:\\out\\Ward_A_2.ndjson',
      'C:\\out\\ward_a_3.ndjson',
      'C:\\out\\Ward_A_2_2.ndjson',
    ]);
    expect(generateArchivePath('/out', 'ICU & HDU', new Date(Date.UTC(2025, 0, 2, 3, 4, 5)))).toBe(
      '/out/ICU_HDU_2025-01-02_03-04-05.tgz',
    );
  });

  it('accepts only full paths', () => {
    expect(resolveFilePath('  \\\\server\\share\\f.csv ')).toBe('\\\\server\\share\\f.csv');
    expect(resolveFilePath('C:/data/f.csv')).toBe('C:/data/f.csv');
    expect(() => resolveFilePath('data\\file.csv', 'ICU')).toThrow(
      'The file path configured for data source "ICU" is not a full path: "data\\file.csv"',
    );
    expect(() => resolveFilePath(' ', 'ICU')).toThrow(
      'No file path is configured for data source "ICU". Open the data source',
    );
  });

  // The names the archive step refuses (one plain name) are refused before it.
  it.each([
    ['Audit 2025/26', 'cannot contain "/"'],
    ['Audit\\2025', 'cannot contain "\\"'],
    ['a\0b', 'cannot contain "NUL"'],
    ['.', '"." cannot name a data set'],
    ['..', '".." cannot name a data set'],
    ['  ', 'Enter a name'],
    ['', 'Enter a name'],
    ['...', null],
    ['Audit 2025-26 (v.2)', null],
  ])('the name %j: %s', (name, problem) => {
    if (problem === null) expect(dataSetNameProblem(name)).toBeNull();
    else expect(dataSetNameProblem(name)).toContain(problem);
  });

  it('says how to export a data set stored under such a name', () =>
    expect(exportNameProblem('Plan 2025/26')).toBe(
      'Data set "Plan 2025/26" cannot be exported under this name. A data set name cannot contain "/": the export archive needs one plain name. Rename it with Edit Details on the data set page, then export again.',
    ));
});
