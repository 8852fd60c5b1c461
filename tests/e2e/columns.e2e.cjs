// Every column of a CSV file reaches the page and the file in the real window, including one under
// an empty header cell (`id, name , amount,id,,note`) and the index column a data frame writes
// without a name (`,mrn,ward`): each is named "Column{n}" by its position. The column editor lists
// and counts every column, the preview shows it, the row filter offers it and filters by it, the
// saved source keeps it when opened again, and the export writes it, with no word of a field left
// out. A row filter stored as data sets of earlier versions stored it, on another letter case of a
// column's name (`name` for "Name") or on a blank header's own empty name (`""` for "Column3"),
// previews the rows the export writes.
//   node columns.e2e.cjs <driver port> <program> <output folder>
// The backend stand-in is `backend_stand_in` beside the program.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const d = require('./driver.cjs');
const { startUserPool } = require('../support/user_pool/server.cjs');

const [port, binary, outDir] = process.argv.slice(2);
const check = (name, ok, detail) => d.check(name, ok, String(detail).replace(/\n/g, ' \u23ce '));
const USER = { username: 'columns', password: 'Columns-pass1', groups: ['Acme-Users'] };
const DATA_SET = 'Ward columns';
const DATA_SET_ID = 'dataset_e2e_columns';

// Sources saved with a row filter in an older form, over one file.
const OLDER_FILE = { file: 'older.csv', text: 'id,Name,\n1,Ann,x\n2,Bob,\n3,Ann,y\n4,Cy,x\n' };
const OLDER_COLUMNS = ['id', 'Name', 'Column3'];
const STORED = [
  { id: 'ds_e2e_lower', name: 'Lower case filter', filter: { column: 'name', value: 'Ann' }, rows: [['1', 'Ann', 'x'], ['3', 'Ann', 'y']] },
  { id: 'ds_e2e_blank', name: 'Blank name filter', filter: { column: '', value: 'x' }, rows: [['1', 'Ann', 'x'], ['4', 'Cy', 'x']] },
];

function storedSource(s, file) {
  const iso = new Date().toISOString();
  const col = (name) => ({ name, originalType: 'string', targetType: 'string', shouldImport: true, shouldPseudonymize: false, shouldAnonymize: false });
  const filter = { enabled: true, root: { id: 'root', logic: 'and', conditions: [{ id: 'c1', column: s.filter.column, operator: 'eq', value: s.filter.value }], groups: [] } };
  return {
    id: s.id, name: s.name, type: 'csv', isActive: true, createdAt: iso, updatedAt: iso,
    configuration: { filePath: file, delimiter: ',', hasHeader: true, dateLocale: 'uk', filter,
      importConfiguration: { columns: OLDER_COLUMNS.map(col), totalColumns: 3, importedColumns: 3, pseudonymizedColumns: 0, anonymizedColumns: 0 } },
  };
}

function dataSet(sources = []) {
  const now = new Date();
  const fy = now.getMonth() >= 3 ? now.getFullYear() : now.getFullYear() - 1;
  return {
    id: DATA_SET_ID, name: DATA_SET, description: '', periodStart: new Date(fy, 3, 1).toISOString(),
    periodEnd: new Date(fy + 1, 2, 31, 23, 59, 59).toISOString(), financialYear: fy, spansMultipleYears: false,
    clientId: 'Acme', createdAt: now.toISOString(), updatedAt: now.toISOString(), dataSources: sources,
  };
}

// `filter`: a condition on a column by its shown name, and the rows the export then holds.
const SHAPES = [
  { name: 'Payments', file: 'payments.csv', text: 'id, name , amount,id,,note\n1,Ann,3,7,x,n1\n2,Bob,4,8,y,n2\n',
    offered: ['id', 'name', 'amount', 'id_1⚠', 'Column5', 'note'],
    filter: { column: 'Column5', value: 'y' },
    rows: [['id', ' name ', ' amount', 'id_1', 'Column5', 'note'], ['2', 'Bob', '4', '8', 'y', 'n2']] },
  { name: 'Ward index', file: 'ward_index.csv', text: ',mrn,ward\n0,M0001,ICU\n1,M0002,HDU\n',
    offered: ['Column1', 'mrn', 'ward'],
    rows: [['Column1', 'mrn', 'ward'], ['0', 'M0001', 'ICU'], ['1', 'M0002', 'HDU']] },
];

