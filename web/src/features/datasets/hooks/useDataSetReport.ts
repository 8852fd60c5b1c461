// A data set's PDF report, made and saved one at a time: `reporting` names the data set whose
// report is being made, so its button says so and every Report button waits until the report is
// saved (or given up). What happens is said through `say`; a failure is logged too.

import { useState } from 'react';
import { nextPaint } from '../../../lib/paint';
import { logger } from '../../../lib/telemetry/logger';
import type { DataSet, SqlConnection } from '../../../lib/model/records';
import { saveDataSetReport } from '../../report/api/saveReport';

export function useDataSetReport(
  connections: SqlConnection[],
  generatedBy: string | null,
  say: (message: string | null) => void,
) {
  const [reporting, setReporting] = useState<string | null>(null);
  async function report(ds: DataSet) {
    if (reporting) return;
    setReporting(ds.id);
    say(`Making the report for "${ds.name}"…`);
    try {
      // Making the PDF holds the page for a while: the button and the line say so first.
      await nextPaint();
      const path = await saveDataSetReport(ds, { connections, generatedBy });
      say(path ? `Saved the report for "${ds.name}" to ${path}` : null);
    } catch (error) {
      logger.error('Failed to create data set report', error);
      say('Could not create the report: ' + (error instanceof Error ? error.message : String(error)));
    } finally {
      setReporting(null);
    }
  }
  return { reporting, report };
}
