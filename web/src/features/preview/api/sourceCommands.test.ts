import { afterEach, describe, expect, it } from 'vitest';
import { installFakeShell } from '../../../testing/fakeShell';
import type { DatabaseConfigInput } from '../../../lib/native/generated';
import {
  cancelDatabasePreview,
  countCsvRows,
  getExcelSheets,
  previewCsvData,
  previewDatabaseData,
  validateCsvFile,
} from './sourceCommands';

const db: DatabaseConfigInput = {
  db_type: 'sqlite',
  host: '',
  port: 0,
  database: 'a.db',
  username: '',
  password: '',
  use_connection_string: false,
};
const sent = (calls: { cmd: string; args: unknown }[]) => calls.filter((c) => c.cmd !== 'telemetry_emit');

afterEach(() => {
  delete window.__TABULO_INTERNALS__;
});

describe('the arguments the preview commands send', () => {
  it.each([
    [
      'a CSV preview without filter or row count',
      () => previewCsvData('a.csv', { delimiter: ';', hasHeaders: true, previewRows: 50 }),
      'preview_csv_data',
      { filePath: 'a.csv', delimiter: ';', hasHeaders: true, previewRows: 50, filter: null, countRows: false },
    ],
    [
      'a database preview asked for no rows',
      () => previewDatabaseData(db, { tableName: 't', previewRows: 0 }),
      'preview_database_data',
      { config: db, tableName: 't', previewRows: 100, filter: null },
    ],
    [
      'a database preview under the id the page stops it by',
      () => previewDatabaseData(db, { query: 'SELECT 1', previewRows: 5, previewId: 'p1' }),
      'preview_database_data',
      { config: db, query: 'SELECT 1', previewRows: 5, filter: null, previewId: 'p1' },
    ],
    ['stopping that preview', () => cancelDatabasePreview('p1'), 'cancel_database_preview', { previewId: 'p1' }],
    [
      'a CSV count under the count id the page chose',
      () => countCsvRows('n1', 'a.csv', { delimiter: ',', hasHeaders: false }),
      'count_csv_rows',
      { countId: 'n1', filePath: 'a.csv', delimiter: ',', hasHeaders: false, filter: null },
    ],
  ])('%s', async (_name, run, cmd, args) => {
    const calls = installFakeShell();
    await run();
    expect(sent(calls)).toEqual([{ cmd, args }]);
  });
});

describe('a failed source command', () => {
  it.each([
    [
      'puts its prefix before a text',
      () => validateCsvFile('a.csv', ','),
      'no such file',
      'Failed to validate CSV file: no such file',
    ],
    [
      'puts its prefix before an error object',
      () => getExcelSheets('a.xlsx'),
      new Error('boom'),
      'Failed to get Excel sheets: Error: boom',
    ],
  ])('%s', async (_name, run, thrown, message) => {
    installFakeShell();
    window.__TABULO_INTERNALS__!.invoke = async (cmd: string) => {
      if (cmd === 'telemetry_emit') return null;
      throw thrown;
    };
    await expect(run()).rejects.toThrow(new Error(message));
  });
});
