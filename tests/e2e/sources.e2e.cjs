// Data source editors in the real window: a large CSV file previewed with its row total counted,
// a row filter whose count is cancelled midway, the source saved with its filter; an xlsx
// workbook read from a chosen sheet and cell range, whose end row limits the rows; and a
// PostgreSQL table outside the connection's default schema made through the database wizard
// against the server the test run started (a slow custom query in its editor stopped with Stop, in
// the window and on the server); deleting the connection the wizard has chosen leaves
// the wizard without a choice. Photographs each editor.
//   node sources.e2e.cjs <driver port> <program> <output folder>
// The PostgreSQL server is named by KV_PG_HOST, KV_PG_PORT, KV_PG_USER, KV_PG_PASSWORD and
// KV_PG_DATABASE (as tests/support/db-servers.sh prints them).
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const d = require('./driver.cjs');
const { audit } = require('./axe.cjs');
const { startUserPool } = require('../support/user_pool/server.cjs');

const [port, binary, outDir] = process.argv.slice(2);
const { check } = d;
const capture = (client, name) => d.capture(client, outDir, name);
const shot = (client, name) => d.screenshot(client, outDir, name);

// A change of the row filter previews again 400 ms later (by a timer of the page): a timer of the
// page as long, started after the change, fires after it; then the preview it started ends.
async function previewFollowed(client) {
  await d.inPage(client, 'setTimeout(() => done(true), 400)');
  await d.waitFor(client, `return !document.querySelector('[data-testid="preview-data"][aria-busy="true"]')`, { what: 'the preview', timeout: 60000 });
}

const USER = { username: 'curator', password: 'Curator-pass1', groups: ['Acme-Users'] };
const PG = {
  host: process.env.KV_PG_HOST,
  port: process.env.KV_PG_PORT,
  user: process.env.KV_PG_USER,
  password: process.env.KV_PG_PASSWORD,
  database: process.env.KV_PG_DATABASE,
};
const DATASET = 'dataset_1700000000000';

const appDir = (base) => path.join(process.env[base], 'com.kestrowvantel.tabulo');

function writeConfigs(pool, dir) {
  const web = JSON.parse(fs.readFileSync(path.resolve(__dirname, '../../web/config/config.test.json'), 'utf8'));
  web.aws.cognito = { userPoolId: pool.poolId, userPoolClientId: pool.clientId, userPoolEndpoint: pool.url };
  const webFile = path.join(dir, 'web-config.json');
  fs.writeFileSync(webFile, JSON.stringify(web, null, 2));
  fs.mkdirSync(appDir('XDG_CONFIG_HOME'), { recursive: true });
  fs.writeFileSync(path.join(appDir('XDG_CONFIG_HOME'), 'config.json'), JSON.stringify(web, null, 2));
  return webFile;
}

// A CSV file above the size the preview reads whole, so its total is estimated and then counted.
function writeLargeCsv(file) {
  const fd = fs.openSync(file, 'w');
  fs.writeSync(fd, 'NHS Number,Admitted,Age,Ward,Notes\n');
  const wards = ['ICU', 'HDU', 'AMU', 'CCU'];
  const block = [];
  for (let i = 0; i < 2_400_000; i++) {
    block.push(`${9434765919 + (i % 9)},2025-02-${String((i % 28) + 1).padStart(2, '0')},${20 + (i % 70)},${wards[i % 4]},routine note ${i % 1000}`);
    if (block.length === 20000) {
      fs.writeSync(fd, block.join('\n') + '\n');
      block.length = 0;
    }
  }
  if (block.length) fs.writeSync(fd, block.join('\n') + '\n');
  fs.closeSync(fd);
}

