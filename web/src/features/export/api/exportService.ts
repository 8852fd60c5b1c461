// The export run of a data set: client check, data key, password key, output folder, one native
// export per group and per remaining source, the archive of what succeeded, and the summary the
// export dialog shows. One shared service object; the outside world (commands, token, client,
// folder dialog, clock, random bytes) comes in through `ExportDeps` so tests can drive it.
// Runs on the page's thread; commands are awaited one at a time.

import { isDesktopShell } from '../../../lib/desktopShell';
import { selectFolderDialog } from '../../../lib/platform/dialogs';
import { writeTextFile } from '../../../lib/platform/files';
import { holdRunningWork, type ReleaseWork, type RoadOfWork } from '../../../lib/activity/runningWork';
import { previewCsvData, previewDatabaseData, previewExcelData } from '../../preview/api/sourceCommands';
import {
  createDatasetArchive,
  generateDatasetKey,
  streamingCsvExport,
  streamingDatabaseExport,
  streamingExcelExport,
  streamingNdjsonExport,
  type DatasetArchiveConfigInput,
  type DatasetArchiveResult,
  type ExportResult,
} from './exportCommands';
import type { NdjsonFileEntryInput, RowFilterInput } from '../../../lib/native/generated';
import { logger } from '../../../lib/telemetry/logger';
import type {
  DataSet,
  DataSource,
  DataSourceGroup,
  ImportConfiguration,
  SqlConnection,
} from '../../../lib/model/records';
import { filePathOf } from '../../../lib/model/storedSources';
import { LOCAL_DETAIL, emitTelemetry, scrubError, type TelemetryLevel } from '../../../lib/telemetry/client';
import { getIdToken, getSelectedClient } from '../../../lib/session/session';
import { resolveDatabaseConfig } from '../../../lib/model/databaseConfig';
import { readMemberColumns } from '../../groups/api/memberColumns';
import { alignGroup, type MemberColumns } from '../../groups/utils/alignment';
import { buildImportConfiguration, type PreviewColumn } from '../../columns/utils/columnConfig';
import {
  buildFilterPayload,
  exportPeriodOf,
  memberCommand,
  mergeIdentifierReports,
  protectedCount,
  pseudonymises,
  sourceColumns,
  sourceCommand,
  type ColumnConfig,
  type ExportCall,
  type ExportPeriod,
  type IdentifierReport,
  type InjectedColumn,
  type RunSecrets,
} from '../utils/exportConfigs';
import { classifyExportError, messageOf } from '../../../lib/model/exportErrors';
import { exportFailureText } from '../utils/exportFailure';
import { planGroupExport, type MemberSettings } from '../utils/groupMembers';
import { planExport, type ExportPlan } from '../utils/exportPlan';
import {
  exportNameProblem,
  fileNameOf,
  generateArchivePath,
  resolveFilePath,
  uniqueOutputPath,
  type ExportFormat,
} from '../../../lib/model/exportNaming';
import { derivePasswordKey, isBlankPassword, type PasswordKey } from '../../../lib/model/passwordKey';

export interface ExportOptions {
  outputDirectory: string;
  includeHeaders: boolean;
  delimiter: string;
  encoding: string;
  exportFormat: ExportFormat;
  encryptionPassword?: string;
  datasetId?: string;
}

export interface ExportProgressUpdate {
  current: number;
  total: number;
  status: string;
  currentDataSource?: { name: string; type: string; index: number };
}

interface RenamedColumn {
  from: string;
  to: string;
  reason?: string;
}

export interface SourceExportResult {
  dataSourceId: string;
  dataSourceName: string;
  filePath: string;
  rowCount: number;
  inputRowCount?: number;
  exportedColumnCount: number;
  protectedColumnCount: number;
  success: boolean;
  error?: string;
  columns: ColumnConfig[];
  filter?: RowFilterInput;
  injectedColumns?: InjectedColumn[];
  renamedColumns?: RenamedColumn[];
  identifierReport?: IdentifierReport;
  detectedImportConfiguration?: ImportConfiguration;
  // What the native export warned of although it finished (fields it left out, and what to do);
  // a group's carry the member's name.
  warnings?: string[];
  // A group's entry: the members whose rows its file holds (or was to hold), in the group's order.
  members?: { id: string; name: string }[];
}

