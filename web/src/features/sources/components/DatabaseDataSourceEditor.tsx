// The editor of a database source: its linked saved connection (or, for older sources, the
// connection settings kept inline), the table or custom query it reads, the preview with its row
// total (counted cancellably; a query is counted only on request), the row filter and the column
// configuration. A source without a password for this run says so above its connection, with
// the field to enter it. A running preview can be stopped; previews and table lists still running
// when the editor closes are stopped on the server.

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
import { PasswordForThisRun } from '../../../components/PasswordForThisRun';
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
  const { status, connection, basics, tableOrQuery, preview } = useDatabaseSource({
    dataSource,
    onSave,
    saveTrigger,
    onUnsavedChange,
  });
  const testButton = (
    <BusyButton
      size="small"
      variant="outlined"
      busy={connection.testing}
      busyLabel="Testing..."
      onClick={connection.onTest}
    >
      Test Connection
    </BusyButton>
  );
  return (
    <Stack spacing={3}>
      <StatusBoxes status={status} />
      <SourceSection title={connection.linked ? 'SQL Connection' : 'Connection Configuration'} actions={testButton}>
        <Stack spacing={2}>
          {connection.password && <PasswordForThisRun prompt={connection.password} />}
          {connection.linked ? (
            <LinkedConnection {...connection.linked} />
          ) : (
            <InlineConnection {...connection.inline} />
          )}
          <StatusDot result={connection.result} />
        </Stack>
      </SourceSection>
      <BasicInformation {...basics} />
      <TableOrQuery {...tableOrQuery} />
      <PreviewSection button={<PreviewActions {...preview.actions} />} {...preview.section} />
    </Stack>
  );
});
