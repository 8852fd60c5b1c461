import { describe, expect, it, vi } from 'vitest';
import { patience } from '../../../testing/waits';
import type { DataSet, DataSource } from '../../../lib/model/records';
import { classifyExportError } from '../../../lib/model/exportErrors';
import type { DatasetArchiveResult, ExportResult } from './exportCommands';
import { StreamingExportService, type ExportDeps, type ExportOptions } from './exportService';
import { resultSeverity, successText } from '../utils/exportText';

// Native answers with every key present, as the program writes them.
const result = (over: Partial<ExportResult>): ExportResult => ({
  renamed_columns: [],
  success: false,
  message: '',
  total_rows_processed: 0,
  input_rows_processed: 0,
  output_file_path: '',
  error: null,
  encryption_key_info: null,
  identifier_report: null,
  warning: null,
  ...over,
});
const archive = (over: Partial<DatasetArchiveResult>): DatasetArchiveResult => ({
  success: false,
  archive_path: '',
  error: null,
  files_included: 0,
  ...over,
});

const col = (name: string, pseudo = false) => ({
  name,
  originalType: 'string',
  targetType: 'string' as const,
  shouldImport: true,
  shouldPseudonymize: pseudo,
  shouldAnonymize: false,
});
const conf = (...columns: ReturnType<typeof col>[]) => ({
  columns,
  totalColumns: columns.length,
  importedColumns: columns.length,
  pseudonymizedColumns: 0,
  anonymizedColumns: 0,
});
const src = (id: string, name: string, filePath = `/data/${id}.csv`): DataSource => ({
  id,
  name,
  type: 'csv',
  isActive: true,
  createdAt: new Date(),
  updatedAt: new Date(),
  configuration: { filePath, delimiter: '', importConfiguration: conf(col('NHS Number', true), col('Ward')) },
});
const dataSet = (over: Partial<DataSet> = {}): DataSet => ({
  id: 'ds_1',
  name: 'ICU & HDU',
  periodStart: new Date(2024, 3, 1),
  periodEnd: new Date(2025, 2, 31),
  financialYear: 2024,
  spansMultipleYears: false,
  dataSources: [src('a', 'Ward A'), src('b', 'Ward-A')],
  createdAt: new Date(),
  updatedAt: new Date(),
  ...over,
});
const options = (over: Partial<ExportOptions> = {}): ExportOptions => ({
  outputDirectory: '',
  includeHeaders: true,
  delimiter: ',',
  encoding: 'utf-8',
  exportFormat: 'csv',
  ...over,
});

function fakeDeps(over: Partial<ExportDeps> = {}) {
  const calls: string[] = [];
  const commands: { command: string; config: Record<string, unknown> }[] = [];
  const deps: ExportDeps = {
    runCommand: vi.fn(async ({ command, config }) => {
      calls.push(command);
      commands.push({ command, config });
      return result({ success: true, total_rows_processed: 3 });
    }),
    generateDatasetKey: vi.fn(async () => {
      calls.push('generate_dataset_key');
      return 'KEY-NEW';
    }),
    createArchive: vi.fn(async (c) => {
      calls.push('create_dataset_archive');
      return archive({ success: true, archive_path: c.archive_path });
    }),
    selectFolder: vi.fn(async () => {
      calls.push('folder');
      return '/out';
    }),
    emptyFile: vi.fn(async () => {
      calls.push('empty');
    }),
    holdWork: vi.fn(async () => {
      calls.push('hold');
      return async () => {
        calls.push('release');
      };
    }),
    preview: vi.fn(async () => ({ columns: [], rows: [] })),
    readMemberColumns: vi.fn(async () => []),
    getIdToken: vi.fn(async () => {
      calls.push('token');
      return 'tok';
    }),
    getSelectedClient: () => 'Acme',
    isDesktop: () => true,
    now: () => new Date(Date.UTC(2025, 0, 2, 3, 4, 5)),
    randomBytes: (n) => new Uint8Array(n).fill(7),
    ...over,
  };
  return { deps, calls, commands };
}

