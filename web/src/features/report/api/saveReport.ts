// Makes the data set report and saves it where the user chooses: reads the column names of the
// groups' member files (as the export reads them), builds the model (the export names each
// column's output fields), renders the PDF, asks for a path and writes the bytes.
// Answers the saved path, or null when the user cancels the dialog.

import { invokeCommand } from '../../../lib/native/invoke';
import { saveFileDialog } from '../../../lib/platform/dialogs';
import { writeBinaryFile } from '../../../lib/platform/files';
import { getVersion } from '../../../lib/platform/version';
import { logger } from '../../../lib/telemetry/logger';
import type { DataSet, SqlConnection } from '../../../lib/model/records';
import { getSelectedClient } from '../../../lib/session/session';
import { readMemberColumns } from '../../groups/api/memberColumns';
import { buildDataSetReport } from '../utils/reportModel';

export async function saveDataSetReport(
  ds: DataSet,
  o: { connections: SqlConnection[]; generatedBy: string | null },
): Promise<string | null> {
  const now = new Date();
  const appVersion = await getVersion().catch(() => null);
  const grouped = new Set((ds.dataSourceGroups ?? []).flatMap((g) => g.memberSourceIds));
  const read = await readMemberColumns(ds.dataSources.filter((s) => grouped.has(s.id)));
  const memberFiles = Object.fromEntries(
    read.map((m) => [m.sourceId, { columns: m.columns.map((c) => c.name), error: m.error }]),
  );
  const model = await buildDataSetReport(
    ds,
    {
      clientId: getSelectedClient(),
      generatedBy: o.generatedBy,
      appVersion,
      now,
      connections: o.connections,
      memberFiles,
    },
    (columns) => invokeCommand('export_field_names', { columns }, { noFailureLine: true }),
  );
  // The PDF writer and its fonts load only when a report is made.
  const { renderDataSetReportPdf, reportFileName, toBase64 } = await import('../utils/reportPdf');
  const bytes = renderDataSetReportPdf(model);
  const path = await saveFileDialog(reportFileName(ds.name, now), [{ name: 'PDF', extensions: ['pdf'] }]);
  if (!path) return null;
  await writeBinaryFile(path, toBase64(bytes));
  logger.info('Saved data set report', { dataSet: ds.name, bytes: bytes.length });
  return path;
}
