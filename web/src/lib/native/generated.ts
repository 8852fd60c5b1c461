// The native commands' arguments and answers and the events' payloads, written by the build
// from the program's own record declarations (the bridge_types tool). Do not edit: the build
// writes this file again whenever a declaration changes.

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

export type AnonExtractRangeInput = {
  start: number;
  length?: number | null;
};

export type AnonExtractStrip = {
  side: 'prefix' | 'suffix';
  patternType: 'literal' | 'mask';
  pattern: string;
};

export type AnonExtractTailInput = {
  skip: number;
  length?: number | null;
};

export type AnonOptionsInput = {
  dateGranularity?: string | null;
  postcodeLevel?: string | null;
  keep?: number | null;
  extract?: ({ mode: 'range' } & AnonExtractRangeInput) | ({ mode: 'tail' } & AnonExtractTailInput) | ({ mode: 'strip' } & AnonExtractStrip) | (({ mode: 'range' } & AnonExtractRangeInput) | ({ mode: 'tail' } & AnonExtractTailInput) | ({ mode: 'strip' } & AnonExtractStrip))[] | null;
  nullPlaceholders?: string[] | null;
  applyPatternPlaceholders?: boolean | null;
};

export type ApiConfig = {
  uploadEndpoint: string;
  kmsEndpoint: string | null;
};

export type ApiConfigInput = {
  uploadEndpoint: string;
  kmsEndpoint?: string | null;
};

export type AppConfig = {
  aws: AwsConfig;
  auth: AuthConfig;
  financialYear: FinancialYearConfig;
  api: ApiConfig | null;
};

export type AppConfigInput = {
  aws: AwsConfigInput;
  auth: AuthConfig;
  financialYear: FinancialYearConfig;
  api?: ApiConfigInput | null;
};

export type AuthConfig = {
  loginWith: LoginWithConfig;
};

export type AwsConfig = {
  region: string;
  cognito: CognitoConfig;
  kms: KmsConfig;
  s3: S3Config | null;
};

export type AwsConfigInput = {
  region: string;
  cognito: CognitoConfig;
  kms: KmsConfig;
  s3?: S3Config | null;
};

export type CheckStep = {
  ok: boolean;
  detail: string;
  ms: number;
};

export type CloseQuestion = {
  number: number;
  kind: string;
  title: string;
  intro: string;
  lines: string[];
  ask: string;
  keep: string;
  stop: string;
  open: boolean;
};

export type CognitoConfig = {
  userPoolId: string;
  userPoolClientId: string;
};

export type ColumnConfigInput = {
  name: string;
  should_import: boolean;
  should_pseudonymize: boolean;
  should_anonymize?: boolean;
  anon_pattern?: 'token' | 'date' | 'postcode' | 'generic' | 'nhs_number' | 'patient_id' | null;
  anon_options?: AnonOptionsInput | null;
  column_type?: 'string' | 'integer' | 'decimal' | 'boolean' | 'date' | 'datetime' | 'time' | 'uuid' | 'email' | 'phone' | 'url';
  nullable?: boolean;
  output_name?: string | null;
};

export type ColumnInfo = {
  name: string;
  type: string;
  nullable: boolean;
};

export type CompiledIdentifierPlaceholders = {
  nhs_number: CompiledPlaceholders;
  patient_id: CompiledPlaceholders;
};

export type CompiledPlaceholders = {
  values: string[];
  rule: boolean;
};

export type ConnectionTestReport = {
  appVersion: string;
  timestamp: string;
  tlsBackend: string;
  proxy: ProxyReport;
  endpoints: EndpointCheck[];
  ok: boolean;
  verdict: string;
  remedy: string | null;
};

export type ConnectionTestResult = {
  success: boolean;
  message: string;
  error_details: string | null;
  connection_time_ms: number;
};

export type CsvColumn = {
  name: string;
  type: string;
  nullable: boolean;
  format: string | null;
  renamed_from: string | null;
  derived: string | null;
};

export type CsvColumnInput = {
  name: string;
  type: string;
  nullable: boolean;
  format?: string | null;
  renamed_from?: string | null;
  derived?: string | null;
};

export type CsvFileInfo = {
  file_name: string;
  file_path: string;
  estimated_rows: number;
  columns: CsvColumn[];
  table_name: string;
  detected_delimiter: string;
  delimiter_confidence: number | null;
  error: string | null;
};

export type CsvFileInfoInput = {
  file_name: string;
  file_path: string;
  estimated_rows: number;
  columns: CsvColumnInput[];
  table_name: string;
  detected_delimiter: string;
  delimiter_confidence: number;
  error?: string | null;
};

export type CsvImportConfigInput = {
  folder_path: string;
  database_config: DatabaseConfigInput;
  create_tables: boolean;
  overwrite_existing: boolean;
  table_prefix?: string | null;
  delimiter?: string | null;
  auto_detect_delimiter: boolean;
  csv_files?: CsvFileInfoInput[] | null;
  preview_rows?: number | null;
};

