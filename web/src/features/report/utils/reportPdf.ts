// Lays the data set report out as an A4 PDF: the cover, the summary with its figures, the sources
// table and the register of protected columns, one page group per section, the fixed explanation
// of the protection levels and keys, then the page header and footer on every page. Millimetres
// throughout, font sizes in points. No React.

import { jsPDF } from 'jspdf';
import { autoTable, type CellHookData, type RowInput, type Styles, type UserOptions } from 'jspdf-autotable';
import { MONO, SANS, addReportFonts } from './reportFonts';
import { PROTECTION_NAMES, type ProtectionLevel } from '../../../lib/model/protection';
import type { DataSetReportModel, ReportColumnRow } from './reportModel';
import { formatCount } from '../../../lib/text/numbers';

type RGB = [number, number, number];

const ACCENT: RGB = [200, 16, 46];
const INK: RGB = [31, 36, 48];
const MUTED: RGB = [91, 100, 114];
const RULE: RGB = [227, 231, 238];
const PANEL: RGB = [246, 248, 251];
const ALTERNATE: RGB = [251, 252, 254];
const STRIKE: RGB = [194, 200, 210];

const PROTECTION_COLOURS: Record<ProtectionLevel, { text: RGB; fill: RGB }> = {
  pseudonymised: { text: [29, 78, 216], fill: [232, 239, 255] },
  anonymised: { text: [15, 118, 110], fill: [227, 245, 242] },
  generalised: { text: [180, 83, 9], fill: [255, 243, 223] },
  'as-is': { text: [91, 100, 114], fill: [238, 241, 245] },
  'not-exported': { text: [138, 147, 163], fill: [244, 245, 248] },
  derived: { text: [109, 40, 217], fill: [241, 235, 255] },
};

const LEFT = 14;
const RIGHT = 196;
const WIDTH = 182;
const TOP = 26;
const BOTTOM = 277;
const PT = 0.3527; // millimetres per point
const BRAND = 'Kestrow Vantel';
const PRODUCT = 'Kestrow Vantel Tabulo';

// One table's protection column and the protection of each body row.
interface Protection {
  column: number;
  rows: ProtectionLevel[];
}

class Writer {
  readonly doc: jsPDF;
  y = TOP;

  constructor(readonly model: DataSetReportModel) {
    this.doc = new jsPDF({ orientation: 'portrait', unit: 'mm', format: 'a4', compress: true });
    addReportFonts(this.doc);
    this.doc.setFont(SANS, 'normal');
  }

  font(size: number, style: 'normal' | 'bold' = 'normal', colour: RGB = INK, family = SANS) {
    this.doc.setFont(family, style);
    this.doc.setFontSize(size);
    this.doc.setTextColor(...colour);
  }

  line(x1: number, y1: number, x2: number, y2: number, width: number, colour: RGB) {
    this.doc.setDrawColor(...colour);
    this.doc.setLineWidth(width);
    this.doc.line(x1, y1, x2, y2);
  }

  newPage() {
    this.doc.addPage();
    this.y = TOP;
  }

  need(height: number) {
    if (this.y + height > BOTTOM) this.newPage();
  }

  heading1(text: string) {
    this.need(18);
    this.font(18, 'bold');
    this.doc.text(text, LEFT, this.y + 6);
    this.line(LEFT, this.y + 9.5, RIGHT, this.y + 9.5, 0.9, ACCENT);
    this.y += 16;
  }

  heading2(text: string, tag?: string) {
    this.need(14);
    this.font(13, 'bold');
    this.doc.text(text, LEFT, this.y + 5);
    if (tag) {
      const x = LEFT + this.doc.getTextWidth(text) + 5;
      this.font(7.5, 'bold', MUTED);
      this.doc.setCharSpace(0.4);
      this.doc.text(tag.toUpperCase(), x, this.y + 5);
      this.doc.setCharSpace(0);
    }
    this.line(LEFT, this.y + 7.5, RIGHT, this.y + 7.5, 0.3, RULE);
    this.y += 12;
  }

  heading3(text: string) {
    this.need(10);
    this.font(10.5, 'bold', ACCENT);
    this.doc.text(text, LEFT, this.y + 4);
    this.y += 7;
  }

  paragraph(text: string, o: { size?: number; colour?: RGB; gap?: number } = {}) {
    const size = o.size ?? 9.5;
    this.font(size, 'normal', o.colour ?? INK);
    const lines: string[] = this.doc.splitTextToSize(text, WIDTH);
    const lineHeight = PT * size * 1.45;
    this.need(lines.length * lineHeight);
    lines.forEach((l, i) => this.doc.text(l, LEFT, this.y + PT * size + i * lineHeight));
    this.y += lines.length * lineHeight + (o.gap ?? 2.5);
  }

