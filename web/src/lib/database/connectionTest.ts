// The connection test of a database (`test_database_connection`), shared by the pages that edit a
// connection and by the prompts that try a password where a source is used.

import { invokeCommand, type ConnectionTestResult, type DatabaseConfigInput } from '../native/invoke';

export function testDatabaseConnection(config: DatabaseConfigInput): Promise<ConnectionTestResult> {
  return invokeCommand('test_database_connection', { config }, { prefix: 'Failed to test database connection: ' });
}
