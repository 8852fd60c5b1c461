// The connection checks of a database: listing its tables (its test is shared: lib/database).

import { invokeCommand, type DatabaseConfigInput, type TableListResult } from '../../../lib/native/invoke';

// `previewId`: the id under which cancelDatabasePreview stops the list.
export function loadDatabaseTables(config: DatabaseConfigInput, previewId?: string): Promise<TableListResult> {
  return invokeCommand('load_database_tables', { config, previewId }, { prefix: 'Failed to load database tables: ' });
}