export interface DataSetExportSummary {
  dataSetId: string;
  dataSetName: string;
  // Counted in sources, so that they add up: a group's entry counts each of its members.
  totalDataSources: number;
  successfulExports: number;
  failedExports: number;
  exportResults: SourceExportResult[];
  outputDirectory: string;
  exportedAt: Date;
  success: boolean;
  // Some entries succeeded and some failed: the archive holds those that succeeded.
  partial: boolean;
  encryptedDataKey?: string;
  clientId?: string;
  archivePath: string;
  // Why no archive was made although files were exported (the native text, such as a full disk).
  archiveError?: string;
  keyRotated: boolean;
  keyRotationMessage?: string;
}

type ProgressCallback = (u: ExportProgressUpdate) => void;
type KeyCallback = (key: string) => void | Promise<void>;

export interface ExportDeps {
  runCommand(call: ExportCall): Promise<ExportResult>;
  generateDatasetKey(idToken: string, clientId: string | null): Promise<string>;
  createArchive(config: DatasetArchiveConfigInput): Promise<DatasetArchiveResult>;
  selectFolder(defaultPath: string): Promise<string | null>;
  // Empties a file the run wrote and must not leave with partial content.
  emptyFile(path: string): Promise<void>;
  // Holds the run as running work from its first file to its archive (closing the window asks).
  holdWork(road: RoadOfWork): Promise<ReleaseWork>;
  preview(
    source: DataSource,
    connections: SqlConnection[],
    rows: number,
  ): Promise<{ columns: PreviewColumn[]; rows: Record<string, unknown>[] }>;
  readMemberColumns(members: DataSource[]): Promise<MemberColumns[]>;
  getIdToken(): Promise<string | null>;
  getSelectedClient(): string | null;
  isDesktop(): boolean;
  now(): Date;
  randomBytes(n: number): Uint8Array;
}

function runExport(call: ExportCall): Promise<ExportResult> {
  switch (call.command) {
    case 'streaming_csv_export':
      return streamingCsvExport(call.config);
    case 'streaming_ndjson_export':
      return streamingNdjsonExport(call.config);
    case 'streaming_excel_export':
      return streamingExcelExport(call.config);
    case 'streaming_database_export':
      return streamingDatabaseExport(call.config);
  }
}

async function previewSource(source: DataSource, connections: SqlConnection[], rows: number) {
  if (source.type === 'unreadable') throw new Error(source.problem);
  if (source.type === 'database') {
    const c = source.configuration;
    const answer = await previewDatabaseData(resolveDatabaseConfig(c, connections), {
      tableName: c.useCustomQuery ? undefined : c.tableName,
      query: c.useCustomQuery ? c.query : undefined,
      previewRows: rows,
    });
    if (!answer.success || !answer.data)
      throw new Error(String(answer.error_details || 'the database preview returned no data'));
    return { columns: answer.data.columns ?? [], rows: answer.data.rows ?? [] };
  }
  const path = resolveFilePath(source.configuration.filePath, source.name);
  const answer =
    source.type === 'excel'
      ? await previewExcelData(path, {
          sheetName: source.configuration.sheetName,
          sheetIndex: source.configuration.sheetIndex,
          hasHeaders: source.configuration.hasHeader ?? true,
          startRow: source.configuration.startRow,
          startColumn: source.configuration.startColumn,
          endColumn: source.configuration.endColumn,
          rangeOrigin: source.configuration.rangeOrigin,
          previewRows: rows,
        })
      : await previewCsvData(path, {
          delimiter: source.configuration.delimiter || ',',
          hasHeaders: source.configuration.hasHeader ?? true,
          dateLocale: source.configuration.dateLocale,
          previewRows: rows,
        });
  return { columns: answer.columns ?? [], rows: answer.rows ?? [] };
}