  note(text: string) {
    this.font(8.5, 'normal', MUTED);
    const lines: string[] = this.doc.splitTextToSize(text, 174);
    const height = 4.3 * lines.length + 4;
    this.need(height);
    this.doc.setFillColor(...PANEL);
    this.doc.rect(LEFT, this.y, WIDTH, height, 'F');
    this.doc.setFillColor(...ACCENT);
    this.doc.rect(LEFT, this.y, 1, height, 'F');
    lines.forEach((l, i) => this.doc.text(l, 19, this.y + 5 + i * 4.3));
    this.y += height + 4;
  }

  figures(items: { value: number; label: string; colour?: RGB }[]) {
    this.need(18);
    const gap = 3;
    const w = (WIDTH - gap * (items.length - 1)) / items.length;
    items.forEach((item, i) => {
      const x = LEFT + i * (w + gap);
      this.doc.setDrawColor(...RULE);
      this.doc.setLineWidth(0.3);
      this.doc.roundedRect(x, this.y, w, 15, 1.2, 1.2, 'S');
      this.font(15, 'bold', item.colour ?? INK);
      this.doc.text(formatCount(item.value), x + 3, this.y + 7.5);
      this.font(7.5, 'normal', MUTED);
      const lines: string[] = this.doc.splitTextToSize(item.label, w - 6);
      this.doc.text(lines, x + 3, this.y + 11.5);
    });
    this.y += 18;
  }

  table(head: string[] | null, body: RowInput[], o: Partial<UserOptions> = {}, protection?: Protection) {
    const doc = this.doc;
    const styles: Partial<Styles> = {
      font: SANS,
      fontSize: 8,
      textColor: INK,
      cellPadding: { top: 1.4, bottom: 1.4, left: 1.8, right: 1.8 },
      lineColor: RULE,
      lineWidth: 0.25,
      valign: 'top',
      overflow: 'linebreak',
    };
    autoTable(doc, {
      theme: 'grid',
      startY: this.y,
      margin: { left: LEFT, right: 14, top: TOP, bottom: 20 },
      head: head ? [head] : undefined,
      body,
      headStyles: { fillColor: PANEL, textColor: INK, fontStyle: 'bold', fontSize: 7.5 },
      alternateRowStyles: { fillColor: ALTERNATE },
      ...o,
      styles: { ...styles, ...o.styles },
      didParseCell: (data: CellHookData) => {
        if (protection && data.section === 'body') {
          const level = protection.rows[data.row.index];
          if (data.column.index === protection.column) {
            data.cell.styles.fillColor = PROTECTION_COLOURS[level].fill;
            data.cell.styles.textColor = PROTECTION_COLOURS[level].text;
            data.cell.styles.fontStyle = 'bold';
          } else if (level === 'not-exported') data.cell.styles.textColor = PROTECTION_COLOURS['not-exported'].text;
        }
        o.didParseCell?.(data);
      },
      didDrawCell: (data: CellHookData) => {
        if (!protection || data.section !== 'body' || data.column.index !== 0) return;
        if (protection.rows[data.row.index] !== 'not-exported') return;
        const cell = data.cell;
        const first = cell.text[0] ?? '';
        doc.setFont(SANS, cell.styles.fontStyle);
        doc.setFontSize(cell.styles.fontSize);
        const inner = cell.width - cell.padding('left') - cell.padding('right');
        const length = Math.min(doc.getTextWidth(first), inner);
        const y = cell.y + cell.padding('top') + PT * cell.styles.fontSize * 0.72;
        this.line(cell.x + cell.padding('left'), y, cell.x + cell.padding('left') + length, y, 0.3, STRIKE);
      },
    });
    this.y = ((doc as unknown as { lastAutoTable: { finalY: number } }).lastAutoTable.finalY ?? this.y) + 5;
  }

  factsTable(facts: [string, string][]) {
    this.table(null, facts, {
      theme: 'plain',
      styles: { fontSize: 8.5, cellPadding: { top: 0.8, bottom: 0.8, left: 0, right: 3 }, lineWidth: 0 },
      alternateRowStyles: {},
      columnStyles: { 0: { cellWidth: 32, textColor: MUTED } },
    });
  }
}

// ---- the parts of the report ----

