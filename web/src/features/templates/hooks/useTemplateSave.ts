// Saving a data set as a shared template into the folder the settings name: a data set whose
// identifiers would be written as they are is held behind its warning first, and a file already
// in the folder is replaced only once the user confirms. What happened is said through `say`.

import { useState } from 'react';
import { messageOf } from '../../../lib/errors';
import { logger } from '../../../lib/telemetry/logger';
import type { DataSet, SqlConnection } from '../../../lib/model/records';
import { prepareTemplate, writeTemplate, type PreparedTemplate } from '../api/templateFiles';
import { getTemplateFolder } from '../api/templateFolder';
import { identifierWarnings } from '../utils/templates';

export function useTemplateSave(connections: SqlConnection[], say: (text: string | null) => void) {
  const [warning, setWarning] = useState<{ dataSet: DataSet; warnings: string[] } | null>(null);
  const [overwrite, setOverwrite] = useState<PreparedTemplate | null>(null);

  async function write(t: PreparedTemplate) {
    try {
      await writeTemplate(t);
      say(`Saved "${t.dataSet.name}" to ${t.path}`);
      logger.info('Saved dataset as shared template', { dataSet: t.dataSet.name });
    } catch (error) {
      logger.error('Failed to save template', error);
      say('Could not save template: ' + messageOf(error));
    }
  }

  async function save(ds: DataSet) {
    setWarning(null);
    const current = getTemplateFolder();
    if (!current) return;
    try {
      const prepared = await prepareTemplate(current, ds, connections);
      if (prepared.exists) setOverwrite(prepared);
      else await write(prepared);
    } catch (error) {
      logger.error('Failed to save template', error);
      say('Could not save template: ' + messageOf(error));
    }
  }

  // Saves the data set, or holds it behind the warning on its identifiers.
  function saveWithWarnings(ds: DataSet) {
    const warnings = identifierWarnings(ds);
    if (warnings.length) setWarning({ dataSet: ds, warnings });
    else void save(ds);
  }

  return {
    warning,
    overwrite,
    saveWithWarnings,
    confirmWarning: () => warning && void save(warning.dataSet),
    cancelWarning: () => setWarning(null),
    confirmOverwrite: () => {
      if (overwrite) void write(overwrite);
      setOverwrite(null);
    },
    cancelOverwrite: () => setOverwrite(null),
  };
}
