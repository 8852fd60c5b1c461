import { describe, expect, it } from 'vitest';
import {
  buildImportConfig,
  connectionFailureDetail,
  detectionNote,
  estimatedRowsText,
  importBlocker,
  importButtonText,
  importDatabaseConfig,
  importOutcome,
  INITIAL_CONNECTION,
  INITIAL_OPTIONS,
  listOpensAtStart,
  previewRowsOf,
  progressPercent,
  scanSummary,
  typeCounts,
  type CsvFileInfo,
} from './importForm';

const file = (path: string, delimiter: string, confidence = 0.8): CsvFileInfo => ({
  file_name: path.split('/').pop()!,
  file_path: path,
  estimated_rows: 10,
  columns: [
    { name: 'a', type: 'integer', nullable: false, format: null, renamed_from: null, derived: null },
    { name: 'b', type: 'string', nullable: true, format: null, renamed_from: null, derived: null },
    { name: 'c', type: 'integer', nullable: false, format: null, renamed_from: null, derived: null },
  ],
  table_name: 't',
  detected_delimiter: delimiter,
  delimiter_confidence: confidence,
  error: null,
});

describe('CSV import form', () => {
  it.each([
    ['', 100],
    ['0', 100],
    ['-5', 1],
    ['20000', 20000],
    ['abc', 100],
  ])('preview rows %j sends %d', (text, n) => expect(previewRowsOf(text)).toBe(n));

  it('sends the override as the delimiter, leaves out the empty prefix and the delimiter', () => {
    const files = [file('/in/a.csv', ','), file('/in/b.tsv', '\t')];
    const config = buildImportConfig('/in', INITIAL_CONNECTION, INITIAL_OPTIONS, files, { '/in/a.csv': '\t' }, 100);
    expect(config).not.toHaveProperty('table_prefix');
    expect(config).not.toHaveProperty('delimiter');
    expect((config.csv_files as CsvFileInfo[]).map((f) => f.detected_delimiter)).toEqual(['\t', '\t']);
    expect(
      buildImportConfig('/in', INITIAL_CONNECTION, { ...INITIAL_OPTIONS, table_prefix: 'imp_' }, files, {}, 5),
    ).toMatchObject({
      table_prefix: 'imp_',
      preview_rows: 5,
      auto_detect_delimiter: true,
    });
  });

  it('sends the SSL mode always and the certificate trust only when it is on, to the test and the import alike', () => {
    expect(importDatabaseConfig(INITIAL_CONNECTION)).toMatchObject({ ssl_mode: 'prefer' });
    expect(importDatabaseConfig(INITIAL_CONNECTION)).not.toHaveProperty('trust_server_certificate');
    const trusted = { ...INITIAL_CONNECTION, ssl_mode: 'require', trust_server_certificate: true };
    expect(importDatabaseConfig(trusted)).toMatchObject({ ssl_mode: 'require', trust_server_certificate: true });
    expect(buildImportConfig('/in', trusted, INITIAL_OPTIONS, [], {}, 100).database_config).toEqual(
      importDatabaseConfig(trusted),
    );
  });

  it('shows the scanned row count as an estimate', () =>
    expect(estimatedRowsText({ estimated_rows: 4435 })).toBe(`about ${(4435).toLocaleString()} (estimated)`));

  it('needs credentials only for SQL logins', () => {
    const files = [file('/in/a.csv', ',')];
    expect(importBlocker('', files, INITIAL_CONNECTION)).toBe('Please select a folder first');
    expect(importBlocker('/in', [], INITIAL_CONNECTION)).toBe('No CSV files found. Please scan the folder first.');
    expect(importBlocker('/in', files, { ...INITIAL_CONNECTION, database: 'db' })).toBe(
      'Please provide database connection details',
    );
    expect(
      importBlocker('/in', files, { ...INITIAL_CONNECTION, database: 'db', auth_method: 'integrated' }),
    ).toBeNull();
  });

  it.each([
    ['\t', '(Detected: Tab, 80% confidence)'],
    [',', '(Detected: Comma, 80% confidence)'],
    [';', '(Detected: Semicolon, 80% confidence)'],
    ['|', '(Detected: Pipe, 80% confidence)'],
    [':', '(Detected: ":", 80% confidence)'],
  ])('names the detected delimiter %j by word', (delimiter, note) =>
    expect(detectionNote(file('/x', delimiter))).toBe(note),
  );

  it('counts types in order of appearance', () => {
    expect(typeCounts(file('/x', ',').columns)).toEqual([
      ['integer', 2],
      ['string', 1],
    ]);
  });

  it.each([
    [null, 0],
    [undefined, 0],
    [Number.NaN, 0],
    [42.25, 42.25],
    [130, 100],
  ])('progress %s fills %d', (percentage, fill) => expect(progressPercent({ percentage })).toBe(fill));

  it('leaves existing tables alone unless the user chooses to overwrite them', () => {
    expect(INITIAL_OPTIONS).toEqual({ create_tables: true, overwrite_existing: false, table_prefix: '' });
  });

  it.each([
    [
      {
        message: 'Connection failed',
        error_details:
          "SQL Server client connection failed to 127.0.0.1:1433 db='w' user='sa' method='tcp' at 2026-05-28T04:12:33.551402296+00:00: Connection refused",
      },
      'Could not connect to the database "w" on 127.0.0.1:1433 as "sa": nothing answers at that address: check that the server runs there and that the host and port are right.',
    ],
    [
      { message: 'Connection failed', error_details: 'Connection failed: connection timed out' },
      'Could not connect to the database: the server did not answer in time.',
    ],
    [{ message: 'Connection failed', error_details: null }, 'Connection failed'],
    [{ message: 'Connection failed', error_details: 'Connection failed' }, 'Connection failed'],
    [{ message: '', error_details: 'Login failed for user' }, 'Login failed for user'],
  ])('a failed connection test names its cause: %j', (answer, detail) =>
    expect(connectionFailureDetail(answer)).toBe(detail),
  );

  it('says how many scanned files cannot be read, and never calls an import with a file left out a success', () => {
    expect(scanSummary([file('/a.csv', ','), file('/b.csv', ',')])).toBe('Found 2 CSV file(s) in the selected folder');
    expect(scanSummary([file('/a.csv', ','), { ...file('/book.csv', ','), error: 'This is a workbook' }])).toBe(
      'Found 2 CSV file(s) in the selected folder; 1 cannot be read and will not be imported',
    );
    expect(
      [
        { success: true, files_processed: 2 },
        { success: false, files_processed: 2 },
        { success: false, files_processed: 0 },
      ].map((r) => [importOutcome(r).severity, importOutcome(r).title]),
    ).toEqual([
      ['success', 'Import Successful!'],
      ['warning', 'Import Incomplete'],
      ['error', 'Import Failed'],
    ]);
  });

  it('counts on its button only the files it will import, and opens a long list that holds a problem', () => {
    const six = ['a', 'b', 'c', 'd', 'e', 'f'].map((n) => file(`/in/${n}.csv`, ','));
    const oneBad = six.map((f, i) => (i === 3 ? { ...f, error: 'the file is empty' } : f));
    expect([importButtonText(six, false), importButtonText(oneBad, false), importButtonText(oneBad, true)]).toEqual([
      'Import 6 CSV File(s)',
      'Import 5 CSV File(s)',
      'Importing...',
    ]);
    expect([listOpensAtStart(six.slice(0, 5)), listOpensAtStart(six), listOpensAtStart(oneBad)]).toEqual([
      true,
      false,
      true,
    ]);
    const connection = { ...INITIAL_CONNECTION, database: 'Warehouse', username: 'sa', password: 'x' };
    expect(importBlocker('/in', oneBad, connection)).toBeNull();
    expect(importBlocker('/in', [oneBad[3]], connection)).toBe('None of the CSV files found can be imported.');
  });
});
