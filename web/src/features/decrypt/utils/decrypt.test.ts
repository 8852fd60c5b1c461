import { describe, expect, it } from 'vitest';
import type { DataSet } from '../../../lib/model/records';
import {
  batchConfig,
  decryptButtonText,
  decryptedPath,
  decryptionRoad,
  fileFailureText,
  mergeRetry,
  offeredDataSets,
  progressOutcome,
  unchangedText,
  decryptedColumnsText,
  uniqueColumns,
  isNdjsonLine,
} from './decrypt';

const ds = (id: string, clientId?: string | null) =>
  ({ id, clientId, encryptedDataKey: 'K', name: id }) as unknown as DataSet;

describe('decryption', () => {
  it('offers the chosen client’s data sets, and unbound ones (absent or null) only without a client', () => {
    const all = [ds('a', 'Acme'), ds('b', 'Other'), ds('c', null), ds('d')];
    expect(offeredDataSets(all, 'Acme').map((d) => d.id)).toEqual(['a']);
    expect(offeredDataSets(all, null).map((d) => d.id)).toEqual(['c', 'd']);
  });

  it('writes beside the input or into the chosen folder, in a "decrypted" subfolder', () => {
    expect(decryptedPath('C:\\exports\\a.csv', '')).toBe('C:\\exports\\decrypted\\a.csv');
    expect(decryptedPath('C:\\exports\\a.csv', 'D:\\out')).toBe('D:\\out\\decrypted\\a.csv');
    expect(decryptedPath('/home/me/exports/a.csv', '')).toBe('/home/me/exports/decrypted/a.csv');
  });

  it('names the decryption it holds as running work by its file, or its count, and its one output folder', () => {
    expect(decryptionRoad(['/home/me/x/a.csv'], '')).toEqual({
      kind: 'decryption',
      subject: 'a.csv',
      folder: '/home/me/x/decrypted',
    });
    expect(decryptionRoad(['/x/a.csv', '/x/b.csv'], '/out')).toEqual({
      kind: 'decryption',
      subject: '2 files',
      folder: '/out/decrypted',
    });
    expect(decryptionRoad(['/x/a.csv', '/y/b.csv'], '')).toEqual({
      kind: 'decryption',
      subject: '2 files',
      folder: '',
    });
  });

  it('sends the key history and a password key only when given', () => {
    const base = {
      files: ['/x/a.csv'],
      folder: '',
      delimiter: '\t',
      hasHeaders: true,
      columns: ['n'],
      idToken: 't',
      clientId: null,
      encryptedDataKey: 'K',
      dataSet: ds('a'),
    };
    expect(batchConfig(base)).not.toHaveProperty('password_hash');
    expect(batchConfig({ ...base, passwordHash: 'ab' })).toMatchObject({
      password_hash: 'ab',
      encrypted_data_key: 'K',
      encrypted_data_key_history: [],
      delimiter: '\t',
    });
  });

  it('merges a legacy-key retry into the first answer', () => {
    const f = (p: string, success: boolean, rows = 0) => ({
      input_file_path: p,
      output_file_path: `o${p}`,
      success,
      total_rows_processed: rows,
      error: null,
      unchanged_columns: [],
    });
    const merged = mergeRetry(
      {
        success: false,
        total_files: 3,
        succeeded_files: 2,
        total_rows_processed: 4,
        files: [f('a', true, 2), f('b', false), f('c', true, 2)],
      },
      { success: true, total_files: 1, succeeded_files: 1, total_rows_processed: 5, files: [f('b', true, 5)] },
    );
    expect(merged).toMatchObject({ success: true, total_files: 3, succeeded_files: 3, total_rows_processed: 9 });
    expect(
      uniqueColumns([
        ['a', 'b'],
        ['b', 'c'],
      ]),
    ).toEqual(['a', 'b', 'c']);
  });

  it('tells the first line of an NDJSON export from a CSV header', () => {
    expect(isNdjsonLine(['{"MRN_hash":"ab"', '"Ward":"ICU"}'])).toBe(true);
    expect(isNdjsonLine([' {"a":1}'])).toBe(true);
    expect(isNdjsonLine(['MRN_hash', 'Ward'])).toBe(false);
    expect(isNdjsonLine([])).toBe(false);
  });

  it('names the decrypted columns under the names they were exported under', () => {
    expect(decryptedColumnsText(['nhs_encrypted'])).toBe(
      'Column decrypted (it keeps its exported name): nhs_encrypted',
    );
    expect(decryptedColumnsText(['nhs_encrypted', 'pc_encrypted'])).toBe(
      'Columns decrypted (they keep their exported names): nhs_encrypted, pc_encrypted',
    );
  });

  it('names the chosen columns a file held unencrypted', () => {
    expect(unchangedText(['Ward'])).toBe('Column left as it was (not encrypted in this file): Ward');
    expect(unchangedText(['Ward', 'NHS_hash'])).toBe(
      'Columns left as they were (not encrypted in this file): Ward, NHS_hash',
    );
  });

  it('names a file that was not found by its path, with what to do; other failures as given', () => {
    expect(fileFailureText({ input_file_path: '/exports/ward.csv', error: 'Input file not found' })).toBe(
      'The file was not found: /exports/ward.csv. It may have been moved, renamed or deleted since it was chosen. Put it back, or choose it again with Browse, then decrypt again.',
    );
    expect(
      fileFailureText({ input_file_path: '/exports/ward.csv', error: 'No usable decryption key for this dataset' }),
    ).toBe('No usable decryption key for this dataset');
  });

  it('shows a failed run as failed in the progress panel, whatever the last file reported', () => {
    const f = (p: string, success: boolean) => ({
      input_file_path: p,
      output_file_path: `o${p}`,
      success,
      total_rows_processed: 0,
      error: null,
      unchanged_columns: [],
    });
    expect(progressOutcome(null)).toEqual({ failed: false });
    expect(
      progressOutcome({
        success: true,
        total_files: 1,
        succeeded_files: 1,
        total_rows_processed: 3,
        files: [f('a', true)],
      }),
    ).toEqual({ failed: false });
    expect(
      progressOutcome({
        success: false,
        total_files: 1,
        succeeded_files: 0,
        total_rows_processed: 0,
        files: [f('a', false)],
      }).text,
    ).toBe('Decryption failed: 1 of 1 file could not be decrypted (see Result below)');
    expect(
      progressOutcome({ success: false, total_files: 3, succeeded_files: 2, total_rows_processed: 0, files: [] }),
    ).toEqual({
      failed: true,
      text: 'Decryption failed: 1 of 3 files could not be decrypted (see Result below)',
    });
  });
});

describe('the start button', () => {
  it.each([
    [false, 1, 1, 'Decrypt 1 Column in 1 File'],
    [false, 0, 3, 'Decrypt 0 Columns in 3 Files'],
    [true, 2, 2, 'Decrypting...'],
  ])('decrypting %s, %i columns, %i files: "%s"', (decrypting, columns, files, text) =>
    expect(decryptButtonText(decrypting, columns, files)).toBe(text),
  );
});