export type CsvImportProgress = {
  current_file: string;
  files_processed: number;
  total_files: number;
  rows_loaded: number;
  rows_converted: number;
  rows_imported: number;
  total_rows: number;
  status: string;
  percentage: number | null;
};

export type CsvImportResult = {
  success: boolean;
  message: string;
  files_processed: number;
  total_rows_imported: number;
  tables_created: string[];
  errors: string[];
};

export type CsvPreviewResult = {
  columns: CsvColumn[];
  rows: JsonValue[];
  total_rows: number;
  file_size: number;
  encoding: string;
  total_rows_is_estimate: boolean;
  columns_left_out: number | null;
};

export type DatabaseConfigInput = {
  db_type: string;
  host: string;
  port: number;
  database: string;
  username: string;
  password: string;
  connection_string?: string | null;
  use_connection_string: boolean;
  schema?: string | null;
  ssl_mode?: string | null;
  connection_timeout?: number | null;
  auth_method?: string | null;
  connection_method?: string | null;
  named_pipe_path?: string | null;
  trust_server_certificate?: boolean | null;
};

export type DatabasePreviewResult = {
  success: boolean;
  data: QueryResult | null;
  error_details: string | null;
};

export type DatabaseStreamingExportConfigInput = {
  database_config: DatabaseConfigInput;
  table_name?: string | null;
  query?: string | null;
  output_file_path: string;
  delimiter: string;
  columns: ColumnConfigInput[];
  include_headers: boolean;
  encryption_enabled?: boolean | null;
  id_token?: string | null;
  client_id?: string | null;
  password_hash?: string | null;
  encrypted_data_key?: string | null;
  export_format?: string | null;
  anonymise_key?: string | null;
  filter?: RowFilterInput | null;
  date_locale?: string | null;
};

export type DatasetArchiveConfigInput = {
  dataset_name: string;
  ndjson_files: NdjsonFileEntryInput[];
  archive_path: string;
};

export type DatasetArchiveResult = {
  success: boolean;
  archive_path: string;
  error: string | null;
  files_included: number;
};

export type DatasetFolder = {
  name: string;
  financial_year: number;
};

export type DecryptBatchResult = {
  success: boolean;
  total_files: number;
  succeeded_files: number;
  total_rows_processed: number;
  files: DecryptFileResult[];
};

export type DecryptCsvBatchConfigInput = {
  files: DecryptFilePair[];
  delimiter: string;
  has_headers: boolean;
  columns_to_decrypt: string[];
  id_token?: string | null;
  client_id?: string | null;
  password_hash?: string | null;
  encrypted_data_key: string;
  encrypted_data_key_history?: string[];
};

export type DecryptCsvConfigInput = {
  input_file_path: string;
  output_file_path: string;
  delimiter: string;
  has_headers: boolean;
  columns_to_decrypt: string[];
  id_token?: string | null;
  client_id?: string | null;
  password_hash?: string | null;
  encrypted_data_key: string;
  encrypted_data_key_history?: string[];
};

export type DecryptFilePair = {
  input_file_path: string;
  output_file_path: string;
};

export type DecryptFileResult = {
  input_file_path: string;
  output_file_path: string;
  success: boolean;
  total_rows_processed: number;
  error: string | null;
  unchanged_columns: string[];
};

export type DecryptProgress = {
  current_row: number;
  total_rows: number;
  status: string;
  percentage: number | null;
  current_file: number;
  total_files: number;
};

export type DecryptResult = {
  success: boolean;
  message: string;
  total_rows_processed: number;
  output_file_path: string;
  error: string | null;
};

export type DiagnosticBundleResult = {
  path: string;
  bytes: number;
  files: string[];
};

export type DirectoryEntry = {
  name: string;
  path: string;
  modified_ms: number | null;
  size_bytes: number;
};

export type EncryptionKeyInfo = {
  encrypted_key_base64: string;
  key_id: string;
  encryption_enabled: boolean;
  provider: string;
};

export type EndpointCheck = {
  name: string;
  url: string;
  host: string;
  dns: CheckStep;
  tcp: CheckStep;
  https: CheckStep;
  certificateUntrusted: boolean;
};

export type ExcelStreamingExportConfigInput = {
  input_file_path: string;
  output_file_path: string;
  sheet_name?: string | null;
  sheet_index?: number | null;
  has_headers: boolean;
  start_row?: number | null;
  start_column?: string | null;
  end_column?: string | null;
  range_origin?: 'a1' | 'usedRange';
  delimiter: string;
  columns: ColumnConfigInput[];
  include_headers: boolean;
  encryption_enabled?: boolean | null;
  id_token?: string | null;
  client_id?: string | null;
  password_hash?: string | null;
  encrypted_data_key?: string | null;
  export_format?: string | null;
  anonymise_key?: string | null;
  filter?: RowFilterInput | null;
  date_locale?: string | null;
  end_row?: number | null;
};

export type ExportProgress = {
  current_row: number;
  total_rows: number;
  status: string;
  percentage: number | null;
};