// An xlsx workbook with a cover sheet and a data sheet whose table starts at B3 (Excel numbering).
function writeWorkbook(file) {
  const script = String.raw`
import sys, zipfile
from xml.sax.saxutils import escape
def cell(ref, v):
    if isinstance(v, (int, float)): return f'<c r="{ref}"><v>{v}</v></c>'
    return f'<c r="{ref}" t="inlineStr"><is><t>{escape(v)}</t></is></c>'
def sheet(rows):
    out = []
    for r, cells in rows:
        out.append(f'<row r="{r}">' + ''.join(cell(ref, v) for ref, v in cells) + '</row>')
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>'
            + ''.join(out) + '</sheetData></worksheet>')
cover = sheet([(1, [('A1', 'Monthly theatre extract')])])
data = [(1, [('B1', 'Theatre list, March')]), (3, [('B3', 'Patient ID'), ('C3', 'Procedure'), ('D3', 'Minutes'), ('E3', 'Postcode')])]
for i in range(12):
    r = 4 + i
    data.append((r, [(f'B{r}', f'MRN{1000 + i}'), (f'C{r}', ['Hip', 'Knee', 'Cataract'][i % 3]), (f'D{r}', 30 + i * 5), (f'E{r}', ['LS1 4AP', 'SW1A 2AA', 'M1 1AE'][i % 3])]))
z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)
z.writestr('[Content_Types].xml', '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/><Override PartName="/xl/worksheets/sheet2.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>')
z.writestr('_rels/.rels', '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>')
z.writestr('xl/workbook.xml', '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Cover" sheetId="1" r:id="rId1"/><sheet name="Theatre" sheetId="2" r:id="rId2"/></sheets></workbook>')
z.writestr('xl/_rels/workbook.xml.rels', '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet2.xml"/></Relationships>')
z.writestr('xl/worksheets/sheet1.xml', cover)
z.writestr('xl/worksheets/sheet2.xml', sheet(data))
z.close()
`;
  execFileSync('python3', ['-c', script, file]);
}

// A table in a schema of its own, which the connection's default search path does not reach.
// An OpenDocument workbook saved with a password: its content is encrypted, as its manifest says.
function writeLockedWorkbook(file) {
  const script = `import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('mimetype', 'application/vnd.oasis.opendocument.spreadsheet', compress_type=zipfile.ZIP_STORED)
    z.writestr('META-INF/manifest.xml', '<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0"><manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"><manifest:encryption-data manifest:checksum-type="SHA1/1K"/></manifest:file-entry></manifest:manifest>')
    z.writestr('content.xml', bytes([0x8b, 0x1f, 0x02, 0x55]) + b' sealed')`;
  execFileSync('python3', ['-c', script, file]);
}

function seedPostgres() {
  const sql = `SET client_min_messages = warning; DROP SCHEMA IF EXISTS clinic CASCADE; CREATE SCHEMA clinic;
    CREATE TABLE clinic.admissions (nhs_number text, admitted date, ward text, age integer);
    INSERT INTO clinic.admissions SELECT (9434765919 + g % 9)::text, date '2025-01-01' + g % 60, (ARRAY['ICU','HDU','AMU'])[1 + g % 3], 20 + g % 60 FROM generate_series(1, 240) g;
    ANALYZE clinic.admissions;
    CREATE TABLE clinic.discharges (nhs_number text, discharged date);`;
  execFileSync('psql', ['-h', PG.host, '-p', PG.port, '-U', PG.user, '-d', PG.database, '-v', 'ON_ERROR_STOP=1', '-q', '-c', sql], {
    env: { ...process.env, PGPASSWORD: PG.password },
  });
}

// One statement's answer, unaligned and without headers.
function psql(sql) {
  return execFileSync('psql', ['-h', PG.host, '-p', PG.port, '-U', PG.user, '-d', PG.database, '-At', '-c', sql], {
    env: { ...process.env, PGPASSWORD: PG.password },
    encoding: 'utf8',
  });
}

const storage = (client, key) => client.executeScript(`return localStorage.getItem(${JSON.stringify(key)})`, []);
const stored = async (client, key) => JSON.parse((await storage(client, key)) || 'null');
const source = async (client, id) => (await stored(client, 'dataSets'))[0].dataSources.find((s) => s.id === id);
const totalLine = (client) => client.executeScript("const e = document.querySelector('[data-testid=\"row-total-line\"]'); return e ? e.innerText : ''", []);

const choose = (client, testId, value) => d.chooseOption(client, testId, value);

