// For tests: an imported column as the column editor keeps it: text, imported and unprotected
// unless `over` says otherwise.

import type { ImportColumn } from '../lib/model/records';

export const importColumn = (name: string, over: Partial<ImportColumn> = {}): ImportColumn => ({
  name,
  originalType: 'string',
  targetType: 'string',
  shouldImport: true,
  shouldPseudonymize: false,
  shouldAnonymize: false,
  ...over,
});