function cover(w: Writer) {
  const { doc, model } = w;
  doc.setFillColor(...ACCENT);
  doc.roundedRect(18, 92, 22, 2.6, 1.3, 1.3, 'F');
  w.font(11, 'bold', ACCENT);
  doc.setCharSpace(1.2);
  doc.text(BRAND.toUpperCase(), 18, 106);
  doc.setCharSpace(0);
  w.font(30, 'bold');
  doc.text('Data Set Report', 18, 120);
  w.font(13, 'normal', MUTED);
  doc.text('Sources, exported properties and privacy protection', 18, 129);
  const c = model.cover;
  w.y = 145;
  w.table(
    null,
    [
      ['Client', c.client],
      ['Data set', c.dataSet],
      ['Financial year', c.financialYear],
      ['Period', c.period],
      ['Data sources', c.sources],
      ['Configuration last changed', c.configurationChanged],
      ['Report generated', c.generated],
      ['Application', c.application],
    ],
    {
      theme: 'plain',
      margin: { left: 18, right: 30, top: TOP, bottom: 20 },
      styles: { fontSize: 10, cellPadding: { top: 1, bottom: 1, left: 0, right: 4 }, lineWidth: 0 },
      alternateRowStyles: {},
      columnStyles: { 0: { cellWidth: 52, textColor: MUTED }, 1: { fontStyle: 'bold' } },
    },
  );
  const top = w.y - 5 + 14;
  doc.setFillColor(...ACCENT);
  doc.rect(18, top, 1, 17, 'F');
  w.font(8.5, 'normal', MUTED);
  const lines: string[] = doc.splitTextToSize(
    'This report describes the extract configuration as saved on the workstation at the time of generation. It lists which fields leave the organisation and how each is protected. It contains no patient data and no key material.',
    120,
  );
  doc.text(lines, 23, top + 4);
}

function summary(w: Writer) {
  const { model } = w;
  const t = model.totals;
  w.newPage();
  w.heading1('1. Summary');
  w.paragraph('What this data set extracts, and how much of it is protected before it leaves the organisation.', {
    colour: MUTED,
    gap: 4,
  });
  w.figures([
    { value: t.sources, label: 'data sources' },
    { value: t.inSource, label: 'columns in sources' },
    { value: t.exported, label: 'columns exported' },
    { value: t.notExported, label: 'columns not exported' },
  ]);
  w.figures([
    { value: t.pseudonymised, label: 'pseudonymised (linkable token)', colour: PROTECTION_COLOURS.pseudonymised.text },
    { value: t.anonymised, label: 'anonymised (per-export token)', colour: PROTECTION_COLOURS.anonymised.text },
    { value: t.generalised, label: 'generalised (coarsened)', colour: PROTECTION_COLOURS.generalised.text },
    { value: t.asIs, label: 'exported unchanged' },
  ]);
  w.y += 2;
  w.heading2('1.1 Data sources');
  w.table(
    ['#', 'Source', 'Type', 'Location', 'Columns', 'Exported', 'Protected', 'Filters'],
    model.sourceRows.map((r) => [
      String(r.number),
      r.name,
      r.typeLabel,
      r.location,
      formatCount(r.columns),
      formatCount(r.exported),
      formatCount(r.protected),
      r.filters,
    ]),
    {
      columnStyles: {
        0: { cellWidth: 7 },
        1: { cellWidth: 36 },
        2: { cellWidth: 28 },
        3: { cellWidth: 'auto' },
        4: { cellWidth: 15, halign: 'right' },
        5: { cellWidth: 15, halign: 'right' },
        6: { cellWidth: 16, halign: 'right' },
        7: { cellWidth: 24 },
      },
    },
  );
  w.heading2('1.2 Protected columns register');
  w.paragraph(
    'Every column that is pseudonymised, anonymised or generalised anywhere in this data set, in one place.',
    { colour: MUTED, size: 9 },
  );
  if (!model.register.length) {
    w.note('No column in this data set is protected. Every exported value leaves unchanged.');
    return;
  }
  w.table(
    ['Source', 'Column', 'Protection', 'Pattern', 'Linkable across exports', 'Reversible'],
    model.register.map((r) => [r.source, r.column, PROTECTION_NAMES[r.protection], r.detail, r.linkable, r.reversible]),
    {
      columnStyles: {
        0: { cellWidth: 32 },
        1: { cellWidth: 28 },
        2: { cellWidth: 26 },
        3: { cellWidth: 'auto' },
        4: { cellWidth: 30 },
        5: { cellWidth: 26 },
      },
    },
    { column: 2, rows: model.register.map((r) => r.protection) },
  );
}

