// The editor of a database source: its linked saved connection (or, for older sources, the
// connection settings kept inline), the table or custom query it reads, the preview with its row
// total (counted cancellably; a query is counted only on request), the row filter and the column
// configuration. A running preview can be stopped; previews and table lists still running when the
// editor closes are stopped on the server.

import { memo } from 'react';
import { Stack } from '@mui/material';
import { BusyButton } from '../../../components/BusyButton';
import type { DatabaseSource } from '../../../lib/model/records';
import { BasicInformation } from './BasicInformation';
import { PreviewActions } from './PreviewActions';
import { PreviewSection } from './PreviewSection';
import { SourceSection } from './SourceSection';
import { StatusBoxes } from './StatusBoxes';
import { type SourceEditorProps } from './sourceEditorProps';
import { filterColumnsOf } from '../utils/filterColumns';
import { InlineConnection } from './InlineConnection';
import { LinkedConnection } from './LinkedConnection';
import { StatusDot } from './StatusDot';
import { TableOrQuery } from './DatabaseTableOrQuery';
import { useDatabaseSource } from '../hooks/useDatabaseSource';

// Shown again only when its own props change, not with the page around it (its save state).
export const DatabaseDataSourceEditor = memo(function DatabaseDataSourceEditor({
  dataSource,
  onSave,
  saveTrigger,
  onUnsavedChange,
}: SourceEditorProps<DatabaseSource>) {
  const {
    chooseConnection,
    connections,
    extraction,
    filter,
    importConfiguration,
    inline,
    isActive,
    linked,
    loadTables,
    loading,
    loadingTables,
    name,
    previewColumns,
    query,
    runPreview,
    runTest,
    setActive,
    setFilter,
    setImportConfiguration,
    setInline,
    setName,
    setQuery,
    setTableName,
    setTableSchema,
    setUseCustomQuery,
    status,
    stopPreview,
    stored,
    tableName,
    tables,
    test,
    tested,
    testing,
    totals,
    useCustomQuery,
  } = useDatabaseSource({ dataSource, onSave, saveTrigger, onUnsavedChange });
  return (
    <Stack spacing={3}>
      <StatusBoxes status={status} />
      {linked ? (
        <SourceSection
          title="SQL Connection"
          actions={
            <BusyButton size="small" variant="outlined" busy={testing} busyLabel="Testing..." onClick={runTest}>
              Test Connection
            </BusyButton>
          }
        >
          <Stack spacing={2}>
            <LinkedConnection linked={linked} connections={connections} onChoose={chooseConnection} />
            <StatusDot result={test} />
          </Stack>
        </SourceSection>
      ) : (
        <SourceSection
          title="Connection Configuration"
          actions={
            <BusyButton size="small" variant="outlined" busy={testing} busyLabel="Testing..." onClick={runTest}>
              Test Connection
            </BusyButton>
          }
        >
          <Stack spacing={2}>
            <InlineConnection f={inline} set={(c) => setInline((f) => ({ ...f, ...c }))} />
            <StatusDot result={test} />
          </Stack>
        </SourceSection>
      )}
      <BasicInformation name={name} isActive={isActive} onName={setName} onActive={setActive} />
      <TableOrQuery
        useCustomQuery={useCustomQuery}
        onUseCustomQuery={setUseCustomQuery}
        query={query}
        onQuery={setQuery}
        tableName={tableName}
        onTableName={setTableName}
        onTableChosen={(name, schema) => {
          setTableName(name);
          setTableSchema(schema);
        }}
        tables={tables}
        loadingTables={loadingTables}
        canLoadTables={tested}
        onLoadTables={loadTables}
      />
      <PreviewSection
        button={
          <PreviewActions
            loading={loading}
            disabled={!tested || (useCustomQuery ? !query.trim() : !tableName.trim())}
            onPreview={() => void runPreview()}
            onStop={stopPreview}
            counting={totals.total?.counting}
            onCancelCount={totals.cancel}
          />
        }
        filterColumns={filterColumnsOf(previewColumns, importConfiguration)}
        filter={filter}
        onFilter={setFilter}
        extraction={extraction}
        importConfiguration={stored.importConfiguration}
        onImportConfiguration={setImportConfiguration}
      />
    </Stack>
  );
});