export type ExportResult = {
  renamed_columns: RenamedColumn[];
  success: boolean;
  message: string;
  total_rows_processed: number;
  input_rows_processed: number;
  output_file_path: string;
  error: string | null;
  encryption_key_info: EncryptionKeyInfo | null;
  identifier_report: IdentifierReport | null;
  warning: string | null;
};

export type FileFilter = {
  name: string;
  extensions: string[];
};

export type FileValidationResult = {
  is_valid: boolean;
  error: string | null;
  detected_delimiter: string | null;
  detected_encoding: string | null;
  estimated_rows: number | null;
  has_header: boolean | null;
};

export type FilterConditionInput = {
  column: string;
  operator: 'eq' | 'neq' | 'contains' | 'notContains' | 'gt' | 'gte' | 'lt' | 'lte' | 'in' | 'notIn' | 'isNull' | 'isNotNull';
  value?: string | null;
  values?: string[] | null;
};

export type FilterGroupInput = {
  logic: 'and' | 'or';
  conditions?: FilterConditionInput[];
  groups?: FilterGroupInput[];
};

export type FinancialYearConfig = {
  startMonth: number;
  startDay: number;
};

export type IdentifierColumnCounts = {
  column: string;
  pattern: string;
  valid: number;
  invalid: number;
  placeholder: number;
  blank: number;
};

export type IdentifierPlaceholderSettings = {
  nhs_number: PatternPlaceholders;
  patient_id: PatternPlaceholders;
};

export type IdentifierPlaceholderSettingsInput = {
  nhs_number?: PatternPlaceholdersInput;
  patient_id?: PatternPlaceholdersInput;
};

export type IdentifierReport = {
  counts: IdentifierColumnCounts[];
  placeholders: CompiledIdentifierPlaceholders;
};

export type InjectedColumn = {
  name: string;
  value: string;
};

export type InstallKind = {
  managed: boolean;
  install_dir: string;
  reason: string;
};

export type KmsConfig = {
  keyPurpose: string;
};

export type LastUpdateResult = {
  status: string;
  attempted_version: string | null;
  current_version: string | null;
};

export type LoginWithConfig = {
  username: boolean;
  email: boolean;
  phone: boolean;
};

export type NativeNotice = {
  kind: string;
  message: string;
  pausedUploads: string[];
  endedUploads: string[];
};

export type NdjsonExportConfigInput = {
  input_file_path: string;
  output_file_path: string;
  delimiter: string;
  has_headers: boolean;
  columns: ColumnConfigInput[];
  encryption_enabled?: boolean | null;
  id_token?: string | null;
  client_id?: string | null;
  password_hash?: string | null;
  encrypted_data_key?: string | null;
  date_locale?: string | null;
  append?: boolean;
  injected_columns?: InjectedColumn[] | null;
  anonymise_key?: string | null;
  filter?: RowFilterInput | null;
};

export type NdjsonFileEntryInput = {
  file_path: string;
  entry_name: string;
  source_name: string;
  columns: ColumnConfigInput[];
  filter?: RowFilterInput | null;
  injected_columns?: InjectedColumn[] | null;
  identifier_report?: IdentifierReport | null;
};

export type PatternPlaceholders = {
  values: string[];
  repeatedCharacterRule: boolean;
};

export type PatternPlaceholdersInput = {
  values?: string[];
  repeatedCharacterRule?: boolean;
};

export type PeriodFilterInput = {
  mode: 'none' | 'single' | 'range';
  dateColumn?: string | null;
  allowNull?: boolean;
  startColumn?: string | null;
  endColumn?: string | null;
  includeWip?: boolean;
  emitCoverageColumns?: boolean;
  coverageStartName?: string | null;
  coverageEndName?: string | null;
  expandDaily?: boolean;
  clampDailyToPeriod?: boolean;
  dayIndexName?: string | null;
  dayStartName?: string | null;
  dayEndName?: string | null;
  periodStart?: string | null;
  periodEnd?: string | null;
};

export type PlaceholderSettingsResult = {
  settings: IdentifierPlaceholderSettings;
  defaults: IdentifierPlaceholderSettings;
  settingsPath: string | null;
  error: string | null;
};

export type PreflightCheck = {
  id: string;
  name: string;
  passed: boolean;
  detail: string;
  it_action: string | null;
};

export type PreflightReport = {
  ok: boolean;
  checks: PreflightCheck[];
};

export type ProxyReport = {
  configuredProxy: string | null;
  envProxy: string | null;
  settingsPath: string | null;
  caBundle: string | null;
  detectedProxy: string | null;
  autoConfigUnresolved: string | null;
};

export type ProxySettingsView = {
  proxyUrl: string | null;
  noProxy: string | null;
  settingsPath: string | null;
  detectedProxy: string | null;
  detectedSource: string;
  envProxy: string | null;
};

export type QueryResult = {
  columns: ColumnInfo[];
  rows: JsonValue[];
  total_rows: number;
  query_used: string;
};