// Signs in, first signing out a session that an earlier test file left signed in.
async function signIn(client) {
  const where = await d.waitFor(
    client,
    `return document.querySelector('[data-testid="login-username"]') ? 'login'
       : document.body.innerText.includes('Welcome to Kestrow Vantel') ? 'home' : '';`,
    { what: 'sign-in or home page', timeout: 20000 },
  );
  if (where === 'home') {
    await d.click(client, '[data-testid="sign-out"]');
    await d.onRoute(client, '/auth/login');
  }
  await d.type(client, '[data-testid="login-username"]', USER.username);
  await d.type(client, '[data-testid="login-password"]', USER.password);
  await d.click(client, '[data-testid="login-submit"]');
  await d.waitForText(client, 'Welcome to Kestrow Vantel', 15000);
  check('the home page\'s header names the program by its name', (await headerTitle(client)) === 'Kestrow Vantel Tabulo', await headerTitle(client));
}

// The title in the page's header.
const headerTitle = (client) => client.executeScript("const h = document.querySelector('header .MuiTypography-h4'); return h ? h.innerText.trim() : ''", []);

async function seedDataSet(client) {
  const now = new Date();
  const fy = now.getMonth() >= 3 ? now.getFullYear() : now.getFullYear() - 1;
  const dataSet = {
    id: DATASET,
    name: 'Theatre and critical care',
    periodStart: new Date(fy, 3, 1).toISOString(),
    periodEnd: new Date(fy + 1, 2, 31, 23, 59, 59).toISOString(),
    financialYear: fy,
    spansMultipleYears: false,
    dataSources: [],
    dataSourceGroups: [],
    clientId: 'Acme',
    createdAt: now.toISOString(),
    updatedAt: now.toISOString(),
  };
  // The wizard starts from no saved connections, whatever an earlier test left behind.
  await client.executeScript('localStorage.setItem("dataSets", arguments[0]); localStorage.removeItem("sqlConnections"); window.beforeReload = true; window.location.reload();', [JSON.stringify([dataSet])]);
  await d.waitFor(client, "return !window.beforeReload && document.body.innerText.includes('Welcome')", { what: 'the reloaded page', timeout: 20000 });
}

async function newSource(client, type) {
  await client.executeScript(`window.location.hash = '/tabulo/dataset/${DATASET}/datasource/new'`, []);
  await d.waitForText(client, 'Select Data Source Type', 15000);
  await d.click(client, `[data-testid="type-${type}"]`);
}

// Presses the editor's Save and answers the texts its button showed, in order, until "Saved!".
async function saveAndWatch(client) {
  await client.executeScript(`const text = () => (document.querySelector('[data-testid="save-source"]') || {}).innerText?.trim() ?? '';
    window.__saveTexts = [text()];
    window.__saveWatch = new MutationObserver(() => { const t = text(); if (t && t !== window.__saveTexts.at(-1)) window.__saveTexts.push(t); });
    window.__saveWatch.observe(document.body, { subtree: true, childList: true, characterData: true });`, []);
  await d.click(client, '[data-testid="save-source"]');
  await d.waitForText(client, 'Saved!');
  return client.executeScript('window.__saveWatch.disconnect(); return window.__saveTexts', []);
}

// A new CSV source of an empty file: the editor says the file is empty, and nothing on the page
// asks for a file still.
async function emptyCsvSource(client, file) {
  await newSource(client, 'csv');
  await d.waitForText(client, 'Create CSV Data Source');
  await d.type(client, '[data-testid="file-path"]', file);
  await d.click(client, '[data-testid="preview-data"]');
  await d.waitForText(client, 'The file is empty', 20000);
  await d.settled(client);
  const text = await d.textOf(client);
  check('an empty CSV file is said to be empty, and nothing asks to select and validate a file', !text.includes('Please select a file and validate it first'), text.slice(0, 800));
  await shot(client, 'source-csv-empty');
  await client.executeScript(`window.location.hash = '/tabulo/dataset/${DATASET}'`, []);
}

// A new CSV source of `file` under `name`, previewed.
async function previewNewCsv(client, file, name) {
  await newSource(client, 'csv');
  await d.waitForText(client, 'Create CSV Data Source');
  await d.type(client, '[data-testid="file-path"]', file);
  await d.type(client, '[data-testid="source-name"]', name);
  await d.click(client, '[data-testid="preview-data"]');
  await d.waitFor(client, "return !!document.querySelector('[data-testid=\"data-preview\"]')", { what: 'CSV preview', timeout: 30000 });
}