// Deriving the password key (600,000 rounds of PBKDF2) takes a while on a busy machine.
describe('the export run', { timeout: patience(60_000) }, () => {
  it('runs its stages in order: token, key, folder, sources, archive, held as running work from the folder to the archive', async () => {
    const { deps, calls, commands } = fakeDeps();
    const persisted: string[] = [];
    const s = await new StreamingExportService(deps).exportDataSet(
      dataSet(),
      options({ encryptionPassword: 'pw' }),
      () => {},
      [],
      (k) => {
        persisted.push(k);
      },
    );
    expect(calls).toEqual([
      'token',
      'generate_dataset_key',
      'folder',
      'hold',
      'token',
      'streaming_csv_export',
      'token',
      'streaming_csv_export',
      'create_dataset_archive',
      'release',
    ]);
    expect(deps.holdWork).toHaveBeenCalledWith({ kind: 'export', subject: 'ICU & HDU', folder: '/out' });
    expect(persisted).toEqual(['KEY-NEW']);
    expect(s).toMatchObject({
      success: true,
      partial: false,
      successfulExports: 2,
      clientId: 'Acme',
      archivePath: '/out/ICU_HDU_2025-01-02_03-04-05.tgz',
    });
    // Names that sanitise alike stay apart.
    expect(commands.map((c) => c.config.output_file_path)).toEqual(['/out/Ward_A.csv', '/out/Ward_A_2.csv']);
    const first = commands[0].config;
    expect(first).toMatchObject({
      delimiter: ',',
      include_headers: true,
      encryption_enabled: true,
      id_token: 'tok',
      client_id: 'Acme',
      encrypted_data_key: 'KEY-NEW',
      date_locale: 'uk',
    });
    expect(first.password_hash).toMatch(/^[0-9a-f]{64}$/);
    expect(first.anonymise_key).toBe('07'.repeat(32));
  });

  it('refuses a data set name the archive cannot carry before anything runs', async () => {
    const { deps, calls } = fakeDeps();
    await expect(
      new StreamingExportService(deps).exportDataSet(dataSet({ name: 'ICU 2025/26' }), options(), () => {}, []),
    ).rejects.toThrow('Dataset export failed: Data set "ICU 2025/26" cannot be exported under this name.');
    expect(calls).toEqual([]);
  });

  it('carries a key a command reports into later commands and reports the rotation', async () => {
    const seen: unknown[] = [];
    const { deps } = fakeDeps({
      runCommand: async ({ config }) => {
        seen.push(config.encrypted_data_key);
        return result({
          success: true,
          total_rows_processed: 1,
          encryption_key_info: {
            encrypted_key_base64: 'KEY-REPLACED',
            key_id: 'k',
            encryption_enabled: true,
            provider: 'kms',
          },
        });
      },
    });
    const persisted: string[] = [];
    const s = await new StreamingExportService(deps).exportDataSet(
      dataSet({ encryptedDataKey: 'KEY-OLD' }),
      options(),
      () => {},
      [],
      (k) => {
        persisted.push(k);
      },
    );
    expect(seen).toEqual(['KEY-OLD', 'KEY-REPLACED']);
    await Promise.resolve();
    expect(persisted).toEqual(['KEY-REPLACED']);
    expect(s).toMatchObject({ keyRotated: true, encryptedDataKey: 'KEY-REPLACED' });
  });

  it('keeps two overlapping runs of one service apart: each writes into its own folder under its own key', async () => {
    const seen: { folder: string; key: unknown }[] = [];
    let letFirstOn!: () => void;
    const firstFolder = new Promise<string>((resolve) => (letFirstOn = () => resolve('/out-a')));
    let folders = 0;
    const { deps } = fakeDeps({
      selectFolder: async () => (folders++ === 0 ? firstFolder : '/out-b'),
      runCommand: async ({ config }) => {
        seen.push({ folder: String(config.output_file_path).slice(0, 6), key: config.encrypted_data_key });
        return result({ success: true, total_rows_processed: 1 });
      },
    });
    const service = new StreamingExportService(deps);
    const first = service.exportDataSet(dataSet({ encryptedDataKey: 'KEY-A' }), options(), () => {});
    await vi.waitFor(() => expect(folders).toBe(1));
    const second = await service.exportDataSet(
      dataSet({ id: 'ds_2', name: 'Theatres', encryptedDataKey: 'KEY-B' }),
      options(),
      () => {},
    );
    letFirstOn();
    const one = await first;
    expect(one.outputDirectory).toBe('/out-a');
    expect(one.archivePath.startsWith('/out-a/')).toBe(true);
    expect(second.outputDirectory).toBe('/out-b');
    const keys = (folder: string) => seen.filter((c) => c.folder === folder).map((c) => c.key);
    expect(keys('/out-a')).toEqual(['KEY-A', 'KEY-A']);
    expect(keys('/out-b')).toEqual(['KEY-B', 'KEY-B']);
  });

  it('reports a partial success and archives only what succeeded', async () => {
    const { deps } = fakeDeps({
      runCommand: async ({ config }) =>
        'input_file_path' in config && config.input_file_path.includes('/b.csv')
          ? result({ error: 'Failed to read file' })
          : result({ success: true, total_rows_processed: 2 }),
    });
    const s = await new StreamingExportService(deps).exportDataSet(dataSet(), options(), () => {});
    expect(s).toMatchObject({ success: false, partial: true, successfulExports: 1, failedExports: 1 });
    expect(s.exportResults[1]).toMatchObject({ success: false, error: 'Failed to read file', filePath: '' });
    const archived = (deps.createArchive as ReturnType<typeof vi.fn>).mock.calls[0][0] as {
      ndjson_files: { entry_name: string }[];
    };
    expect(archived.ndjson_files.map((f) => f.entry_name)).toEqual(['Ward_A.csv']);
  });

  it.each([
    [
      'a data set of another client',
      { dataSet: { clientId: 'Other' } },
      'belongs to client "Other"',
      'client_mismatch',
    ],
    ['a password of spaces', { options: { encryptionPassword: '   ' } }, 'holds only spaces', 'password_key'],
    [
      'no output folder',
      { deps: { selectFolder: async () => null } },
      'Export cancelled: No output folder selected',
      'cancelled',
    ],
    [
      'a failing key service',
      {
        deps: {
          generateDatasetKey: async () => {
            throw new Error('KMS error (503)');
          },
        },
      },
      'Failed to generate encryption key: KMS error (503)',
      'kms',
    ],
  ])(
    'aborts before any export for %s',
    async (
      _n,
      c: { dataSet?: Partial<DataSet>; options?: Partial<ExportOptions>; deps?: Partial<ExportDeps> },
      text,
      reason,
    ) => {
      const { deps, calls } = fakeDeps(c.deps);
      const run = new StreamingExportService(deps).exportDataSet(dataSet(c.dataSet), options(c.options), () => {});
      await expect(run).rejects.toThrow(`Dataset export failed: `);
      const error = await run.catch((e: Error) => e.message);
      expect(error).toContain(text);
      expect(calls.filter((x) => x.startsWith('streaming'))).toEqual([]);
      expect(classifyExportError(error)).toBe(reason);
    },
  );

  it('exports a CSV group member by member into one file and empties it when a member fails', async () => {
    const members = [src('a', 'Feb'), src('b', 'Mar'), src('c', 'Apr')];
    const group = {
      id: 'g1',
      name: 'ICU',
      sourceType: 'csv',
      memberSourceIds: ['a', 'b', 'c'],
      createdAt: new Date(),
      updatedAt: new Date(),
      canonicalSchema: [
        { id: 'c1', canonicalName: 'nhs', aliases: [], required: false, ...col('nhs', true) },
        { id: 'c2', canonicalName: 'site', aliases: [], required: false, ...col('site') },
      ],
      memberMappings: {
        b: {
          sourceId: 'b',
          bindings: {
            c1: { kind: 'mapped' as const, physicalName: 'NHS Number' },
            c2: { kind: 'constant' as const, value: 'North' },
          },
          unmappedPhysicalColumns: [],
        },
      },
      sourceColumn: { enabled: true, columnName: '__source', labels: { a: 'February' } },
    };
    const { deps, commands, calls } = fakeDeps({
      runCommand: async ({ command, config }) => {
        commands.push({ command, config });
        return commands.length === 3 ? result({ error: '' }) : result({ success: true, total_rows_processed: 2 });
      },
    });
    const s = await new StreamingExportService(deps).exportDataSet(
      dataSet({ dataSources: members, dataSourceGroups: [group] }),
      options(),
      () => {},
    );
    expect(commands.map((c) => [c.config.append, c.config.include_headers])).toEqual([
      [false, true],
      [true, false],
      [true, false],
    ]);
    // The constant keeps the column's place: the export fills `site (constant)`, which the file lacks, with it.
    expect(commands[1].config.columns).toEqual([
      expect.objectContaining({ name: 'NHS Number', output_name: 'nhs' }),
      expect.objectContaining({ name: 'site (constant)', output_name: 'site' }),
    ]);
    expect(commands[1].config.injected_columns).toEqual([
      { name: 'site', value: 'North' },
      { name: '__source', value: 'Mar' },
    ]);
    expect(commands[0].config.injected_columns).toEqual([{ name: '__source', value: 'February' }]);
    expect(s.exportResults).toEqual([
      expect.objectContaining({ dataSourceName: 'ICU', success: false, error: 'Group export failed for member Apr' }),
    ]);
    // Counted in sources, so that the counts add up: the failed group fails its three members.
    expect(s).toMatchObject({ totalDataSources: 3, successfulExports: 0, failedExports: 3 });
    expect(calls).toContain('empty');
    expect(deps.createArchive).not.toHaveBeenCalled();
  });
});