export type RefusedUpdate = {
  version: string;
  reason: string;
  retry_later: boolean;
};

export type RenamedColumn = {
  from: string;
  to: string;
  reason: string;
};

export type RowCountResult = {
  count: number | null;
  cancelled: boolean;
};

export type RowFilterInput = {
  enabled?: boolean;
  root?: FilterGroupInput | null;
  period?: PeriodFilterInput | null;
};

export type RunningWorkHoldInput = {
  work_id: string;
  kind: string;
  subject: string;
  folder?: string;
};

export type S3Config = {
  bucketName: string;
};

export type StreamingExportConfigInput = {
  input_file_path: string;
  output_file_path: string;
  delimiter: string;
  has_headers: boolean;
  columns: ColumnConfigInput[];
  include_headers: boolean;
  encryption_enabled?: boolean | null;
  id_token?: string | null;
  client_id?: string | null;
  password_hash?: string | null;
  encrypted_data_key?: string | null;
  append?: boolean;
  injected_columns?: InjectedColumn[] | null;
  anonymise_key?: string | null;
  filter?: RowFilterInput | null;
  date_locale?: string | null;
};

export type TableInfo = {
  name: string;
  schema: string | null;
  table_type: string;
  row_count: number | null;
};

export type TableListResult = {
  success: boolean;
  tables: TableInfo[];
  error_details: string | null;
};

export type TelemetryStatus = {
  enhanced: boolean;
  expiresAt: string | null;
  lastShipOk: string | null;
  consecutiveFailures: number;
  lastFailure: string | null;
  droppedEvents: number;
  queuedEvents: number;
};

export type UpdateProgress = {
  status: string;
  version: string;
  received_bytes: number;
  total_bytes: number;
};

export type UploadProgress = {
  upload_id: string;
  total_bytes: number;
  uploaded_bytes: number;
  current_part: number;
  total_parts: number;
  status: string;
  percentage: number | null;
  speed_bytes_per_sec: number;
  eta_seconds: number;
};

export type UploadResult = {
  success: boolean;
  upload_id: string;
  location: string;
  total_bytes: number;
  error: string | null;
  paused_state: string | null;
};

