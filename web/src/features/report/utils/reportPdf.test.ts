import { describe, expect, it } from 'vitest';
import type { DataSet, ImportColumn } from '../../../lib/model/records';
import { patience } from '../../../testing/waits';
import { buildDataSetReport } from './reportModel';
import { renderDataSetReportPdf, reportFileName, toBase64 } from './reportPdf';

const NOW = new Date(2025, 5, 1, 9, 30);

function dataSet(columns: number): DataSet {
  const cols: ImportColumn[] = Array.from({ length: columns }, (_, i) => ({
    name: `column_${i}`,
    originalType: 'text',
    targetType: 'string',
    shouldImport: i % 3 !== 0,
    shouldPseudonymize: i % 3 === 1,
    shouldAnonymize: false,
  }));
  return {
    id: 'ds',
    name: 'Ärzte – Łódź 東京',
    periodStart: new Date(2024, 3, 1),
    periodEnd: new Date(2025, 2, 31),
    financialYear: 2024,
    spansMultipleYears: false,
    dataSources: [
      {
        id: 's',
        name: 'Señales',
        type: 'csv',
        isActive: true,
        configuration: {
          filePath: '/d/s.csv',
          importConfiguration: {
            columns: cols,
            totalColumns: columns,
            importedColumns: 0,
            pseudonymizedColumns: 0,
            anonymizedColumns: 0,
          },
        },
        createdAt: NOW,
        updatedAt: NOW,
      },
    ],
    createdAt: NOW,
    updatedAt: NOW,
  };
}

const pageCount = (bytes: Uint8Array) => Number(/\/Count (\d+)/.exec(new TextDecoder('latin1').decode(bytes))?.[1]);

// The report of a data set whose one source has `columns` columns. Each document embeds its fonts,
// which takes most of its time: each test renders one.
async function report(columns: number): Promise<Uint8Array> {
  const options = { clientId: 'Acme', generatedBy: null, appVersion: null, now: NOW, connections: [] };
  const names = async (cols: unknown[]) => cols.map(() => [] as string[]);
  return renderDataSetReportPdf(await buildDataSetReport(dataSet(columns), options, names));
}

describe('report PDF', { timeout: patience(30_000) }, () => {
  it('keeps a short column table on one page', async () => {
    const short = await report(3);
    expect(new TextDecoder('latin1').decode(short.subarray(0, 5))).toBe('%PDF-');
    // cover, summary, one section page, the explanation
    expect(pageCount(short)).toBe(4);
  });

  it('continues a long column table on further pages', async () => {
    expect(pageCount(await report(150))).toBeGreaterThan(6);
  });

  it.each([
    ['a/b:c', 'abc-report-2025-06-01.pdf'],
    ['<>:"/\\|?*', 'data-set-report-2025-06-01.pdf'],
    ['  Two \t words\u0001 ', 'Two words-report-2025-06-01.pdf'],
  ])('file name of %j', (name, file) => expect(reportFileName(name, NOW)).toBe(file));

  it('encodes large byte arrays as standard Base64', () => {
    const bytes = Uint8Array.from({ length: 70000 }, (_, i) => (i * 7) % 256);
    expect(toBase64(bytes)).toBe(Buffer.from(bytes).toString('base64'));
  });
});