// The fields a CSV export left out (records wider than every record the preview read) are named
// next to the entry's success line, for a source and for a group's member.
it('shows what a finished export warned of next to its success line', { timeout: patience(60_000) }, async () => {
  const left =
    "3 fields in 2 records were not exported: they lie past the file's first 2 columns, in Column3 to Column4.";
  const group = {
    id: 'g1',
    name: 'ICU',
    sourceType: 'csv',
    memberSourceIds: ['c', 'd'],
    createdAt: new Date(),
    updatedAt: new Date(),
    canonicalSchema: [{ id: 'c1', canonicalName: 'Ward', aliases: [], required: false, ...col('Ward') }],
    memberMappings: {},
    sourceColumn: { enabled: false, columnName: '', labels: {} },
  };
  const { deps } = fakeDeps({
    runCommand: async ({ config }) => {
      const path = 'input_file_path' in config ? config.input_file_path : '';
      const wide = path.includes('/b.csv') || path.includes('/d.csv');
      return result({ success: true, total_rows_processed: 3, input_rows_processed: 3, warning: wide ? left : null });
    },
  });
  const s = await new StreamingExportService(deps).exportDataSet(
    dataSet({
      dataSources: [src('a', 'North'), src('b', 'South'), src('c', 'Feb'), src('d', 'Mar')],
      dataSourceGroups: [group],
    }),
    options(),
    () => {},
  );
  expect(s.success).toBe(true);
  const text = successText(s);
  expect(text.split('\n')[0]).toBe('⚠️ Export completed, but some fields were not exported.');
  expect(text).toContain(`✅ ICU: 6 rows exported\n   ⚠️ Mar: ${left}\n`);
  expect(text).toContain(`✅ North: 3 rows exported\n✅ South: 3 rows exported\n   ⚠️ ${left}`);
  expect(resultSeverity(s)).toBe('warning');
});