const TABLE = '[data-testid="column-editor"] tbody tr';
const offeredNames = (client) => client.executeScript(`return Array.from(document.querySelectorAll('${TABLE}')).map((r) => r.cells[1].innerText.trim().split('\\n')[0])`, []);
const columnCounts = (client) => client.executeScript("return document.querySelector('[data-testid=\"column-counts\"]')?.innerText ?? ''", []);
// The preview's column headings and rows, without the row numbers' column.
const HEADS = `Array.from(document.querySelectorAll('[data-testid="data-preview"] [role="columnheader"]:not([aria-colindex="1"])')).map((h) => h.innerText.trim().split('\\n')[0])`;
const previewHeads = (client) => client.executeScript(`return ${HEADS}`, []);
const ROWS = `Array.from(document.querySelectorAll('[data-testid="preview-row"]')).map((r) => Array.from(r.querySelectorAll('[role="cell"]:not([aria-colindex="1"])')).map((c) => c.innerText.trim()))`;
const previewRows = (client) => client.executeScript(`return ${ROWS}`, []);

// The editor's view of a shape: every column listed, counted and shown in the preview.
async function checkEditor(client, s, when) {
  await d.waitFor(client, `return document.querySelectorAll('${TABLE}').length > 0`, { what: `the columns of ${s.file}`, timeout: 30000 });
  await d.settled(client);
  const names = await offeredNames(client);
  check(`${s.name} (${when}): the column editor lists every column of the file`, JSON.stringify(names) === JSON.stringify(s.offered), JSON.stringify(names));
  const counts = await columnCounts(client);
  const n = s.offered.length;
  check(`${s.name} (${when}): the editor counts every column`, counts.startsWith(`${n}/${n} columns selected`), counts);
  const blank = s.offered.find((o) => o.startsWith('Column'));
  const heads = await d.waitFor(client, `return ${HEADS}.includes(${JSON.stringify(blank)}) && ${HEADS}`, { what: 'the preview\'s headings', timeout: 30000 }).catch(() => previewHeads(client));
  check(`${s.name} (${when}): the preview shows the column under the empty header cell`, heads.includes(blank), JSON.stringify(heads));
}

// The row filter offers every column; a condition on the one under the empty header cell keeps
// the rows holding that value.
async function filterOnBlankColumn(client, s) {
  await d.click(client, '[data-testid="filter-enable"]');
  await d.clickButton(client, '+ Add condition');
  await d.click(client, '[data-testid="filter-column"]');
  await d.waitFor(client, "return !!document.querySelector('[role=\"listbox\"] li[data-value]')", { what: 'the filter\'s columns' });
  const offered = await client.executeScript("return Array.from(document.querySelectorAll('[role=\"listbox\"] li[data-value]')).map((li) => li.dataset.value)", []);
  const shown = s.rows[0];
  check(`${s.name}: the row filter offers every column`, JSON.stringify(offered) === JSON.stringify(shown), JSON.stringify(offered));
  await d.pressKeys(client, [d.KEYS.escape]);
  await d.waitFor(client, "return !document.querySelector('[role=\"listbox\"]')", { what: 'menu closed' });
  await d.chooseOption(client, 'filter-column', s.filter.column);
  await d.type(client, '[data-testid="filter-value"]', s.filter.value);
  await d.click(client, '[data-testid="preview-data"]');
  const want = JSON.stringify(s.rows.slice(1));
  const got = await d.waitFor(client, `const rows = ${ROWS}; return JSON.stringify(rows) === ${JSON.stringify(want)} ? JSON.stringify(rows) : ''`, { what: 'the filtered preview', timeout: 30000 }).catch(async () => JSON.stringify(await previewRows(client)));
  check(`${s.name}: a filter on ${s.filter.column} keeps the rows holding its value`, got === want, got);
}

async function newSource(client, s, file) {
  await client.executeScript(`window.location.hash = '/tabulo/dataset/${DATA_SET_ID}'`, []);
  await d.waitForText(client, `Data Sources for "${DATA_SET}"`, 15000);
  await d.clickButton(client, 'Add Source');
  await d.click(client, '[data-testid="type-csv"]');
  await d.waitForText(client, 'File Configuration');
  await d.type(client, '[data-testid="source-name"]', s.name);
  await d.type(client, '[data-testid="file-path"]', file);
  await d.click(client, '[data-testid="preview-data"]');
  await checkEditor(client, s, 'new');
  await client.executeScript("document.querySelector('[data-testid=\"column-editor\"]').scrollIntoView({ block: 'center' })", []);
  await d.screenshot(client, outDir, `columns-${s.file.replace('.csv', '')}`);
  if (s.filter) {
    await filterOnBlankColumn(client, s);
    await d.screenshot(client, outDir, `columns-${s.file.replace('.csv', '')}-filtered`);
  }
  await d.click(client, '[data-testid="save-source"]');
  await d.waitFor(client, "return document.querySelector('[data-testid=\"save-source\"]')?.innerText.includes('Saved!')", { what: `${s.name} saved` });
  await d.waitFor(client, "return /\\/datasource\\/(?!new)/.test(window.location.hash) ? window.location.hash : ''", { what: 'the saved source\'s address' });
  return client.executeScript('return window.location.hash', []);
}