const defaultExportDeps: ExportDeps = {
  runCommand: runExport,
  generateDatasetKey: (token, client) => generateDatasetKey(token, client),
  createArchive: createDatasetArchive,
  selectFolder: (p) => selectFolderDialog(p),
  emptyFile: async (p) => {
    await writeTextFile(p, '');
  },
  holdWork: holdRunningWork,
  preview: previewSource,
  readMemberColumns,
  getIdToken,
  getSelectedClient,
  isDesktop: isDesktopShell,
  now: () => new Date(),
  randomBytes: (n) => crypto.getRandomValues(new Uint8Array(n)),
};

const KEY_ROTATION_MESSAGE =
  'This dataset’s stored encryption key could not be unwrapped (it may belong to a different client or an older setup), so the export generated and saved a new key. The previous key has been kept, so earlier encrypted exports of this dataset can still be decrypted.';

// What a failed CSV export of a source of each kind is called.
const CSV_EXPORT_NAMES: Partial<Record<DataSource['type'], string>> = {
  csv: 'CSV',
  excel: 'Excel',
  database: 'Database',
};

const memberNames = (members: DataSource[]) => members.map((m) => ({ id: m.id, name: m.name }));

const hex = (b: Uint8Array) => Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');

interface Run {
  op: string;
  // The step of the run under way, as telemetry names a failure's place.
  stage: string;
  started: number;
  anonymiseKey: string;
  period: ExportPeriod;
  startingKey?: string;
  usedKey?: string;
  passwordKey: PasswordKey | null;
  idToken: string | null;
  clientId: string | null;
  folder: string;
  format: ExportFormat;
  includeHeaders: boolean;
  taken: Set<string>;
  onKeyPersist?: KeyCallback;
  connections: SqlConnection[];
}

function fields(f: Record<string, unknown>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(f))
    if (v !== undefined && v !== null) out[k] = typeof v === 'string' ? scrubError(v, 500) : String(v);
  return out;
}

function emit(run: Run, level: TelemetryLevel, code: string, f: Record<string, unknown>) {
  emitTelemetry(level, code, fields({ op: run.op, ...f }));
}

// The data key later commands of the run send: the one a command reported in use, else the one
// the run started with. Carrying a replaced key forward keeps every output of one run under one key.
const currentKey = (run: Run): string | undefined => run.usedKey ?? run.startingKey;

function secrets(run: Run, token: string | null): RunSecrets {
  return {
    idToken: token,
    clientId: run.clientId,
    passwordHash: run.passwordKey?.derivedKeyHex ?? null,
    anonymiseKey: run.anonymiseKey,
    encryptedDataKey: currentKey(run),
  };
}

function rememberUsedKey(run: Run, answer: ExportResult | undefined) {
  const key = answer?.encryption_key_info?.encrypted_key_base64;
  if (typeof key !== 'string' || !key || key === run.usedKey) return;
  const previous = currentKey(run);
  run.usedKey = key;
  if (key !== previous && key !== run.startingKey) {
    logger.warn('Export is using a data key that differs from the one stored on the dataset — persisting it now');
    Promise.resolve()
      .then(() => run.onKeyPersist?.(key))
      .catch((e) => logger.error('Failed to persist the in-use encryption key', e));
  }
}

// A run's operation id: eight hex digits, from the random source when it answers.
function operationId(d: ExportDeps): string {
  try {
    return hex(d.randomBytes(4));
  } catch {
    return Math.floor(Math.random() * 0xffffffff)
      .toString(16)
      .padStart(8, '0');
  }
}

function newRun(
  d: ExportDeps,
  ds: DataSet,
  options: ExportOptions,
  connections: SqlConnection[],
  onKeyPersist: KeyCallback | undefined,
): Run {
  return {
    op: operationId(d),
    stage: 'name_check',
    started: Date.now(),
    anonymiseKey: hex(d.randomBytes(32)),
    period: exportPeriodOf(ds.periodStart, ds.periodEnd),
    startingKey: ds.encryptedDataKey,
    usedKey: undefined,
    passwordKey: null,
    idToken: null,
    clientId: null,
    folder: options.outputDirectory,
    format: options.exportFormat,
    includeHeaders: options.includeHeaders,
    taken: new Set(),
    onKeyPersist,
    connections,
  };
}

// What the steps made of the run: every entry, and how many sources succeeded and failed.
interface StepsOutcome {
  results: SourceExportResult[];
  ok: number;
  failed: number;
  // The data set's sources, grouped ones included.
  total: number;
}