describe('a group export keeps each member’s own protections', () => {
  const canonical = (id: string, name: string) => ({
    id,
    canonicalName: name,
    aliases: [],
    required: false,
    ...col(name),
  });
  const group = (memberIds: string[]) => ({
    id: 'g1',
    name: 'ICU',
    sourceType: 'csv',
    memberSourceIds: memberIds,
    createdAt: new Date(),
    updatedAt: new Date(),
    canonicalSchema: [canonical('c1', 'nhs'), canonical('c2', 'ward')],
    memberMappings: {},
    sourceColumn: { enabled: false, columnName: '__source', labels: {} },
  });

  it('protects what a member without column settings would protect in its own export', async () => {
    const bare: DataSource = { ...src('a', 'Feb'), type: 'csv', configuration: { filePath: '/data/a.csv' } };
    const { deps, commands } = fakeDeps({
      preview: vi.fn(async () => ({
        columns: [
          { name: 'nhs', type: 'string' },
          { name: 'ward', type: 'string' },
        ],
        rows: [
          { nhs: '9434765919', ward: 'ICU' },
          { nhs: '9434765870', ward: 'HDU' },
        ],
      })),
    });
    const s = await new StreamingExportService(deps).exportDataSet(
      dataSet({ dataSources: [bare], dataSourceGroups: [group(['a'])] }),
      options(),
      () => {},
    );
    expect(commands[0].config.columns).toEqual([
      expect.objectContaining({ name: 'nhs', should_pseudonymize: true, anon_pattern: 'nhs_number' }),
      expect.objectContaining({ name: 'ward', should_pseudonymize: false, should_anonymize: false }),
    ]);
    expect(commands[0].config.encryption_enabled).toBe(true);
    expect(s.exportResults[0]).toMatchObject({ protectedColumnCount: 1, success: true });
  });

  it('refuses members that protect one column in two ways before writing anything', async () => {
    const a = {
      ...src('a', 'Feb'),
      configuration: {
        filePath: '/data/a.csv',
        importConfiguration: { ...conf(), columns: [{ ...col('nhs', true), anonPattern: 'nhs_number' as const }] },
      },
    };
    const b = {
      ...src('b', 'Mar'),
      configuration: {
        filePath: '/data/b.csv',
        importConfiguration: { ...conf(), columns: [{ ...col('nhs', true), anonPattern: 'token' as const }] },
      },
    };
    const { deps, calls } = fakeDeps();
    const s = await new StreamingExportService(deps).exportDataSet(
      dataSet({ dataSources: [a, b], dataSourceGroups: [group(['a', 'b'])] }),
      options(),
      () => {},
    );
    expect(s.exportResults[0]).toMatchObject({
      success: false,
      error: expect.stringContaining(
        'column "nhs" is protected in different ways (Feb: pseudonymised, NHS number; Mar: pseudonymised, Token (irreversible ID))',
      ),
    });
    expect(calls.filter((x) => x.startsWith('streaming'))).toEqual([]);
  });
});