export interface CommandArgs {
  load_config: Record<string, never>;
  save_config: {
    config: AppConfigInput;
  };
  get_config_path: Record<string, never>;
  open_config_file: Record<string, never>;
  open_config_folder: Record<string, never>;
  open_in_file_manager: {
    path: string;
  };
  open_file_dialog: Record<string, never>;
  open_excel_file_dialog: Record<string, never>;
  select_folder_dialog: {
    defaultPath?: string | null;
  };
  save_file_dialog: {
    defaultPath?: string | null;
    filters?: FileFilter[] | null;
  };
  append_text_file: {
    filePath: string;
    content: string;
  };
  write_text_file: {
    filePath: string;
    content: string;
  };
  write_binary_file: {
    filePath: string;
    dataBase64: string;
  };
  read_text_file: {
    filePath: string;
  };
  list_directory: {
    dirPath: string;
    extension?: string | null;
  };
  debug_file_access: {
    filePath: string;
  };
  debug_delimiter_detection: {
    filePath: string;
  };
  telemetry_emit: {
    level: string;
    code: string;
    fields?: Record<string, string> | null;
  };
  telemetry_configure: {
    endpoint: string;
    hmacKey?: string | null;
    enabled: boolean;
  };
  telemetry_set_token: {
    idToken?: string | null;
    clientId?: string | null;
  };
  telemetry_log_path: Record<string, never>;
  telemetry_get_diagnostics: Record<string, never>;
  telemetry_set_enhanced_logging: {
    hours?: number | null;
  };
  telemetry_export_bundle: {
    destPath: string;
  };
  get_proxy_settings: Record<string, never>;
  set_proxy_settings: {
    proxyUrl?: string | null;
    noProxy?: string | null;
  };
  test_connection: Record<string, never>;
  validate_csv_file: {
    filePath: string;
    delimiter?: string | null;
  };
  preview_csv_data: {
    filePath: string;
    delimiter?: string | null;
    hasHeaders?: boolean | null;
    previewRows?: number | null;
    dateLocale?: string | null;
    filter?: RowFilterInput | null;
    countRows?: boolean | null;
  };
  count_csv_rows: {
    countId: string;
    filePath: string;
    delimiter?: string | null;
    hasHeaders?: boolean | null;
    dateLocale?: string | null;
    filter?: RowFilterInput | null;
  };
  get_excel_sheets: {
    filePath: string;
  };
  validate_excel_file: {
    filePath: string;
  };
  preview_excel_data: {
    filePath: string;
    sheetName?: string | null;
    sheetIndex?: number | null;
    hasHeaders?: boolean | null;
    startRow?: number | null;
    endRow?: number | null;
    startColumn?: string | null;
    endColumn?: string | null;
    previewRows?: number | null;
    filter?: RowFilterInput | null;
    rangeOrigin?: 'a1' | 'usedRange' | null;
  };
  test_database_connection: {
    config: DatabaseConfigInput;
  };
  load_database_tables: {
    config: DatabaseConfigInput;
    previewId?: string | null;
  };
  preview_database_data: {
    config: DatabaseConfigInput;
    tableName?: string | null;
    query?: string | null;
    previewRows?: number | null;
    filter?: RowFilterInput | null;
    previewId?: string | null;
  };
  cancel_database_preview: {
    previewId: string;
  };
  estimate_database_rows: {
    config: DatabaseConfigInput;
    tableName: string;
  };
  count_database_rows: {
    countId: string;
    config: DatabaseConfigInput;
    tableName?: string | null;
    query?: string | null;
    filter?: RowFilterInput | null;
  };
  cancel_row_count: {
    countId: string;
  };
  export_field_names: {
    columns: ColumnConfigInput[];
  };
  get_identifier_placeholder_settings: Record<string, never>;
  set_identifier_placeholder_settings: {
    settings: IdentifierPlaceholderSettingsInput;
  };
  test_kms_encryption: Record<string, never>;
  generate_dataset_key: {
    idToken: string;
    clientId?: string | null;
  };
  decrypt_csv: {
    config: DecryptCsvConfigInput;
  };
  decrypt_csv_batch: {
    config: DecryptCsvBatchConfigInput;
  };
  streaming_csv_export: {
    config: StreamingExportConfigInput;
  };
  streaming_ndjson_export: {
    config: NdjsonExportConfigInput;
  };
  streaming_excel_export: {
    config: ExcelStreamingExportConfigInput;
  };
  streaming_database_export: {
    config: DatabaseStreamingExportConfigInput;
  };
  create_dataset_archive: {
    config: DatasetArchiveConfigInput;
  };
  upload_to_s3_via_backend_api: {
    apiUrl: string;
    authToken: string;
    archivePath: string;
    clientId: string;
    datasetName: string;
    datasetFolder?: DatasetFolder | null;
  };
  resume_backend_api_upload_cmd: {
    uploadStateJson: string;
    authToken: string;
  };
  pause_s3_upload: {
    uploadId: string;
  };
  scan_csv_folder: {
    folderPath: string;
    delimiter?: string | null;
    autoDetectDelimiter?: boolean | null;
    previewRows?: number | null;
  };
  import_csv_to_sqlserver: {
    config: CsvImportConfigInput;
  };
  streamlined_csv_import: {
    config: CsvImportConfigInput;
  };
  get_install_kind: Record<string, never>;
  check_for_update: Record<string, never>;
  check_update_preflight: Record<string, never>;
  download_and_install_update: Record<string, never>;
  get_last_update_result: Record<string, never>;
  get_refused_update: Record<string, never>;
  take_pending_notices: Record<string, never>;
  hold_running_work: {
    hold: RunningWorkHoldInput;
  };
  release_running_work: {
    workId: string;
  };
  answer_close_question: {
    number: number;
    close: boolean;
  };
}

export interface CommandAnswer {
  load_config: AppConfig;
  save_config: null;
  get_config_path: string;
  open_config_file: null;
  open_config_folder: null;
  open_in_file_manager: null;
  open_file_dialog: string | null;
  open_excel_file_dialog: string | null;
  select_folder_dialog: string | null;
  save_file_dialog: string | null;
  append_text_file: null;
  write_text_file: null;
  write_binary_file: null;
  read_text_file: string;
  list_directory: DirectoryEntry[];
  debug_file_access: string;
  debug_delimiter_detection: string;
  telemetry_emit: null;
  telemetry_configure: null;
  telemetry_set_token: null;
  telemetry_log_path: string | null;
  telemetry_get_diagnostics: TelemetryStatus;
  telemetry_set_enhanced_logging: TelemetryStatus;
  telemetry_export_bundle: DiagnosticBundleResult;
  get_proxy_settings: ProxySettingsView;
  set_proxy_settings: null;
  test_connection: ConnectionTestReport;
  validate_csv_file: FileValidationResult;
  preview_csv_data: CsvPreviewResult;
  count_csv_rows: RowCountResult;
  get_excel_sheets: string[];
  validate_excel_file: FileValidationResult;
  preview_excel_data: CsvPreviewResult;
  test_database_connection: ConnectionTestResult;
  load_database_tables: TableListResult;
  preview_database_data: DatabasePreviewResult;
  cancel_database_preview: null;
  estimate_database_rows: number | null;
  count_database_rows: RowCountResult;
  cancel_row_count: null;
  export_field_names: string[][];
  get_identifier_placeholder_settings: PlaceholderSettingsResult;
  set_identifier_placeholder_settings: IdentifierPlaceholderSettings;
  test_kms_encryption: string;
  generate_dataset_key: string;
  decrypt_csv: DecryptResult;
  decrypt_csv_batch: DecryptBatchResult;
  streaming_csv_export: ExportResult;
  streaming_ndjson_export: ExportResult;
  streaming_excel_export: ExportResult;
  streaming_database_export: ExportResult;
  create_dataset_archive: DatasetArchiveResult;
  upload_to_s3_via_backend_api: UploadResult;
  resume_backend_api_upload_cmd: UploadResult;
  pause_s3_upload: null;
  scan_csv_folder: CsvFileInfo[];
  import_csv_to_sqlserver: CsvImportResult;
  streamlined_csv_import: CsvImportResult;
  get_install_kind: InstallKind;
  check_for_update: string | null;
  check_update_preflight: PreflightReport;
  download_and_install_update: null;
  get_last_update_result: LastUpdateResult;
  get_refused_update: RefusedUpdate | null;
  take_pending_notices: NativeNotice[];
  hold_running_work: null;
  release_running_work: null;
  answer_close_question: null;
}