// The summary of a finished run, with its log line and telemetry.
function summarise(
  run: Run,
  ds: DataSet,
  exportedAt: Date,
  { results, ok, failed, total }: StepsOutcome,
  archived: { path: string; error?: string },
): DataSetExportSummary {
  const keyRotated = !!run.usedKey && run.usedKey !== run.startingKey;
  if (keyRotated) logger.warn(`Export replaced the encryption key for "${ds.name}": ${KEY_ROTATION_MESSAGE}`);
  run.stage = 'finalize';
  const summary: DataSetExportSummary = {
    dataSetId: ds.id,
    dataSetName: ds.name,
    totalDataSources: total,
    successfulExports: ok,
    failedExports: failed,
    exportResults: results,
    outputDirectory: run.folder,
    exportedAt,
    success: failed === 0 && ok > 0,
    partial: failed > 0 && ok > 0,
    encryptedDataKey: keyRotated ? run.usedKey : ds.encryptedDataKey,
    clientId: ds.clientId,
    archivePath: archived.path,
    archiveError: archived.error,
    keyRotated,
    keyRotationMessage: keyRotated ? KEY_ROTATION_MESSAGE : undefined,
  };
  logger.info(
    `Dataset export completed. Success: ${ok}, Failed: ${failed}${archived.path ? `, Archive: ${archived.path}` : ''}`,
  );
  emit(run, failed ? 'warn' : 'info', 'export_completed', {
    successful: ok,
    failed,
    rows: results.reduce((s, r) => s + r.rowCount, 0),
    archived: !!archived.path,
    key_rotated: keyRotated,
    durationMs: Date.now() - run.started,
  });
  return summary;
}

// A group's members that cannot be exported until their required columns are resolved, as the
// refusal names them; empty when none.
function blockingMembersText(report: ReturnType<typeof alignGroup>): string {
  return report.members
    .filter((m) => m.hasBlockingIssues)
    .map(
      (m) =>
        `${m.sourceName || m.sourceId} (missing required: ${m.missingRequired
          .filter((x) => !x.suggestion)
          .map((x) => x.canonicalName)
          .join(', ')})`,
    )
    .join('; ');
}

const failedEntry = (id: string, name: string, error: string, members?: DataSource[]): SourceExportResult => ({
  dataSourceId: id,
  dataSourceName: name,
  filePath: '',
  rowCount: 0,
  exportedColumnCount: 0,
  protectedColumnCount: 0,
  success: false,
  error,
  columns: [],
  ...(members ? { members: memberNames(members) } : {}),
});

// Records one step's entry in the outcome, with its telemetry; a group's entry counts each member.
function count(
  run: Run,
  outcome: StepsOutcome,
  r: SourceExportResult,
  base: Record<string, unknown>,
  t0: number,
  thrown?: unknown,
) {
  outcome.results.push(r);
  const durationMs = Date.now() - t0;
  const counted = r.members?.length ?? 1;
  if (r.success) {
    outcome.ok += counted;
    emit(run, 'info', 'export_source_completed', {
      ...base,
      rows: r.rowCount,
      columns: r.exportedColumnCount,
      pseudonymised: r.protectedColumnCount,
      durationMs,
    });
    return;
  }
  outcome.failed += counted;
  const name = thrown instanceof Error && thrown.name !== 'Error' ? thrown.name : undefined;
  // The failure's text stays in the local log; telemetry gets its reason.
  emit(run, 'error', 'export_source_failed', {
    ...base,
    reason: classifyExportError(r.error),
    durationMs,
    [LOCAL_DETAIL]: r.error,
    error_name: name,
  });
}

// Each run's state lives in its own `Run`, handed to every step, so one service may carry runs
// that overlap without one reading another's keys or folder.
export class StreamingExportService {
  constructor(private readonly deps: ExportDeps = defaultExportDeps) {}