describe('the archive step', () => {
  it('keeps the exported files and the cause when the archive cannot be made, and the run stays a success', async () => {
    const { deps } = fakeDeps({
      createArchive: vi.fn(async () => archive({ error: 'Failed to write archive: No space left on device' })),
    });
    const s = await new StreamingExportService(deps).exportDataSet(dataSet(), options(), () => {});
    expect(s).toMatchObject({
      success: true,
      archivePath: '',
      archiveError: 'Failed to write archive: No space left on device',
    });
    expect(s.exportResults.map((r) => r.filePath)).toEqual(['/out/Ward_A.csv', '/out/Ward_A_2.csv']);
  });

  it('names a failed archive command as the cause too', async () => {
    const { deps } = fakeDeps({
      createArchive: vi.fn(async () => {
        throw new Error('Failed to create dataset archive: disk gone');
      }),
    });
    const s = await new StreamingExportService(deps).exportDataSet(dataSet(), options(), () => {});
    expect(s).toMatchObject({ archivePath: '', archiveError: 'Failed to create dataset archive: disk gone' });
  });
});

describe('classifyExportError', () => {
  it.each([
    ['', 'unknown'],
    ['Request failed with status 401', 'auth'],
    ['operation timed out', 'timeout'],
    ['Could not resolve host (dns)', 'connection'],
    ['backend answered (502)', 'server_error'],
    ['Archive too large', 'archive'],
    ['Login failed for user', 'database'],
    ['No such file: not found', 'file'],
    ['invalid delimiter', 'parse'],
    ['Unsupported data source type: json', 'unsupported_type'],
    ['something odd', 'other'],
  ])('%s → %s', (text, reason) => expect(classifyExportError(text)).toBe(reason));
});