// The saved source opened again after a reload keeps every column, the filter's one included.
async function reopen(client, s, hash) {
  await client.executeScript('window.beforeReload = true; window.location.reload();', []);
  await d.waitFor(client, "return !window.beforeReload && document.readyState === 'complete'", { what: 'the reloaded page', timeout: 60000 });
  await client.executeScript(`window.location.hash = '/tabulo/dataset/${DATA_SET_ID}'`, []);
  await d.waitForText(client, `Data Sources for "${DATA_SET}"`, 30000);
  await client.executeScript('window.location.hash = arguments[0]', [hash]);
  await d.waitFor(client, "return !!document.querySelector('[data-testid=\"preview-data\"]')", { what: `${s.name} open again`, timeout: 30000 });
  await d.settled(client);
  // The column settings as saved, then a fresh preview of the file.
  await d.waitFor(client, `return document.querySelectorAll('${TABLE}').length > 0`, { what: `the saved columns of ${s.name}`, timeout: 30000 });
  const saved = await offeredNames(client);
  check(`${s.name} (opened again): the saved settings hold every column of the file`, JSON.stringify(saved) === JSON.stringify(s.offered), JSON.stringify(saved));
  await d.click(client, '[data-testid="preview-data"]');
  await checkEditor(client, s, 'opened again');
  if (s.filter) {
    const kept = await client.executeScript("return Array.from(document.querySelectorAll('[data-testid=\"filter-condition\"] input.MuiSelect-nativeInput')).map((i) => i.value)", []);
    check(`${s.name} (opened again): the filter still reads ${s.filter.column}`, kept.includes(s.filter.column), JSON.stringify(kept));
  }
}

async function exportShapes(client, answers, tmp) {
  const folder = path.join(tmp, 'out');
  fs.mkdirSync(folder);
  await client.executeScript(`window.location.hash = '/tabulo/dataset/${DATA_SET_ID}'`, []);
  await d.waitForText(client, `Data Sources for "${DATA_SET}"`, 15000);
  await d.click(client, '[data-testid="export-dataset"]');
  await d.waitFor(client, `return !!document.querySelector('${d.EXPORT_DIALOG}')`, { what: 'export dialog' });
  await d.chooseExportSources(client, SHAPES.map((s) => s.name));
  await d.click(client, '[data-testid="format-csv"] input');
  fs.writeFileSync(answers, `${folder}\n`);
  await d.click(client, '[data-testid="export-start"]');
  const text = await d.waitFor(client, "const e = document.querySelector('[data-testid=\"export-result\"], [data-testid=\"export-error\"]'); return e && !document.querySelector('[data-testid=\"export-progress\"]') ? e.innerText : ''", { what: 'the export result', timeout: 120000 });
  await d.screenshot(client, outDir, 'columns-export-result');
  check('the export of both files succeeds', new RegExp(`Successful Exports: ${SHAPES.length}\\b`).test(text) && /Failed Exports: 0/.test(text), text.slice(0, 600));
  check('the export leaves no field out', !/not exported/.test(text), text.slice(0, 600));
  const archive = fs.readdirSync(folder).find((f) => f.endsWith('.tgz'));
  const into = path.join(tmp, 'unpacked');
  fs.mkdirSync(into);
  if (archive) execFileSync('tar', ['-xzf', path.join(folder, archive), '-C', into]);
  const entries = fs.readdirSync(into, { recursive: true }).map(String);
  for (const s of SHAPES) {
    const entry = entries.find((e) => e.endsWith(`${s.name.replace(/ /g, '_')}.csv`));
    const rows = entry ? d.parseCsv(fs.readFileSync(path.join(into, entry), 'utf8')) : [];
    check(`${s.name}: the exported file holds every column, the one under the empty header cell too`, JSON.stringify(rows) === JSON.stringify(s.rows), `${entries.join(', ')}: ${JSON.stringify(rows)}`);
  }
  await d.click(client, '[aria-label="Close export dialog"]');
  await d.waitFor(client, `return !document.querySelector('${d.EXPORT_DIALOG}')`, { what: 'dialog closed' });
}