  async exportDataSet(
    dataSet: DataSet,
    options: ExportOptions,
    onProgress: ProgressCallback,
    connections: SqlConnection[] = [],
    onKeyPersist?: KeyCallback,
  ): Promise<DataSetExportSummary> {
    const d = this.deps;
    const exportedAt = d.now();
    const ds: DataSet = { ...dataSet };
    const run = newRun(d, ds, options, connections, onKeyPersist);
    const plan = planExport(ds);
    logger.info(`Starting streaming export for dataset: ${ds.name}`);
    logger.info(`Dataset contains ${plan.sourceCount} data sources`);
    emit(run, 'info', 'export_started', {
      sources: plan.sourceCount,
      groups: ds.dataSourceGroups?.length ?? 0,
      format: options.exportFormat ?? '',
      password: !!options.encryptionPassword,
    });
    let release: ReleaseWork | null = null;
    try {
      const nameProblem = exportNameProblem(ds.name);
      if (nameProblem) throw new Error(nameProblem);
      await this.prepareKeys(run, ds, options.encryptionPassword);
      await this.chooseFolder(run, options.outputDirectory);
      // From the first file to the archive the run is one piece of work: closing the window
      // between two of its commands asks first, and says which files stay.
      release = await d.holdWork({ kind: 'export', subject: ds.name, folder: run.folder });
      const outcome = await this.runSteps(run, plan, onProgress);

      const n = plan.sourceCount;
      onProgress({ current: n, total: n + 1, status: 'Creating archive...' });
      run.stage = 'archive';
      const archived =
        outcome.ok > 0 && d.isDesktop() ? await this.archive(run, ds.name, outcome.results) : { path: '' };
      onProgress({ current: n + 1, total: n + 1, status: 'Export completed' });
      return summarise(run, ds, exportedAt, outcome, archived);
    } catch (e) {
      const reason = classifyExportError(e);
      const name = e instanceof Error && e.name !== 'Error' ? e.name : undefined;
      emit(run, reason === 'cancelled' ? 'info' : 'error', 'export_failed', {
        stage: run.stage,
        reason,
        error_name: name,
        durationMs: Date.now() - run.started,
        [LOCAL_DETAIL]: messageOf(e),
      });
      throw new Error(`Dataset export failed: ${messageOf(e)}`);
    } finally {
      await release?.();
      // The secrets of the run live only as long as the run.
      run.anonymiseKey = '';
      run.passwordKey = null;
      run.idToken = null;
    }
  }

  // The keys of the run: the user's token, the client the data set belongs to (it takes the chosen
  // one when it has none yet), the data set's data key (generated and kept on first use) and the
  // password key when a password was given. `ds` is the run's copy of the data set.
  private async prepareKeys(run: Run, ds: DataSet, password: string | undefined) {
    const d = this.deps;
    run.stage = 'auth';
    run.idToken = await d.getIdToken();
    if (run.idToken) logger.info('ID token obtained for encryption');
    else logger.warn('No ID token available, encryption will be disabled');

    run.stage = 'client_check';
    const chosen = d.getSelectedClient();
    run.clientId = chosen;
    if (ds.clientId && chosen && ds.clientId !== chosen)
      throw new Error(
        `This dataset belongs to client "${ds.clientId}" and cannot be exported under "${chosen}". Switch back to "${ds.clientId}", or create a new dataset under "${chosen}".`,
      );
    if (!ds.clientId && chosen) ds.clientId = chosen;

    run.stage = 'key_generation';
    if (!ds.encryptedDataKey && run.idToken) {
      logger.info('Dataset has no encryption key, generating new key for this dataset...');
      let key: string;
      try {
        key = await d.generateDatasetKey(run.idToken, chosen);
      } catch (e) {
        throw new Error(`Failed to generate encryption key: ${messageOf(e)}`);
      }
      ds.encryptedDataKey = key;
      try {
        await run.onKeyPersist?.(key);
      } catch (e) {
        logger.error('Failed to persist the newly generated encryption key', e);
      }
      run.startingKey = key;
      logger.info('✅ Generated and stored new encryption key for dataset');
    } else if (ds.encryptedDataKey) logger.info('Using existing dataset encryption key');

    run.stage = 'password_key';
    if (password) {
      if (isBlankPassword(password))
        throw new Error(
          'The encryption password holds only spaces, so the password lock would be meaningless. Enter a real password or leave the field empty.',
        );
      if (!ds.id)
        throw new Error(
          'A password was provided but the dataset has no id, so the password key cannot be derived. Aborting rather than exporting without the password lock.',
        );
      run.passwordKey = await derivePasswordKey(password, ds.id);
      if (!run.passwordKey)
        throw new Error(
          'A password was provided but the password key could not be derived. Aborting rather than exporting without the password lock.',
        );
      logger.info('Password-based encryption key prepared (dual-key encryption enabled)');
    } else logger.info('No encryption password provided (AWS KMS-only encryption)');
  }

