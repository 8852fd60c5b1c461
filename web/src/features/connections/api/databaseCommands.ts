// The connection checks of a database: testing a connection and listing its tables.

import {
  invokeCommand,
  type ConnectionTestResult,
  type DatabaseConfigInput,
  type TableListResult,
} from '../../../lib/native/invoke';

export function testDatabaseConnection(config: DatabaseConfigInput): Promise<ConnectionTestResult> {
  return invokeCommand('test_database_connection', { config }, { prefix: 'Failed to test database connection: ' });
}

// `previewId`: the id under which cancelDatabasePreview stops the list.
export function loadDatabaseTables(config: DatabaseConfigInput, previewId?: string): Promise<TableListResult> {
  return invokeCommand('load_database_tables', { config, previewId }, { prefix: 'Failed to load database tables: ' });
}