function columnCell(r: ReportColumnRow): string {
  return r.renamedFrom ? `${r.name}\n(${r.renamedFrom} in the source)` : r.name;
}

function sections(w: Writer) {
  w.model.sections.forEach((s, i) => {
    w.newPage();
    if (i === 0) w.heading1('2. Data sources');
    w.heading2(`${s.number} ${s.name}`, s.typeLabel);
    if (s.intro) w.paragraph(s.intro, { colour: MUTED, size: 9 });
    w.factsTable(s.facts);
    if (s.kind === 'group') {
      w.heading3('Members');
      w.table(
        ['Member', 'File', 'Sheet and range', 'Source label', 'Mapping'],
        (s.members ?? []).map((m) => [m.name, m.file, m.sheetAndRange, m.label, m.mapping]),
        {
          columnStyles: {
            0: { cellWidth: 32 },
            1: { cellWidth: 34 },
            2: { cellWidth: 40 },
            3: { cellWidth: 22 },
            4: { cellWidth: 'auto' },
          },
        },
      );
      w.heading3('Shared schema');
    } else w.heading3('Columns');
    if (!s.columns.length) w.note('No columns are configured.');
    else {
      const outputs = { cellWidth: 42, font: MONO, fontSize: 7 } as Partial<Styles>;
      const rows = s.columns.map((r) =>
        s.kind === 'group'
          ? [
              columnCell(r),
              r.exportType,
              r.required ? 'Yes' : 'No',
              PROTECTION_NAMES[r.protection],
              r.detail,
              r.outputs.join('\n'),
            ]
          : [columnCell(r), r.sourceType, r.exportType, PROTECTION_NAMES[r.protection], r.detail, r.outputs.join('\n')],
      );
      const widths = s.kind === 'group' ? [32, 16, 16, 26, 50] : [32, 18, 16, 26, 48];
      w.table(
        s.kind === 'group'
          ? ['Column', 'Export type', 'Required', 'Protection', 'Pattern and options', 'Written to export as']
          : ['Column', 'Source type', 'Export type', 'Protection', 'Pattern and options', 'Written to export as'],
        rows,
        { columnStyles: { ...Object.fromEntries(widths.map((cellWidth, c) => [c, { cellWidth }])), 5: outputs } },
        { column: 3, rows: s.columns.map((r) => r.protection) },
      );
    }
    w.paragraph(s.totalsLine, { colour: MUTED, size: 8.5 });
    if (s.unmapped?.length) {
      w.heading3('Member columns not in the shared schema (not exported)');
      w.table(
        ['Member', 'Columns'],
        s.unmapped.map((u) => [u.member, u.columns.join(', ')]),
        {
          columnStyles: { 0: { cellWidth: 40 }, 1: { textColor: PROTECTION_COLOURS['not-exported'].text } },
        },
      );
    }
  });
}

const LEVELS: [ProtectionLevel, string, string, string][] = [
  [
    'pseudonymised',
    'A keyed token (_hash), a display alias (_anonymized) and an encrypted copy of the original (_encrypted). NHS numbers and local patient IDs also carry _valid and _placeholder flags.',
    'Yes. The token is computed with a key held for this client only, so the same identifier gives the same token in every export and every year.',
    "Only by Kestrow, using this data set's encryption key, plus the export password where one was set. The token itself cannot be reversed.",
  ],
  [
    'anonymised',
    'A keyed token (_hash) and a display alias (_anonymized).',
    'Within one export only. The key is random, used once and destroyed, so tokens from different exports never match.',
    'No. No encrypted copy is written.',
  ],
  [
    'generalised',
    'A coarsened value (_anonymized): birth year or year and month, postcode area, district or sector, or the first N characters. Under the pseudonymised level an encrypted copy of the original is also written.',
    'Not applicable. The value is no longer an identifier.',
    'Pseudonymised level: yes, as above. Anonymised level: no.',
  ],
  ['as-is', 'The value unchanged, converted to the export type.', 'n/a', 'n/a'],
  [
    'not-exported',
    'Nothing. The column is read for filtering if a filter uses it, and otherwise ignored.',
    'n/a',
    'n/a',
  ],
  [
    'derived',
    'A column the export computes rather than reads: period coverage dates, daily expansion dates, or the member label in a group.',
    'n/a',
    'n/a',
  ],
];