  // In the desktop program the user picks the folder the files go to; no choice cancels the run.
  private async chooseFolder(run: Run, suggested: string) {
    run.stage = 'folder_select';
    if (!this.deps.isDesktop()) return;
    logger.info('Opening folder selection dialog...');
    let folder: string | null = null;
    try {
      folder = await this.deps.selectFolder(suggested);
    } catch (e) {
      logger.warn('Folder dialog failed', e);
    }
    if (!folder) throw new Error('Export cancelled: No output folder selected');
    run.folder = folder;
    logger.info(`Selected output folder: ${folder}`);
  }

  // Runs the plan's steps in order, each with its progress and telemetry; a failed step is
  // recorded and the next one runs.
  private async runSteps(run: Run, plan: ExportPlan, onProgress: ProgressCallback): Promise<StepsOutcome> {
    const outcome: StepsOutcome = { results: [], ok: 0, failed: 0, total: plan.sourceCount };
    run.stage = 'group_export';
    for (const step of plan.steps) {
      if (step.kind === 'source') run.stage = 'source_export';
      if (step.kind === 'source') logger.info(`Processing data source ${step.index}/${plan.sourceCount}: ${step.name}`);
      onProgress({
        current: 0,
        total: 1,
        status: step.kind === 'group' ? `Exporting group ${step.name}...` : `Exporting ${step.name}...`,
        currentDataSource: { name: step.name, type: step.type, index: step.index },
      });
      const base =
        step.kind === 'group'
          ? { source_index: step.index, source_type: `group:${step.type}`, members: step.members.length }
          : { source_index: step.index, source_type: step.type };
      emit(run, 'info', 'export_source_started', base);
      const t0 = Date.now();
      if (step.kind === 'group') {
        const { group, members } = step;
        try {
          count(run, outcome, await this.exportGroup(run, group, members, onProgress), base, t0);
        } catch (e) {
          count(run, outcome, failedEntry(group.id, group.name, messageOf(e), members), base, t0, e);
        }
        continue;
      }
      const r = await this.exportSource(run, step.source, onProgress);
      count(run, outcome, r, base, t0);
      if (r.success) logger.info(`Successfully exported: ${step.source.name}`);
    }
    run.stage = 'source_export';
    return outcome;
  }

  private async exportSource(run: Run, source: DataSource, onProgress: ProgressCallback): Promise<SourceExportResult> {
    const d = this.deps;
    const c = source.configuration ?? {};
    logger.info(`Starting streaming export for: ${source.name}`);
    try {
      let config = c.importConfiguration;
      let detected: ImportConfiguration | undefined;
      if (!config) {
        logger.warn(`No import configuration found for ${source.name}; detecting its columns from a preview`);
        detected = config = await this.detectedConfiguration(run, source);
        logger.info(
          `Detected ${config.totalColumns} columns for ${source.name}: ${config.pseudonymizedColumns} pseudonymised, ${config.anonymizedColumns} anonymised`,
        );
      }
      const columns = sourceColumns(config.columns);
      if (columns.length === 0) throw new Error('No columns selected for import');
      const inputPath = source.type === 'database' ? undefined : resolveFilePath(filePathOf(source), source.name);
      const outputPath = uniqueOutputPath(source.name, run.folder, run.format, run.taken);
      logger.info(`Output file: ${outputPath}`);
      onProgress({ current: 0, total: 100, status: 'Getting file info...' });
      logger.info(`Export format: ${run.format ?? 'ndjson'}`);
      const encryption = pseudonymises(config.columns);
      const token = encryption ? await this.tokenForPseudonymising() : null;
      const filter = buildFilterPayload(c.filter, run.period);
      const call = sourceCommand({
        source,
        columns,
        encryption,
        token,
        outputPath,
        inputPath,
        databaseConfig:
          source.type === 'database' ? resolveDatabaseConfig(source.configuration, run.connections) : undefined,
        format: run.format,
        includeHeaders: run.includeHeaders,
        filter,
        secrets: secrets(run, token),
      });
      const answer = await d.runCommand(call);
      rememberUsedKey(run, answer);
      if (!answer.success) {
        const what = (run.format === 'csv' ? CSV_EXPORT_NAMES[source.type] : undefined) ?? 'NDJSON';
        throw new Error(
          exportFailureText({
            message: answer.message,
            error: answer.error || `${what} export failed`,
            inputPath,
            outputPath,
          }),
        );
      }
      const rows = Number(answer.total_rows_processed ?? 0);
      return {
        dataSourceId: source.id,
        dataSourceName: source.name,
        filePath: outputPath,
        rowCount: rows,
        inputRowCount: typeof answer.input_rows_processed === 'number' ? answer.input_rows_processed : rows,
        exportedColumnCount: columns.length,
        protectedColumnCount: protectedCount(config.columns),
        filter,
        renamedColumns: answer.renamed_columns ?? [],
        identifierReport: answer.identifier_report ?? undefined,
        ...(answer.warning ? { warnings: [answer.warning] } : {}),
        columns,
        success: true,
        detectedImportConfiguration: detected,
      };
    } catch (e) {
      logger.debug(`Streaming export failed for ${source.name}:`, e);
      return failedEntry(source.id, source.name, messageOf(e));
    }
  }

