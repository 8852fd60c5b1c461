import { afterEach, describe, expect, it } from 'vitest';
import { answerWith, installFakeShell, recordWith } from '../../../testing/fakeShell';
import type { CsvSource, DataSource } from '../../../lib/model/records';
import { buildSourcesFromFiles, readMemberColumns, relinkMember } from './memberColumns';

afterEach(() => {
  delete window.__TABULO_INTERNALS__;
});

// Files the fake preview command can read, by path; any other path fails as a missing file would.
const FILES: Record<string, { name: string; type: string }[]> = {
  '/in/feb.csv': [
    { name: 'NHS Number', type: 'string' },
    { name: 'Admission Date', type: 'date' },
    { name: 'Age', type: 'integer' },
  ],
  '/in/mar.csv': [
    { name: 'nhs_number', type: 'string' },
    { name: 'admission_dt', type: 'date' },
    { name: 'age_years', type: 'integer' },
    { name: 'Ward', type: 'string' },
  ],
};

function shell() {
  return installFakeShell({
    preview_csv_data: (args) => {
      const columns = FILES[String(args.filePath)];
      if (!columns) throw 'No such file or directory (os error 2)';
      return answerWith('preview_csv_data', { columns: columns.map((c) => recordWith('CsvColumn', c)) });
    },
  });
}

const NOW = new Date(Date.UTC(2024, 5, 1));

describe('members from picked files', () => {
  it('seeds the schema from the first readable file and keeps unreadable files as blank members', async () => {
    const calls = shell();
    const r = await buildSourcesFromFiles(
      ['/in/jan.csv', '/in/feb.csv', '/in/gone.csv'],
      { sourceType: 'csv', canonicalSchema: [] },
      ['Other'],
      () => NOW,
    );
    expect(r.sources.map((s) => s.name)).toEqual(['jan', 'feb', 'gone']);
    expect(r.sources[1].id).toMatch(/^ds_\d+_1_[a-z0-9]{7}$/);
    expect(r.sources[1].configuration).toEqual({
      filePath: '/in/feb.csv',
      delimiter: ',',
      hasHeader: true,
      encoding: 'utf-8',
      skipLines: 0,
      quoteChar: '"',
      escapeChar: '"',
      dateLocale: 'uk',
    });
    expect(r.seedSourceId).toBe(r.sources[1].id);
    expect(r.seededSchema!.map((c) => c.canonicalName)).toEqual(['NHS Number', 'Admission Date', 'Age']);
    expect(r.failures.map((f) => [f.sourceName, f.error])).toEqual([
      ['jan', 'Failed to preview CSV data: No such file or directory (os error 2)'],
      ['gone', 'Failed to preview CSV data: No such file or directory (os error 2)'],
    ]);
    expect(r.mappings[r.sources[0].id]).toEqual({
      sourceId: r.sources[0].id,
      bindings: {},
      unmappedPhysicalColumns: [],
      lastAnalyzedAt: NOW,
    });
    expect(calls.filter((c) => c.cmd === 'preview_csv_data')[1]).toEqual({
      cmd: 'preview_csv_data',
      args: {
        filePath: '/in/feb.csv',
        delimiter: ',',
        hasHeaders: true,
        previewRows: 50,
        dateLocale: 'uk',
        filter: null,
        countRows: false,
      },
    });
  });

  it('maps later files against the seed, accepting suggestions and leaving extras unmapped', async () => {
    shell();
    const r = await buildSourcesFromFiles(
      ['/in/feb.csv', '/in/mar.csv'],
      { sourceType: 'csv', canonicalSchema: [] },
      [],
      () => NOW,
    );
    const [nhs, admission, age] = r.seededSchema!;
    const mar = r.mappings[r.sources[1].id];
    expect(mar.bindings).toEqual({
      [nhs.id]: { kind: 'mapped', physicalName: 'nhs_number' },
      [admission.id]: { kind: 'mapped', physicalName: 'admission_dt' },
      [age.id]: { kind: 'missing' },
    });
    expect(mar.unmappedPhysicalColumns).toEqual(['age_years', 'Ward']);
  });

  it('re-links a member, keeping only the type overrides of columns the new file has', async () => {
    shell();
    const { seededSchema } = await buildSourcesFromFiles(
      ['/in/feb.csv'],
      { sourceType: 'csv', canonicalSchema: [] },
      [],
      () => NOW,
    );
    const source = { id: 's', name: 'S', type: 'csv', configuration: { filePath: '/in/mar.csv' } } as CsvSource;
    const m = await relinkMember(source, seededSchema!, { Age: 'decimal', Ward: 'integer' }, NOW);
    expect(m.columnTypeOverrides).toEqual({ Ward: 'integer' });
    const none = await relinkMember(source, seededSchema!, { Age: 'decimal' }, NOW);
    expect('columnTypeOverrides' in none).toBe(false);
    const gone = await relinkMember(
      { ...source, configuration: { filePath: '/in/gone.csv' } },
      seededSchema!,
      { Age: 'decimal' },
      NOW,
    );
    expect(gone).toEqual({ sourceId: 's', bindings: {}, unmappedPhysicalColumns: [], lastAnalyzedAt: NOW });
  });

  it('reads members at once and reports each failure in its own words', async () => {
    shell();
    const src = (id: string, type: string, filePath?: string) =>
      ({ id, name: id, type, configuration: { filePath } }) as DataSource;
    const read = await readMemberColumns([src('a', 'csv', '/in/feb.csv'), src('b', 'csv'), src('c', 'database', '/x')]);
    expect(read.map((m) => m.error ?? m.columns.length)).toEqual([
      3,
      'No file path configured',
      'Schema analysis is not yet supported for "database" sources',
    ]);
  });
});