// Each source saved with a filter in an older form previews the rows its export writes.
async function storedFilters(client, answers, tmp) {
  for (const s of STORED) {
    await client.executeScript(`window.location.hash = '/tabulo/dataset/${DATA_SET_ID}/datasource/${s.id}'`, []);
    await d.waitFor(client, "return !!document.querySelector('[data-testid=\"preview-data\"]')", { what: `${s.name} open`, timeout: 30000 });
    await d.settled(client);
    await d.click(client, '[data-testid="preview-data"]');
    const want = JSON.stringify(s.rows);
    const got = await d.waitFor(client, `const rows = ${ROWS}; return JSON.stringify(rows) === ${JSON.stringify(want)} ? JSON.stringify(rows) : ''`, { what: `the preview of ${s.name}`, timeout: 30000 }).catch(async () => JSON.stringify(await previewRows(client)));
    check(`${s.name}: a filter stored on ${JSON.stringify(s.filter.column)} previews the rows holding its value`, got === want, got);
    await client.executeScript("document.querySelector('[data-testid=\"filter-condition\"]')?.scrollIntoView({ block: 'start' })", []);
    await d.screenshot(client, outDir, `columns-${s.id}`);
  }
  const folder = path.join(tmp, 'stored-out');
  fs.mkdirSync(folder);
  await client.executeScript(`window.location.hash = '/tabulo/dataset/${DATA_SET_ID}'`, []);
  await d.waitForText(client, `Data Sources for "${DATA_SET}"`, 15000);
  await d.click(client, '[data-testid="export-dataset"]');
  await d.waitFor(client, `return !!document.querySelector('${d.EXPORT_DIALOG}')`, { what: 'export dialog' });
  await d.chooseExportSources(client, STORED.map((s) => s.name));
  await d.click(client, '[data-testid="format-csv"] input');
  fs.writeFileSync(answers, `${folder}\n`);
  await d.click(client, '[data-testid="export-start"]');
  const text = await d.waitFor(client, "const e = document.querySelector('[data-testid=\"export-result\"], [data-testid=\"export-error\"]'); return e && !document.querySelector('[data-testid=\"export-progress\"]') ? e.innerText : ''", { what: 'the export result', timeout: 120000 });
  check('the export of the sources with stored filters succeeds', /Successful Exports: 2\b/.test(text), text.slice(0, 600));
  const archive = fs.readdirSync(folder).find((f) => f.endsWith('.tgz'));
  const into = path.join(tmp, 'stored-unpacked');
  fs.mkdirSync(into);
  if (archive) execFileSync('tar', ['-xzf', path.join(folder, archive), '-C', into]);
  const entries = fs.readdirSync(into, { recursive: true }).map(String);
  for (const s of STORED) {
    const entry = entries.find((e) => e.endsWith(`${s.name.replace(/ /g, '_')}.csv`));
    const rows = entry ? d.parseCsv(fs.readFileSync(path.join(into, entry), 'utf8')) : [];
    check(`${s.name}: the export writes the rows the preview showed`, JSON.stringify(rows) === JSON.stringify([OLDER_COLUMNS, ...s.rows]), `${entries.join(', ')}: ${JSON.stringify(rows)}`);
  }
  await d.click(client, '[aria-label="Close export dialog"]');
  await d.waitFor(client, `return !document.querySelector('${d.EXPORT_DIALOG}')`, { what: 'dialog closed' });
}

async function main() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tabulo-e2e-columns-'));
  const pool = await startUserPool({ users: [USER] });
  const backend = await d.startBackendStandIn(binary, path.join(tmp, 'backend'));
  const answers = path.join(tmp, 'dialog-answers');
  fs.writeFileSync(answers, '');
  const args = [`--test-web-config=${d.writeServiceConfigs(pool, backend, tmp)}`, `--test-dialog-answers=${answers}`];
  const cleanup = async () => {
    await pool.close();
    backend.stop();
    fs.rmSync(tmp, { recursive: true, force: true });
  };
  await d.withProgram({ port, binary, args, outDir, name: 'columns' }, async (client) => {
    await client.setWindowRect(null, null, 1366, 768).catch(() => {});
    await d.signInAs(client, USER);
    const older = path.join(tmp, OLDER_FILE.file);
    fs.writeFileSync(older, OLDER_FILE.text);
    await d.storeDataSetsAndOpenList(client, [dataSet(STORED.map((s) => storedSource(s, older)))], DATA_SET);
    for (const s of SHAPES) {
      const file = path.join(tmp, s.file);
      fs.writeFileSync(file, s.text);
      const hash = await newSource(client, s, file);
      await reopen(client, s, hash);
    }
    await exportShapes(client, answers, tmp);
    await storedFilters(client, answers, tmp);
  }, cleanup);
}

d.runMain(main);