  // The token a source's pseudonymising export sends, fetched afresh.
  private async tokenForPseudonymising(): Promise<string | null> {
    logger.info('Pseudonymization requested - fetching ID token for encryption');
    const token = await this.deps.getIdToken();
    if (token) logger.info('ID token obtained for encryption');
    else logger.warn('Could not get ID token - encryption will use dev key fallback if enabled');
    return token;
  }

  // The column configuration a source without stored settings is exported with, from a preview.
  private async detectedConfiguration(run: Run, source: DataSource): Promise<ImportConfiguration> {
    try {
      const p = await this.deps.preview(source, run.connections, 50);
      return buildImportConfiguration(p.columns, p.rows);
    } catch (e) {
      throw new Error(`Could not read the columns of "${source.name}" to configure it for export: ${messageOf(e)}`);
    }
  }

  // A member's column configuration as its own export would use it: the stored one, else the one
  // its own export would detect from a preview.
  private async ownColumns(run: Run, member: DataSource) {
    const stored = member.configuration?.importConfiguration;
    if (stored) return stored.columns;
    return (await this.detectedConfiguration(run, member)).columns;
  }

  private async exportGroup(
    run: Run,
    group: DataSourceGroup,
    members: DataSource[],
    onProgress: ProgressCallback,
  ): Promise<SourceExportResult> {
    const read = await this.deps.readMemberColumns(members);
    const blocking = blockingMembersText(alignGroup(group.canonicalSchema, read, group.memberMappings));
    if (blocking)
      throw new Error(
        `Group "${group.name}" has unresolved required-column issues — resolve them in the group's Differences tab before exporting. Affected: ` +
          blocking,
      );
    const settings: MemberSettings[] = [];
    for (const member of members)
      settings.push({
        member,
        columns: await this.ownColumns(run, member),
        fileColumns: read.find((m) => m.sourceId === member.id)?.columns.map((c) => c.name) ?? [],
      });
    const plan = planGroupExport(group, settings, run.period);
    const outputPath = uniqueOutputPath(group.name, run.folder, run.format, run.taken);
    const written = await this.writeMembers(run, group, plan, outputPath, onProgress);
    logger.info(`Group "${group.name}" exported ${written.rows} rows from ${members.length} members → ${outputPath}`);
    return {
      dataSourceId: group.id,
      dataSourceName: group.name,
      filePath: outputPath,
      rowCount: written.rows,
      inputRowCount: written.inputRows,
      exportedColumnCount: plan.columns.length,
      protectedColumnCount: plan.columns.filter((c) => c.shouldPseudonymize || c.shouldAnonymize).length,
      success: true,
      columns: sourceColumns(plan.columns.map((c) => ({ ...c, name: c.canonicalName, originalType: c.targetType }))),
      // Every member's filter adds the same period columns; the first one's describes them.
      filter: plan.members[0]?.filter,
      injectedColumns: plan.sourceColumnName !== undefined ? [{ name: plan.sourceColumnName, value: '' }] : undefined,
      renamedColumns: written.renamed.length ? written.renamed : undefined,
      identifierReport: written.identifierReport,
      ...(written.warnings.length ? { warnings: written.warnings } : {}),
      members: memberNames(members),
    };
  }