async function csvSource(client, file) {
  await previewNewCsv(client, file, 'Admissions extract');
  const first = await totalLine(client);
  check('a large file first shows its estimated total while it is counted', /of about [\d,]+ total \(counting…\)/.test(first) || /of 2,400,000 total/.test(first), first);
  await d.waitFor(client, "return !document.querySelector('[data-testid=\"row-total-line\"]').innerText.includes('counting')", { what: 'the count', timeout: 60000 });
  const exact = await totalLine(client);
  check('the exact count replaces the estimate', exact.includes('of 2,400,000 total'), exact);
  const columns = await client.executeScript("return document.querySelector('[data-testid=\"column-counts\"]').innerText", []);
  check('every column of the file is configured', columns.startsWith('5/5 columns selected'), columns);
  await d.clickButton(client, 'Auto-detect Sensitive Data');
  await d.waitFor(client, "return document.querySelector('[data-testid=\"column-counts\"]').innerText.includes('pseudonymized')", { what: 'detection' });
  await shot(client, 'source-csv');

  // A row filter on the ward: the preview follows it, and its count is cancelled midway.
  await d.click(client, '[data-testid="filter-enable"]');
  await d.clickButton(client, '+ Add condition');
  await previewFollowed(client);
  await choose(client, 'filter-column', 'Ward');
  await d.type(client, '[data-testid="filter-value"]', 'ICU');
  // Once the preview has followed the changes, Preview Data starts a fresh count to cancel.
  await previewFollowed(client);
  // A count the settled changes started may still run, and may finish with the filter's total: let
  // it end first, so that the count Preview Data starts is the only one left to cancel.
  await d.waitFor(client, "return !document.querySelector('[data-testid=\"cancel-count\"]')", { what: 'the earlier count', timeout: 60000 });
  const matchingBefore = (await totalLine(client)).match(/of [\d,]+ matching the filter/);
  // The page itself presses Cancel the moment the count shows it, so a fast machine cannot finish
  // the count before the test gets there.
  await client.executeScript(
    `window.__counting = null;
     const watch = new MutationObserver(() => {
       const cancel = document.querySelector('[data-testid="cancel-count"]');
       if (!cancel) return;
       watch.disconnect();
       const line = document.querySelector('[data-testid="row-total-line"]');
       window.__counting = line ? line.innerText : '';
       cancel.click();
     });
     watch.observe(document.body, { childList: true, subtree: true });`,
    [],
  );
  await d.click(client, '[data-testid="preview-data"]');
  await d.waitFor(client, 'return window.__counting !== null', { what: 'the filtered count', timeout: 20000 });
  const counting = await client.executeScript('return window.__counting', []);
  check('a filtered count shows that it is counting matches', counting.includes('counting rows that match the filter…'), counting);
  await d.waitFor(client, "return !document.querySelector('[data-testid=\"cancel-count\"]')", { what: 'count cancelled' });
  // A late answer of the cancelled count must change nothing: a window of the clock for it to come
  // in (no page state tells that it has).
  await d.idle(3000);
  const after = await totalLine(client);
  // What the cancelled count leaves is the total known before it (for the same filter), or none.
  const matchingAfter = after.match(/of [\d,]+ matching the filter/);
  check('a cancelled count leaves no new total and no counting note', !after.includes('counting') && (!matchingAfter || (!!matchingBefore && matchingAfter[0] === matchingBefore[0])), after);
  await shot(client, 'source-csv-filter');

  await client.executeScript('window.scrollTo(0, 0)', []);
  const shown = await saveAndWatch(client);
  check('Save says at once that it is saving, before it says "Saved!"', shown.indexOf('Saving...') > 0 && shown.indexOf('Saving...') < shown.indexOf('Saved!'), shown.join(' → '));
  await d.waitFor(client, "return window.location.hash.includes('/datasource/ds_')", { what: 'the saved route' });
  const id = (await client.executeScript('return window.location.hash', [])).split('/').pop();
  const saved = await source(client, id);
  check(
    'the CSV source is saved with its settings, filter and protected columns',
    saved.type === 'csv' && saved.configuration.filePath === file && saved.configuration.filter.enabled === true &&
      saved.configuration.filter.root.conditions[0].column === 'Ward' && saved.configuration.importConfiguration.pseudonymizedColumns >= 1,
    JSON.stringify(saved).slice(0, 800),
  );
  await capture(client, 'source-csv-saved');
}

