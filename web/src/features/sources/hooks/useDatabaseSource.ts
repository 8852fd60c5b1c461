// The database source editor's state and work: the linked or inline connection and its test (see
// useDatabaseConnection), the table list (useDatabaseTables), the stoppable preview with its row
// total (useDatabasePreview), and the draft the page saves. It answers one view model per card of
// the editor: the connection, the basic information, the table or query, and the preview.

import { useState } from 'react';
import type { DatabaseSource } from '../../../lib/model/records';
import { sourceTableName } from '../../../lib/model/databaseConfig';
import { usePageMessages } from '../../../components/hooks/usePageMessages';
import { databaseConfiguration, type InlineFields } from '../utils/databaseSources';
import type { TableOrQueryProps } from '../components/DatabaseTableOrQuery';
import { type SourceEditorProps } from '../components/sourceEditorProps';
import { previewCard } from '../utils/editorCards';
import { useDatabaseConnection } from './useDatabaseConnection';
import { useDatabasePreview } from './useDatabasePreview';
import { useDatabaseTables } from './useDatabaseTables';
import { useDebouncedRepeat } from './useDebouncedRepeat';
import { useSourceDraft, useSourceFields } from './useSourceFields';

export function useDatabaseSource(props: SourceEditorProps<DatabaseSource>) {
  const { dataSource } = props;
  const stored = dataSource.configuration;
  const fields = useSourceFields(dataSource);
  const { name, isActive, importConfiguration, filter } = fields;
  const [tableName, setTableName] = useState(stored.tableName ?? '');
  const [tableSchema, setTableSchema] = useState<string | null>(stored.connectionId ? (stored.schema ?? null) : null);
  const [query, setQuery] = useState(stored.query ?? '');
  const [useCustomQuery, setUseCustomQuery] = useState(stored.useCustomQuery ?? false);
  const status = usePageMessages();
  const tables = useDatabaseTables(status);
  const connection = useDatabaseConnection(dataSource, status, tables.clear);
  const { linked, inline, setInline, test } = connection;

  const target = () =>
    useCustomQuery
      ? { query }
      : { tableName: sourceTableName({ connectionId: linked?.id, schema: tableSchema ?? undefined, tableName }) };
  const read = useDatabasePreview(dataSource, connection, { useCustomQuery, query, tableName, target }, filter, status);

  function chooseConnection(id: string) {
    connection.choose(id);
    tables.clear();
    setTableSchema(null);
    read.clear();
  }

  useDebouncedRepeat(filter, read.preview?.success === true, () => void read.run());

  const configuration = databaseConfiguration(
    linked ? linked.id : null,
    inline,
    { tableName, tableSchema, query, useCustomQuery },
    { importConfiguration, filter },
  );
  useSourceDraft(props, { name, isActive, configuration });

  const tested = test?.success === true;
  return {
    status,
    connection: {
      testing: connection.testing,
      onTest: connection.runTest,
      result: test,
      // The saved connection the source reads through, or null for the settings kept inline.
      linked: linked && { linked, connections: connection.connections, onChoose: chooseConnection },
      // No sign-in for this run (or a refused one): the prompt that asks for it.
      password: connection.prompt,
      inline: { f: inline, set: (c: Partial<InlineFields>) => setInline((f) => ({ ...f, ...c })) },
    },
    basics: fields.basics,
    tableOrQuery: {
      useCustomQuery,
      onUseCustomQuery: setUseCustomQuery,
      query,
      onQuery: setQuery,
      queryFailure: read.queryFailure,
      tableName,
      onTableName: setTableName,
      onTableChosen: (table: string, schema: string | null) => {
        setTableName(table);
        setTableSchema(schema);
      },
      tables: tables.tables,
      loadingTables: tables.loadingTables,
      canLoadTables: tested,
      onLoadTables: () => tables.load(connection),
    } satisfies TableOrQueryProps,
    preview: previewCard(
      {
        loading: read.loading,
        disabled: !tested || (useCustomQuery ? !query.trim() : !tableName.trim()),
        onPreview: () => void read.run(),
        onStop: read.stop,
        counting: read.totals.total?.counting,
        onCancelCount: read.totals.cancel,
      },
      fields.previewState(read.columns, read.extraction),
    ),
  };
}