function explanation(w: Writer) {
  w.newPage();
  w.heading1('3. How the protection works');
  w.paragraph(
    'This section is the same in every report, so the column tables can be read without the technical documentation. It reflects pseudonymisation scheme version 2.',
    { colour: MUTED, size: 9 },
  );
  w.heading2('3.1 Protection levels');
  w.table(
    [
      'Level',
      'What is written',
      'Can the same person be matched across exports?',
      'Can the original value be recovered?',
    ],
    LEVELS.map(([level, ...texts]) => [PROTECTION_NAMES[level], ...texts]),
    { columnStyles: { 0: { cellWidth: 26 }, 1: { cellWidth: 60 } } },
    { column: 0, rows: LEVELS.map(([level]) => level) },
  );
  w.heading2('3.2 Identifier handling');
  w.paragraph(
    'Before a value is tokenised it is trimmed, upper-cased and stripped of spaces, then any per-column cleaning step listed under "Pattern and options" is applied (for example removing an MRN prefix). NHS numbers additionally have separators and an NHS prefix removed and are checked against the Modulus 11 rule; the result is written to the _valid column. Blank values and recognised placeholders (such as 0000000000, or the values listed under Settings, Identifier placeholders) are written as null, never as a token, and flagged in the _placeholder column.',
    { size: 9 },
  );
  w.heading2('3.3 Keys');
  w.table(
    ['Key', 'Protects', 'Where it lives'],
    [
      [
        'Pseudonymisation key',
        'The _hash tokens',
        'Held by Kestrow per client. Fetched for each export over an authenticated connection and never stored on the workstation.',
      ],
      [
        'Data set encryption key',
        'The _encrypted copies',
        "Generated on first export and stored on the workstation in wrapped form only. Usable solely through Kestrow's key service, and with the export password where one was set.",
      ],
    ],
    { columnStyles: { 0: { cellWidth: 40 }, 1: { cellWidth: 36 } } },
  );
  w.paragraph('No key material, token or patient value appears in this report.', { colour: MUTED, size: 8.5 });
}

function furniture(w: Writer) {
  const { doc, model } = w;
  const pages = doc.getNumberOfPages();
  const dot = '  \u00b7  ';
  for (let n = 1; n <= pages; n++) {
    doc.setPage(n);
    w.line(LEFT, 281, RIGHT, 281, 0.3, RULE);
    w.font(7.5, 'normal', MUTED);
    if (n === 1) {
      doc.text(PRODUCT, LEFT, 286);
      doc.text('Confidential', RIGHT, 286, { align: 'right' });
      continue;
    }
    doc.text(PRODUCT + dot + model.cover.dataSet, LEFT, 286);
    doc.text(`Generated ${model.generatedOn}${dot}Page ${n} of ${pages}`, RIGHT, 286, { align: 'right' });
    w.font(7.5, 'bold', ACCENT);
    doc.setCharSpace(0.6);
    const brand = BRAND.toUpperCase();
    doc.text(brand, LEFT, 14);
    const brandWidth = doc.getTextWidth(brand);
    doc.setCharSpace(0);
    w.font(7.5, 'normal', MUTED);
    doc.text('Data Set Report', LEFT + brandWidth + 7.8 + 4, 14);
    doc.text(model.cover.dataSet, RIGHT, 14, { align: 'right' });
    w.line(LEFT, 17, RIGHT, 17, 0.3, RULE);
  }
}

export function renderDataSetReportPdf(model: DataSetReportModel): Uint8Array {
  const w = new Writer(model);
  w.doc.setProperties({
    title: 'Data Set Report - ' + model.cover.dataSet,
    subject: 'Sources, exported properties and privacy protection',
    author: PRODUCT,
    creator: PRODUCT,
  });
  cover(w);
  summary(w);
  sections(w);
  explanation(w);
  furniture(w);
  return new Uint8Array(w.doc.output('arraybuffer'));
}

// Standard Base64 of `bytes`, built from byte strings of 32,768 bytes at a time.
export function toBase64(bytes: Uint8Array): string {
  const parts: string[] = [];
  for (let i = 0; i < bytes.length; i += 32768) parts.push(String.fromCharCode(...bytes.subarray(i, i + 32768)));
  return btoa(parts.join(''));
}

// "<name>-report-YYYY-MM-DD.pdf": the name without the characters file systems refuse.
export function reportFileName(name: string, now: Date): string {
  const clean = name
    .replace(/[<>:"/\\|?*\u0000-\u001f]/g, '')
    .replace(/\s+/g, ' ')
    .trim();
  const two = (n: number) => String(n).padStart(2, '0');
  return `${clean || 'data-set'}-report-${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}.pdf`;
}