// A CSV file one of whose records is wider than the preview's column window: the preview says how
// many columns it leaves out. Its fields past the header are columns of their own, so the editor
// lists the window's 16,384 columns: every one is reached by the keyboard and by scrolling its
// table, and the source is saved with all of them and the protection set on the last.
async function wideCsvSource(client, file) {
  await previewNewCsv(client, file, 'Wide extract');
  const line = await totalLine(client);
  check('a preview says how many columns past its window it leaves out', line.includes('6 more columns are left out (a preview shows 16,384 columns at most'), line);
  const counts = await client.executeScript("return document.querySelector('[data-testid=\"column-counts\"]').innerText", []);
  check('the editor lists the 16,384 columns of the window', counts.startsWith('16384/16384 columns selected'), counts);
  const nameAt = (i) => (i === 0 ? 'id' : i === 1 ? 'name' : `Column${i + 1}`);
  const editorRows = "document.querySelectorAll('[data-testid=\"column-editor\"] tbody tr[data-list-index]')";
  const laidOut = await client.executeScript(`const rows = ${editorRows}; return [rows.length, Number(rows[rows.length - 1].dataset.listIndex)]`, []);
  check('the editor lays out only the rows about its view', laidOut[0] < 100, JSON.stringify(laidOut));

  // By keyboard: Tab goes on from the last row laid out into the rows past it, each brought into view
  // (a row takes four stops: import, target type, the two protections; no pattern while unprotected).
  const last = laidOut[1];
  await client.executeScript('document.querySelector(arguments[0]).focus()', [`input[aria-label="Anonymise ${nameAt(last)}"]`]);
  for (let i = 0; i < 4 * 12 + 1; i++) await d.pressKeys(client, [d.KEYS.tab]);
  const reached = await client.executeScript(
    `const e = document.activeElement; const box = document.querySelector('[data-testid="column-editor"]').getBoundingClientRect();
     const r = e.getBoundingClientRect();
     return { label: e.getAttribute('aria-label'), inView: r.top >= box.top && r.bottom <= box.bottom };`,
    [],
  );
  check('Tab reaches the rows past those first laid out, in view', reached.label === `Import ${nameAt(last + 13)}` && reached.inView, JSON.stringify(reached));

  // By mouse: the table scrolled to its end shows the last column, whose protection is set; the
  // row grown by its pattern's controls moves nothing else.
  const lastInView = `const box = document.querySelector('[data-testid="column-editor"]'); const e = document.querySelector('input[aria-label="Import Column16384"]');
    if (!e) return false; const b = box.getBoundingClientRect(); const r = e.closest('tr').getBoundingClientRect(); return r.top >= b.top && r.top < b.bottom;`;
  await client.executeScript("const box = document.querySelector('[data-testid=\"column-editor\"]'); box.scrollTop = box.scrollHeight;", []);
  await d.settled(client);
  check('the table scrolled to its end shows the last column', await client.executeScript(lastInView, []), 'not in view');
  await d.click(client, 'input[aria-label="Pseudonymize Column16384"]');
  await d.waitFor(client, "return document.querySelector('[data-testid=\"column-counts\"]').innerText.includes('1 pseudonymized')", { what: 'the last column pseudonymised' });
  await d.settled(client);
  check('the last column stays in view once protected', await client.executeScript(lastInView, []), 'moved away');
  await shot(client, 'source-csv-wide');
  // The table laid out in part reads as one table of all its rows (the gaps hidden from readers).
  const serious = (await audit(client)).violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
  check('the wide editor: axe finds nothing serious or critical', serious.length === 0, JSON.stringify(serious, null, 1));

  await client.executeScript('window.scrollTo(0, 0)', []);
  await d.click(client, '[data-testid="save-source"]');
  await d.waitForText(client, 'Saved!');
  await d.waitFor(client, "return window.location.hash.includes('/datasource/ds_')", { what: 'the saved route' });
  const id = (await client.executeScript('return window.location.hash', [])).split('/').pop();
  const columns = (await source(client, id)).configuration.importConfiguration.columns;
  check(
    'the wide source is saved with every column and the protection set far down',
    columns.length === 16384 && columns[16383].name === 'Column16384' && columns[16383].shouldPseudonymize && columns.filter((c) => c.shouldPseudonymize).length === 1,
    `${columns.length} columns; last ${JSON.stringify(columns.at(-1))}`,
  );
}