export interface EventPayload {
  'export-progress': ExportProgress;
  'decrypt-progress': DecryptProgress;
  'csv-import-progress': CsvImportProgress;
  'upload-progress': UploadProgress;
  'update-progress': UpdateProgress;
  'close-question': CloseQuestion;
}

export type CommandName = keyof CommandArgs;
export type EventName = keyof EventPayload;

// The run-time shapes of the answers and payloads above, which the page checks what crosses the
// bridge against: a text, a flag, a whole number, a number, any JSON value, null, a record of
// texts, one of the names, null or the shape, a list, a record by name (its keys, no others),
// or a record by name chosen by its tag key.
export type Shape =
  | 'string' | 'boolean' | 'integer' | 'number' | 'json' | 'null' | 'texts'
  | { oneOf: readonly string[] } | { nullable: Shape } | { list: Shape } | { record: string }
  | { tagged: string; kinds: { readonly [kind: string]: string } };

export const recordShapes: { readonly [name: string]: { readonly [key: string]: Shape } } = {
  ApiConfig: { uploadEndpoint: 'string', kmsEndpoint: { nullable: 'string' } },
  AppConfig: { aws: { record: 'AwsConfig' }, auth: { record: 'AuthConfig' }, financialYear: { record: 'FinancialYearConfig' }, api: { nullable: { record: 'ApiConfig' } } },
  AuthConfig: { loginWith: { record: 'LoginWithConfig' } },
  AwsConfig: { region: 'string', cognito: { record: 'CognitoConfig' }, kms: { record: 'KmsConfig' }, s3: { nullable: { record: 'S3Config' } } },
  CheckStep: { ok: 'boolean', detail: 'string', ms: 'integer' },
  CloseQuestion: { number: 'integer', kind: 'string', title: 'string', intro: 'string', lines: { list: 'string' }, ask: 'string', keep: 'string', stop: 'string', open: 'boolean' },
  CognitoConfig: { userPoolId: 'string', userPoolClientId: 'string' },
  ColumnInfo: { name: 'string', type: 'string', nullable: 'boolean' },
  CompiledIdentifierPlaceholders: { nhs_number: { record: 'CompiledPlaceholders' }, patient_id: { record: 'CompiledPlaceholders' } },
  CompiledPlaceholders: { values: { list: 'string' }, rule: 'boolean' },
  ConnectionTestReport: { appVersion: 'string', timestamp: 'string', tlsBackend: 'string', proxy: { record: 'ProxyReport' }, endpoints: { list: { record: 'EndpointCheck' } }, ok: 'boolean', verdict: 'string', remedy: { nullable: 'string' } },
  ConnectionTestResult: { success: 'boolean', message: 'string', error_details: { nullable: 'string' }, connection_time_ms: 'integer' },
  CsvColumn: { name: 'string', type: 'string', nullable: 'boolean', format: { nullable: 'string' }, renamed_from: { nullable: 'string' }, derived: { nullable: 'string' } },
  CsvFileInfo: { file_name: 'string', file_path: 'string', estimated_rows: 'integer', columns: { list: { record: 'CsvColumn' } }, table_name: 'string', detected_delimiter: 'string', delimiter_confidence: { nullable: 'number' }, error: { nullable: 'string' } },
  CsvImportProgress: { current_file: 'string', files_processed: 'integer', total_files: 'integer', rows_loaded: 'integer', rows_converted: 'integer', rows_imported: 'integer', total_rows: 'integer', status: 'string', percentage: { nullable: 'number' } },
  CsvImportResult: { success: 'boolean', message: 'string', files_processed: 'integer', total_rows_imported: 'integer', tables_created: { list: 'string' }, errors: { list: 'string' } },
  CsvPreviewResult: { columns: { list: { record: 'CsvColumn' } }, rows: { list: 'json' }, total_rows: 'integer', file_size: 'integer', encoding: 'string', total_rows_is_estimate: 'boolean', columns_left_out: { nullable: 'integer' } },
  DatabasePreviewResult: { success: 'boolean', data: { nullable: { record: 'QueryResult' } }, error_details: { nullable: 'string' } },
  DatasetArchiveResult: { success: 'boolean', archive_path: 'string', error: { nullable: 'string' }, files_included: 'integer' },
  DecryptBatchResult: { success: 'boolean', total_files: 'integer', succeeded_files: 'integer', total_rows_processed: 'integer', files: { list: { record: 'DecryptFileResult' } } },
  DecryptFileResult: { input_file_path: 'string', output_file_path: 'string', success: 'boolean', total_rows_processed: 'integer', error: { nullable: 'string' }, unchanged_columns: { list: 'string' } },
  DecryptProgress: { current_row: 'integer', total_rows: 'integer', status: 'string', percentage: { nullable: 'number' }, current_file: 'integer', total_files: 'integer' },
  DecryptResult: { success: 'boolean', message: 'string', total_rows_processed: 'integer', output_file_path: 'string', error: { nullable: 'string' } },
  DiagnosticBundleResult: { path: 'string', bytes: 'integer', files: { list: 'string' } },
  DirectoryEntry: { name: 'string', path: 'string', modified_ms: { nullable: 'integer' }, size_bytes: 'integer' },
  EncryptionKeyInfo: { encrypted_key_base64: 'string', key_id: 'string', encryption_enabled: 'boolean', provider: 'string' },
  EndpointCheck: { name: 'string', url: 'string', host: 'string', dns: { record: 'CheckStep' }, tcp: { record: 'CheckStep' }, https: { record: 'CheckStep' }, certificateUntrusted: 'boolean' },
  ExportProgress: { current_row: 'integer', total_rows: 'integer', status: 'string', percentage: { nullable: 'number' } },
  ExportResult: { renamed_columns: { list: { record: 'RenamedColumn' } }, success: 'boolean', message: 'string', total_rows_processed: 'integer', input_rows_processed: 'integer', output_file_path: 'string', error: { nullable: 'string' }, encryption_key_info: { nullable: { record: 'EncryptionKeyInfo' } }, identifier_report: { nullable: { record: 'IdentifierReport' } }, warning: { nullable: 'string' } },
  FileValidationResult: { is_valid: 'boolean', error: { nullable: 'string' }, detected_delimiter: { nullable: 'string' }, detected_encoding: { nullable: 'string' }, estimated_rows: { nullable: 'integer' }, has_header: { nullable: 'boolean' } },
  FinancialYearConfig: { startMonth: 'integer', startDay: 'integer' },
  IdentifierColumnCounts: { column: 'string', pattern: 'string', valid: 'integer', invalid: 'integer', placeholder: 'integer', blank: 'integer' },
  IdentifierPlaceholderSettings: { nhs_number: { record: 'PatternPlaceholders' }, patient_id: { record: 'PatternPlaceholders' } },
  IdentifierReport: { counts: { list: { record: 'IdentifierColumnCounts' } }, placeholders: { record: 'CompiledIdentifierPlaceholders' } },
  InstallKind: { managed: 'boolean', install_dir: 'string', reason: 'string' },
  KmsConfig: { keyPurpose: 'string' },
  LastUpdateResult: { status: 'string', attempted_version: { nullable: 'string' }, current_version: { nullable: 'string' } },
  LoginWithConfig: { username: 'boolean', email: 'boolean', phone: 'boolean' },
  NativeNotice: { kind: 'string', message: 'string', pausedUploads: { list: 'string' }, endedUploads: { list: 'string' } },
  PatternPlaceholders: { values: { list: 'string' }, repeatedCharacterRule: 'boolean' },
  PlaceholderSettingsResult: { settings: { record: 'IdentifierPlaceholderSettings' }, defaults: { record: 'IdentifierPlaceholderSettings' }, settingsPath: { nullable: 'string' }, error: { nullable: 'string' } },
  PreflightCheck: { id: 'string', name: 'string', passed: 'boolean', detail: 'string', it_action: { nullable: 'string' } },
  PreflightReport: { ok: 'boolean', checks: { list: { record: 'PreflightCheck' } } },
  ProxyReport: { configuredProxy: { nullable: 'string' }, envProxy: { nullable: 'string' }, settingsPath: { nullable: 'string' }, caBundle: { nullable: 'string' }, detectedProxy: { nullable: 'string' }, autoConfigUnresolved: { nullable: 'string' } },
  ProxySettingsView: { proxyUrl: { nullable: 'string' }, noProxy: { nullable: 'string' }, settingsPath: { nullable: 'string' }, detectedProxy: { nullable: 'string' }, detectedSource: 'string', envProxy: { nullable: 'string' } },
  QueryResult: { columns: { list: { record: 'ColumnInfo' } }, rows: { list: 'json' }, total_rows: 'integer', query_used: 'string' },
  RefusedUpdate: { version: 'string', reason: 'string', retry_later: 'boolean' },
  RenamedColumn: { from: 'string', to: 'string', reason: 'string' },
  RowCountResult: { count: { nullable: 'integer' }, cancelled: 'boolean' },
  S3Config: { bucketName: 'string' },
  TableInfo: { name: 'string', schema: { nullable: 'string' }, table_type: 'string', row_count: { nullable: 'integer' } },
  TableListResult: { success: 'boolean', tables: { list: { record: 'TableInfo' } }, error_details: { nullable: 'string' } },
  TelemetryStatus: { enhanced: 'boolean', expiresAt: { nullable: 'string' }, lastShipOk: { nullable: 'string' }, consecutiveFailures: 'integer', lastFailure: { nullable: 'string' }, droppedEvents: 'integer', queuedEvents: 'integer' },
  UpdateProgress: { status: 'string', version: 'string', received_bytes: 'integer', total_bytes: 'integer' },
  UploadProgress: { upload_id: 'string', total_bytes: 'integer', uploaded_bytes: 'integer', current_part: 'integer', total_parts: 'integer', status: 'string', percentage: { nullable: 'number' }, speed_bytes_per_sec: 'integer', eta_seconds: 'integer' },
  UploadResult: { success: 'boolean', upload_id: 'string', location: 'string', total_bytes: 'integer', error: { nullable: 'string' }, paused_state: { nullable: 'string' } },
};

