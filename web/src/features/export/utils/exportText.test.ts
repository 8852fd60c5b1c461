import { describe, expect, it } from 'vitest';
import type { DataSource, SqlConnection } from '../../../lib/model/records';
import type { DataSetExportSummary, SourceExportResult } from '../api/exportService';
import { resultSeverity, sourceLocation, successText } from './exportText';

const entry = (name: string, rowCount: number, over: Partial<SourceExportResult> = {}): SourceExportResult => ({
  dataSourceId: name,
  dataSourceName: name,
  filePath: `/out/${name}.csv`,
  rowCount,
  exportedColumnCount: 2,
  protectedColumnCount: 0,
  success: true,
  columns: [],
  ...over,
});
const summary = (results: SourceExportResult[], over: Partial<DataSetExportSummary> = {}): DataSetExportSummary => ({
  dataSetId: 'd',
  dataSetName: 'Theatres',
  totalDataSources: results.length,
  successfulExports: results.length,
  failedExports: 0,
  exportResults: results,
  outputDirectory: '/out',
  exportedAt: new Date(0),
  success: true,
  partial: false,
  archivePath: '/out/Theatres.tgz',
  keyRotated: false,
  ...over,
});

describe('the result of a run in which no source failed', () => {
  it.each([
    ['rows written and archived', summary([entry('North', 5)]), 'success', '✅ Export completed successfully!', null],
    [
      'no rows at all',
      summary([entry('North', 0)]),
      'warning',
      '⚠️ Export finished, but no rows were written.',
      /⚠️ North: 0 rows exported[\s\S]*filter that matches no row/,
    ],
    [
      'one source without rows',
      summary([entry('North', 5), entry('South', 0)]),
      'warning',
      '⚠️ Export completed, but some sources wrote no rows.',
      /✅ North: 5 rows exported\n⚠️ South: 0 rows exported/,
    ],
    [
      'files written, archive refused by a full disk',
      summary([entry('North', 2_000_000), entry('South', 3)], {
        archivePath: '',
        archiveError: 'Failed to write archive: No space left on device',
      }),
      'warning',
      '⚠️ Files exported, but the archive could not be made.',
      /The archive could not be made: Failed to write archive: No space left on device\nThe exported files are in \/out: North\.csv, South\.csv\nNothing can be uploaded/,
    ],
  ] as const)('%s', (_what, s, severity, first, body) => {
    const text = successText(s);
    expect(resultSeverity(s)).toBe(severity);
    expect(text.split('\n')[0]).toBe(first);
    if (body) expect(text).toMatch(body);
    if (severity === 'warning') expect(text).not.toContain('✅ Export completed successfully!');
  });
});

describe('how the dialog lists a source', () => {
  const now = new Date(0);
  const source = (type: DataSource['type'], configuration: DataSource['configuration']) =>
    ({ id: 's', name: 's', type, isActive: true, configuration, createdAt: now, updatedAt: now }) as DataSource;
  const saved: SqlConnection = {
    id: 'c1',
    name: 'Theatre warehouse',
    dbType: 'postgresql',
    host: 'db.trust.example',
    port: 5432,
    database: 'theatres',
    username: 'u',
    password: '',
    useConnectionString: false,
    connectionTimeout: 30,
    auth_method: 'sql',
    connection_method: 'tcp',
    createdAt: now,
    updatedAt: now,
  };
  it.each([
    [source('csv', { filePath: '/data/icu.csv' }), ['File: /data/icu.csv']],
    [source('excel', {}), ['File: No file selected - choose one in the source before exporting it']],
    [
      source('database', { connectionId: 'c1', schema: 'reporting', tableName: 'sessions' }),
      ['Connection: Theatre warehouse (PostgreSQL, db.trust.example / theatres)', 'Table: reporting.sessions'],
    ],
    [
      source('database', { connectionId: 'c1', useCustomQuery: true, query: 'SELECT 1' }),
      ['Connection: Theatre warehouse (PostgreSQL, db.trust.example / theatres)', 'Query: custom query'],
    ],
    [
      source('database', { dbType: 'sqlite', database: '/data/patients.sqlite', tableName: 'patients' }),
      ['Connection: SQLite, /data/patients.sqlite', 'Table: patients'],
    ],
    [
      source('database', { connectionId: 'gone', tableName: 't' }),
      ['Connection: a saved connection that no longer exists', 'Table: t'],
    ],
  ])('%#', (s, lines) => expect(sourceLocation(s, [saved])).toEqual(lines));
});