async function excelSource(client, file, locked) {
  await newSource(client, 'excel');
  const heading = await d.waitFor(client, "return document.querySelector('h1')?.innerText.trim()", { what: 'the heading' });
  check('a new Excel source is headed "Create Excel Data Source" under the program\'s name',
    heading === 'Create Excel Data Source' && (await headerTitle(client)) === 'Kestrow Vantel Tabulo', `${heading} | ${await headerTitle(client)}`);
  // A workbook with a password: refused with its advice, under one title and no chain of prefixes.
  await d.type(client, '[data-testid="file-path"]', locked);
  await d.click(client, '[data-testid="load-sheets"]');
  const refused = await d.waitFor(client, "return document.querySelector('[data-testid=\"editor-error\"]')?.innerText", { what: 'the refused workbook', timeout: 20000 });
  check('a workbook with a password is refused with its advice under one prefix',
    refused.includes('Failed to load sheets from Excel file') && refused.includes('This workbook is protected with a password') && (refused.match(/Failed to/g) ?? []).length === 1, refused);
  await shot(client, 'source-excel-password');
  await d.type(client, '[data-testid="file-path"]', file);
  await d.click(client, '[data-testid="load-sheets"]');
  await d.waitForText(client, 'Found 2 sheets: Cover, Theatre');
  await choose(client, 'sheet-select', 'Theatre');
  await d.type(client, '[data-testid="start-row"]', '3');
  await d.type(client, '[data-testid="end-row"]', '10');
  await d.type(client, '[data-testid="start-column"]', 'b');
  await d.type(client, '[data-testid="end-column"]', 'd');
  await d.type(client, '[data-testid="source-name"]', 'Theatre list');
  await d.click(client, '[data-testid="preview-data"]');
  await d.waitFor(client, "return !!document.querySelector('[data-testid=\"data-preview\"]')", { what: 'sheet preview', timeout: 20000 });
  const text = await d.textOf(client);
  const line = await totalLine(client);
  check('the range reads from B3 with its header and stops at the end row', text.includes('Patient ID') && text.includes('Minutes') && !text.includes('Postcode') && line.includes('Showing all 7 rows'), line + ' ' + text.slice(0, 400));
  await d.clickButton(client, 'Auto-detect Sensitive Data');
  await d.waitFor(client, "return document.querySelector('[data-testid=\"column-counts\"]').innerText.includes('pseudonymized')", { what: 'detection' });
  await shot(client, 'source-excel');
  await client.executeScript('window.scrollTo(0, 0)', []);
  await d.click(client, '[data-testid="save-source"]');
  await d.waitFor(client, "return window.location.hash.includes('/datasource/ds_')", { what: 'the saved route' });
  const id = (await client.executeScript('return window.location.hash', [])).split('/').pop();
  const saved = await source(client, id);
  const c = saved.configuration;
  check(
    'the Excel source is saved with its sheet, range and origin',
    c.sheetName === 'Theatre' && c.sheetIndex === 1 && c.startRow === 3 && c.endRow === 10 && c.startColumn === 'B' && c.endColumn === 'D' && c.rangeOrigin === 'a1' &&
      c.importConfiguration.columns.find((x) => x.name === 'Patient ID').anonPattern === 'patient_id',
    JSON.stringify(c).slice(0, 600),
  );
}