export const answerShapes: { readonly [N in CommandName]: Shape } = {
  load_config: { record: 'AppConfig' },
  save_config: 'null',
  get_config_path: 'string',
  open_config_file: 'null',
  open_config_folder: 'null',
  open_in_file_manager: 'null',
  open_file_dialog: { nullable: 'string' },
  open_excel_file_dialog: { nullable: 'string' },
  select_folder_dialog: { nullable: 'string' },
  save_file_dialog: { nullable: 'string' },
  append_text_file: 'null',
  write_text_file: 'null',
  write_binary_file: 'null',
  read_text_file: 'string',
  list_directory: { list: { record: 'DirectoryEntry' } },
  debug_file_access: 'string',
  debug_delimiter_detection: 'string',
  telemetry_emit: 'null',
  telemetry_configure: 'null',
  telemetry_set_token: 'null',
  telemetry_log_path: { nullable: 'string' },
  telemetry_get_diagnostics: { record: 'TelemetryStatus' },
  telemetry_set_enhanced_logging: { record: 'TelemetryStatus' },
  telemetry_export_bundle: { record: 'DiagnosticBundleResult' },
  get_proxy_settings: { record: 'ProxySettingsView' },
  set_proxy_settings: 'null',
  test_connection: { record: 'ConnectionTestReport' },
  validate_csv_file: { record: 'FileValidationResult' },
  preview_csv_data: { record: 'CsvPreviewResult' },
  count_csv_rows: { record: 'RowCountResult' },
  get_excel_sheets: { list: 'string' },
  validate_excel_file: { record: 'FileValidationResult' },
  preview_excel_data: { record: 'CsvPreviewResult' },
  test_database_connection: { record: 'ConnectionTestResult' },
  load_database_tables: { record: 'TableListResult' },
  preview_database_data: { record: 'DatabasePreviewResult' },
  cancel_database_preview: 'null',
  estimate_database_rows: { nullable: 'integer' },
  count_database_rows: { record: 'RowCountResult' },
  cancel_row_count: 'null',
  export_field_names: { list: { list: 'string' } },
  get_identifier_placeholder_settings: { record: 'PlaceholderSettingsResult' },
  set_identifier_placeholder_settings: { record: 'IdentifierPlaceholderSettings' },
  test_kms_encryption: 'string',
  generate_dataset_key: 'string',
  decrypt_csv: { record: 'DecryptResult' },
  decrypt_csv_batch: { record: 'DecryptBatchResult' },
  streaming_csv_export: { record: 'ExportResult' },
  streaming_ndjson_export: { record: 'ExportResult' },
  streaming_excel_export: { record: 'ExportResult' },
  streaming_database_export: { record: 'ExportResult' },
  create_dataset_archive: { record: 'DatasetArchiveResult' },
  upload_to_s3_via_backend_api: { record: 'UploadResult' },
  resume_backend_api_upload_cmd: { record: 'UploadResult' },
  pause_s3_upload: 'null',
  scan_csv_folder: { list: { record: 'CsvFileInfo' } },
  import_csv_to_sqlserver: { record: 'CsvImportResult' },
  streamlined_csv_import: { record: 'CsvImportResult' },
  get_install_kind: { record: 'InstallKind' },
  check_for_update: { nullable: 'string' },
  check_update_preflight: { record: 'PreflightReport' },
  download_and_install_update: 'null',
  get_last_update_result: { record: 'LastUpdateResult' },
  get_refused_update: { nullable: { record: 'RefusedUpdate' } },
  take_pending_notices: { list: { record: 'NativeNotice' } },
  hold_running_work: 'null',
  release_running_work: 'null',
  answer_close_question: 'null',
};

export const eventShapes: { readonly [E in EventName]: Shape } = {
  'export-progress': { record: 'ExportProgress' },
  'decrypt-progress': { record: 'DecryptProgress' },
  'csv-import-progress': { record: 'CsvImportProgress' },
  'upload-progress': { record: 'UploadProgress' },
  'update-progress': { record: 'UpdateProgress' },
  'close-question': { record: 'CloseQuestion' },
};
