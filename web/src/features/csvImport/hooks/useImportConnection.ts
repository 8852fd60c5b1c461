// The SQL Server connection the CSV import writes to, as the page's connection step edits it, and
// its test, whose outcome is shown and logged.

import { useState } from 'react';
import type { PageMessages } from '../../../components/hooks/usePageMessages';
import { testDatabaseConnection } from '../../../lib/database/connectionTest';
import { messageOf } from '../../../lib/errors';
import {
  connectionFailureDetail,
  importDatabaseConfig,
  INITIAL_CONNECTION,
  type ImportConnection,
} from '../utils/importForm';

export function useImportConnection({ showError, showSuccess, clear }: PageMessages) {
  const [connection, setConnection] = useState<ImportConnection>(INITIAL_CONNECTION);

  async function testConnection() {
    clear();
    try {
      const r = await testDatabaseConnection(importDatabaseConfig(connection));
      if (r.success) showSuccess(`Database connection successful (${r.connection_time_ms}ms)`);
      else showError('Database connection failed', connectionFailureDetail(r));
    } catch (error) {
      showError('Error testing database connection', messageOf(error));
    }
  }

  return {
    connection,
    connectionStep: {
      connection,
      onChange: (fields: Partial<ImportConnection>) => setConnection((c) => ({ ...c, ...fields })),
      onTest: () => void testConnection(),
    },
  };
}