  // Writes a group's members one after another into its one file; a member that fails empties
  // the file (the earlier members' rows would pass for the whole group) and fails the group.
  private async writeMembers(
    run: Run,
    group: DataSourceGroup,
    plan: ReturnType<typeof planGroupExport>,
    outputPath: string,
    onProgress: ProgressCallback,
  ) {
    const d = this.deps;
    const encryption = plan.columns.some((c) => c.shouldPseudonymize);
    const renamed: RenamedColumn[] = [];
    const warnings: string[] = [];
    const out = { rows: 0, inputRows: 0, renamed, warnings };
    let identifierReport: IdentifierReport | undefined;
    let wrote = false;
    try {
      for (const [index, member] of plan.members.entries()) {
        const inputPath = resolveFilePath(filePathOf(member.member), member.member.name);
        const call = memberCommand({
          plan: member,
          index,
          inputPath,
          outputPath,
          format: run.format,
          includeHeaders: run.includeHeaders,
          encryption,
          secrets: secrets(run, run.idToken),
        });
        const answer = await d.runCommand(call);
        rememberUsedKey(run, answer);
        wrote ||= index === 0 && !!answer.success;
        out.renamed.push(...(answer.renamed_columns ?? []));
        identifierReport = mergeIdentifierReports(identifierReport, answer.identifier_report);
        if (!answer.success)
          throw new Error(
            exportFailureText({
              message: answer.message,
              error: answer.error || `Group export failed for member ${member.member.name}`,
              inputPath,
              outputPath,
            }),
          );
        if (answer.warning) out.warnings.push(`${member.member.name}: ${answer.warning}`);
        const n = Number(answer.total_rows_processed ?? 0);
        out.rows += n;
        out.inputRows += typeof answer.input_rows_processed === 'number' ? answer.input_rows_processed : n;
        const total = plan.members.length;
        onProgress({
          current: index + 1,
          total,
          status: `Exporting group "${group.name}" (${index + 1}/${total})`,
        });
      }
    } catch (e) {
      if (wrote)
        await d.emptyFile(outputPath).catch((x) => logger.warn(`Failed to empty the group file ${outputPath}`, x));
      throw e;
    }
    return { ...out, identifierReport };
  }

  // The archive's path, or an empty path and why none was made.
  private async archive(
    run: Run,
    name: string,
    results: SourceExportResult[],
  ): Promise<{ path: string; error?: string }> {
    logger.info('Creating dataset archive...');
    const entries = results
      .filter((x) => x.success && x.filePath)
      .map((x) => {
        const e: NdjsonFileEntryInput = {
          file_path: x.filePath,
          entry_name: fileNameOf(x.filePath) || `${x.dataSourceName}.ndjson`,
          source_name: x.dataSourceName,
          columns: x.columns ?? [],
        };
        if (x.filter) e.filter = x.filter;
        if (x.injectedColumns) e.injected_columns = x.injectedColumns;
        if (x.identifierReport) e.identifier_report = x.identifierReport;
        return e;
      });
    const path = generateArchivePath(run.folder, name, this.deps.now());
    try {
      const answer = await this.deps.createArchive({ dataset_name: name, ndjson_files: entries, archive_path: path });
      if (answer.success) {
        logger.info(`Archive created successfully: ${answer.archive_path}`);
        return { path: String(answer.archive_path) };
      }
      logger.warn(`Archive creation failed: ${answer.error}`);
      return { path: '', error: String(answer.error || 'the archive command gave no reason') };
    } catch (e) {
      logger.error('Failed to create dataset archive:', e);
      return { path: '', error: messageOf(e) };
    }
  }
}

export const streamingExportService = new StreamingExportService();