async function databaseSource(client) {
  const missing = Object.entries(PG).filter(([, v]) => !v);
  if (!check('a PostgreSQL server is named for the wizard', missing.length === 0, `missing ${missing.map(([k]) => k).join(', ')}`)) return;
  seedPostgres();
  await newSource(client, 'database');
  await d.waitForText(client, 'Create Database Data Sources');
  await d.waitForText(client, 'No saved connections yet.');
  await d.click(client, '[data-testid="create-connection"]');
  await d.waitFor(client, "return !!document.querySelector('[data-testid=\"connection-form\"]')", { what: 'connection form' });
  await d.type(client, '[data-testid="conn-name"]', 'Clinical warehouse');
  await choose(client, 'conn-dbType', 'postgresql');
  await d.type(client, '[data-testid="conn-host"]', PG.host);
  await d.type(client, '[data-testid="conn-port"]', PG.port);
  await d.type(client, '[data-testid="conn-database"]', PG.database);
  await d.type(client, '[data-testid="conn-schema"]', 'clinic');
  await d.type(client, '[data-testid="conn-username"]', PG.user);
  await d.type(client, '[data-testid="conn-password"]', PG.password);
  await choose(client, 'conn-sslMode', 'disable');
  await d.click(client, '[data-testid="test-connection"]');
  await d.waitForText(client, 'Connected (', 30000);
  await d.click(client, '[data-testid="save-connection"]');
  await d.waitForText(client, 'Selected');
  await shot(client, 'wizard-connection');
  await d.click(client, '[data-testid="wizard-next"]');
  await d.waitFor(client, "return document.querySelectorAll('[data-testid=\"table-row\"]').length > 0", { what: 'table list', timeout: 30000 });
  const tables = await d.textOf(client);
  check('the table list shows the schema and the approximate rows', tables.includes('clinic.admissions') && tables.includes('~240'), tables.slice(0, 800));
  const unanalysed = await client.executeScript(`const row = Array.from(document.querySelectorAll('[data-testid="table-row"]')).find((r) => r.innerText.includes('clinic.discharges'));
    return row ? row.querySelector('td:last-child').innerText.trim() : ''`, []);
  check('a table the database has not analysed says its row count is not known yet', unanalysed === 'not known yet', JSON.stringify(unanalysed));
  await d.click(client, '[data-testid="table-row"] td:nth-child(2)');
  await shot(client, 'wizard-tables');
  await d.click(client, '[data-testid="wizard-next"]');
  await d.waitForText(client, 'Configure Data Sources');
  await d.click(client, '[data-testid="configure-card"] [role="button"]');
  await d.click(client, '[data-testid="wizard-preview"]');
  await d.waitFor(client, "return !!document.querySelector('[data-testid=\"data-preview\"]') || document.body.innerText.includes('Failed to preview')", { what: 'table preview', timeout: 30000 });
  const failed = await d.textOf(client);
  check('a table outside the default schema previews', !failed.includes('Failed to preview'), failed.slice(0, 600));
  await d.waitFor(client, "return document.querySelector('[data-testid=\"row-total-line\"]').innerText.includes('of 240 total')", { what: 'exact count', timeout: 30000 });
  await d.clickButton(client, 'Auto-detect Sensitive Data');
  await shot(client, 'wizard-configure');
  await d.click(client, '[data-testid="wizard-create"]');
  await d.waitFor(client, `return window.location.hash.replace(/^#/, '') === '/tabulo/dataset/${DATASET}'`, { what: 'the data set page', timeout: 15000 });
  const all = (await stored(client, 'dataSets'))[0].dataSources;
  const db = all.find((s) => s.type === 'database');
  check(
    'the wizard adds the table source with its schema and column configuration',
    db && db.name === 'Clinical warehouse - admissions' && db.configuration.tableName === 'admissions' && db.configuration.schema === 'clinic' &&
      db.configuration.connectionId && db.configuration.importConfiguration.columns.find((c) => c.name === 'nhs_number').anonPattern === 'nhs_number',
    JSON.stringify(db).slice(0, 800),
  );

  // The editor opens the source linked, and previews it without a test.
  // Opened from its card on the data set page, as a user would.
  const editDatabaseSource = `const card = Array.from(document.querySelectorAll('[data-testid="source-card"]')).find((c) => c.innerText.includes('Clinical warehouse - admissions'));
    const edit = card && card.querySelector('button[aria-label="Edit data source"]');
    if (edit) edit.click();
    return !!edit;`;
  await d.waitFor(client, editDatabaseSource, { what: 'the database source card', timeout: 15000 });
  await d.waitForText(client, 'Connection linked', 15000);
  await d.click(client, '[data-testid="preview-data"]');
  await d.waitFor(client, "const e = document.querySelector('[data-testid=\"row-total-line\"]'); return e && e.innerText.includes('of 240 total')", { what: 'editor preview', timeout: 30000 });
  await shot(client, 'source-database');

  // A custom query that would run for minutes: Stop ends it in the window and on the server.
  const SLOW = 'WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 2000000000) SELECT max(n) AS m FROM r';
  const useQuery = `const l = Array.from(document.querySelectorAll('label')).find((x) => x.innerText.trim() === 'Use custom SQL query'); l.querySelector('input').click(); return true;`;
  const queryField = 'textarea[placeholder^="SELECT * FROM your_table"]';
  // The program runs a custom query as the view it checked, so its statement is found by the
  // program's connection, not by the query's text.
  const slowRunning = () =>
    psql(`SELECT count(*) FROM pg_stat_activity WHERE application_name = 'Kestrow Vantel Tabulo' AND state = 'active' AND query LIKE '%FROM pg_temp.kv_checked_%' AND pid <> pg_backend_pid()`).trim() !== '0';
  await client.executeScript(useQuery, []);
  await d.type(client, queryField, SLOW);
  await d.click(client, '[data-testid="preview-data"]');
  await d.waitFor(client, "return !!document.querySelector('[data-testid=\"stop-preview\"]')", { what: 'the Stop button' });
  const seen = await d.until(slowRunning, { every: 100 });
  check('the slow preview runs on the server', seen, 'never seen');
  await shot(client, 'source-database-preview-running');
  await d.click(client, '[data-testid="stop-preview"]');
  await d.waitFor(client, "return !document.querySelector('[data-testid=\"stop-preview\"]') && document.body.innerText.includes('Preview stopped')", { what: 'the preview stopped' });
  const gone = await d.until(() => !slowRunning(), { every: 100 });
  check('Stop ends the preview on the server too', gone, 'still running');
  await shot(client, 'source-database-preview-stopped');
  // Back to the saved table source, so that leaving the editor asks nothing.
  await d.type(client, queryField, '');
  await client.executeScript(useQuery, []);

  // Deleting the connection the wizard has chosen leaves no choice behind: no source can be made
  // through a connection that is gone.
  await newSource(client, 'database');
  await d.waitForText(client, 'Create Database Data Sources');
  await d.click(client, '[data-testid="connection-tile"] button');
  await d.waitForText(client, 'Selected');
  const nextEnabled = "const b = document.querySelector('[data-testid=\"wizard-next\"]'); return !!b && !b.disabled";
  check('the chosen connection lets the wizard go on', await client.executeScript(nextEnabled, []));
  await d.click(client, '[data-testid="connection-tile"] button[aria-label="Delete connection"]');
  await d.click(client, '[data-testid="confirm-yes"]');
  await d.waitForText(client, 'No saved connections yet.');
  await d.waitFor(client, "return !document.querySelector('[data-testid=\"confirm-dialog\"]')", { what: 'the question closed' });
  await shot(client, 'wizard-connection-deleted');
  check('after its chosen connection is deleted the wizard waits for another', !(await client.executeScript(nextEnabled, [])), (await d.textOf(client)).slice(0, 400));
}

async function main() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tabulo-e2e-sources-'));
  const pool = await startUserPool({ users: [USER] });
  const csv = path.join(tmp, 'admissions_2025.csv');
  const book = path.join(tmp, 'theatre.xlsx');
  const wide = path.join(tmp, 'wide.csv');
  writeLargeCsv(csv);
  writeWorkbook(book);
  fs.writeFileSync(wide, 'id,name\n' + '1,a' + ','.repeat(16388) + '\n2,b\n');
  const empty = path.join(tmp, 'empty.csv');
  fs.writeFileSync(empty, '');
  const locked = path.join(tmp, 'locked.ods');
  writeLockedWorkbook(locked);
  const client = await d.startProgram(port, binary, [`--test-web-config=${writeConfigs(pool, tmp)}`]);
  try {
    await d.scriptTimeout(client, 15000);
    await client.setWindowRect(null, null, 1600, 900).catch(() => {});
    await signIn(client);
    await seedDataSet(client);
    await csvSource(client, csv);
    await wideCsvSource(client, wide);
    await emptyCsvSource(client, empty);
    await excelSource(client, book, locked);
    await databaseSource(client);
  } catch (e) {
    await shot(client, 'failure-sources').catch(() => {});
    console.log('--- page at failure: ' + (await d.textOf(client).catch(() => '?')).replace(/\s+/g, ' ').slice(0, 800));
    throw e;
  } finally {
    await client.deleteSession().catch(() => {});
    await pool.close();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

d.runMain(main);
