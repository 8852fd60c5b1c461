// A new analyst's walk through the main road in the real window, for what the road's other tests
// do not look at: a quick-create year's suggested name is replaced by what the analyst types into
// the name field (entered with the mouse or with Tab), not added to; the export dialog's progress
// counts the sources this export writes (one ticked of two), not every source of the data set; the
// decrypt page, the data set list and the export result write days and counts as every page does (in
// the program's locale: run with LANG=de_DE.UTF-8 to see a German one); a group seeded from a
// source whose NHS numbers and MRNs read as numbers keeps them as text; after "Create Data Set" the
// focus is on the new data set; at 1366x768 a CSV file whose first line is blanks and one whose
// records are wider than its header are offered in the CSV editor with every field as a column
// (Column1…3, Column3), and their export holds every field of both files.
//   node walk.e2e.cjs <driver port> <program> <output folder>
// The backend stand-in is `backend_stand_in` beside the program.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const d = require('./driver.cjs');
const { startUserPool } = require('../support/user_pool/server.cjs');

const [port, binary, outDir] = process.argv.slice(2);
const check = (name, ok, detail) => d.check(name, ok, String(detail).replace(/\n/g, ' \u23ce '));
const USER = { username: 'walker', password: 'Walker-pass1', groups: ['Acme-Users'] };
const SAMPLE = path.resolve(__dirname, '../../scripts/sample_data.py');
const DATA_SET = 'Ward returns';
const CREATED = new Date(2026, 11, 14, 14, 36, 0);

const fyOf = (date) => (date.getMonth() >= 3 ? date.getFullYear() : date.getFullYear() - 1);

const { systemDay, systemCount } = d;

// Referrals whose NHS numbers read as numbers except for a filler and a blank, and MRNs of digits
// with leading zeros.
function writeReferrals(file) {
  const rows = ['NHS Number,MRN,Ward,Referred'];
  const nhs = ['9434765919', '4010232137', 'UNKNOWN', '9434765870', '', '4857773456'];
  for (let i = 0; i < 60; i++) rows.push(`${nhs[i % nhs.length]},${String(1200 + i).padStart(8, '0')},${['ICU', 'HDU'][i % 2]},2025-0${(i % 9) + 1}-1${i % 9}`);
  fs.writeFileSync(file, rows.join('\n') + '\n');
}

function dataSet(admissions, referrals) {
  const iso = CREATED.toISOString();
  const fy = fyOf(new Date());
  const columns = ['record_id', 'nhs_number', 'date_of_birth', 'sex', 'postcode', 'admission_date', 'specialty', 'length_of_stay_days', 'notes'].map((name) => ({
    name, originalType: 'string', targetType: 'string', shouldImport: true, shouldPseudonymize: name === 'nhs_number', shouldAnonymize: false,
  }));
  const csv = (id, name, filePath, importConfiguration) => ({ id, name, type: 'csv', isActive: true, createdAt: iso, updatedAt: iso,
    configuration: { filePath, delimiter: ',', hasHeader: true, dateLocale: 'uk', ...(importConfiguration ? { importConfiguration } : {}) } });
  return {
    id: 'dataset_e2e_walk', name: DATA_SET, description: '', periodStart: new Date(fy, 3, 1).toISOString(), periodEnd: new Date(fy + 1, 2, 31, 23, 59, 59).toISOString(),
    financialYear: fy, spansMultipleYears: false, clientId: 'Acme', createdAt: iso, updatedAt: iso,
    dataSources: [
      csv('ds_e2e_admissions', 'Admissions', admissions, { columns, totalColumns: 9, importedColumns: 9, pseudonymizedColumns: 1, anonymizedColumns: 0 }),
      csv('ds_e2e_referrals', 'Referrals', referrals),
    ],
  };
}

// A quick-create year fills the name with its suggestion; the analyst enters the name field with
// the mouse or with Tab and types the name they want.
async function quickCreateName(client) {
  const year = fyOf(new Date());
  const list = await d.textOf(client);
  const period = `${systemDay(year, 4, 1)} – ${systemDay(year + 1, 3, 31)}`;
  check('the data set list writes its year’s period as every page does', list.includes(period), `${period} | ${list.slice(0, 400)}`);
  await d.click(client, '[data-testid="create-new"]');
  await d.waitFor(client, "return !!document.querySelector('[data-testid=\"create-panel\"]')", { what: 'the create panel open' });
  await d.settled(client);
  const ways = [
    ['clicked', () => d.click(client, '[data-testid="create-name"]')],
    ['entered with Tab', async () => check('Tab from the year reaches the name field', (await d.tabTo(client, 'create-name')).focused, await d.focusedTestId(client))],
  ];
  for (const [how, enter] of ways) {
    await d.click(client, `[data-testid="quick-${year}"]`);
    const suggested = await client.executeScript("return document.querySelector('[data-testid=\"create-name\"]').value", []);
    await enter();
    await d.pressKeys(client, [...'Ward returns']);
    const name = await client.executeScript("return document.querySelector('[data-testid=\"create-name\"]').value", []);
    check(`the name field ${how} after a quick-create takes the typed name in place of the suggestion`, name === 'Ward returns' && /Data Set$/.test(suggested), `suggested ${JSON.stringify(suggested)}, now ${JSON.stringify(name)}`);
  }
  await d.screenshot(client, outDir, 'walk-quick-create-name');
  await d.clickButton(client, 'Cancel');
  await d.waitFor(client, "return !document.querySelector('[data-testid=\"create-panel\"]')", { what: 'the create panel closed' });
}

// "Create Data Set" by keyboard: the focus goes to the new data set on the list, in view.
async function createMovesFocus(client) {
  await client.executeScript("window.location.hash = '/tabulo'", []);
  await d.onRoute(client, '/tabulo');
  await d.click(client, '[data-testid="create-new"]');
  await d.waitFor(client, "return !!document.querySelector('[data-testid=\"create-panel\"]')", { what: 'the create panel open' });
  // The panel opens with a transition: a click while it still moves can land beside the field.
  await d.settled(client);
  await d.click(client, `[data-testid="quick-${fyOf(new Date())}"]`);
  await d.click(client, '[data-testid="create-name"]');
  await d.waitFor(client, "return document.activeElement?.dataset.testid === 'create-name'", { what: 'the name field focused' });
  await d.pressKeys(client, [...'Stroke audit']);
  await d.tabTo(client, 'create-submit', 20);
  await d.pressKeys(client, [d.KEYS.enter]);
  await d.waitFor(client, "return !document.querySelector('[data-testid=\"create-panel\"]')", { what: 'the create panel closed' });
  const focus = await d.waitFor(client, `const e = document.activeElement; const r = e.getBoundingClientRect();
    return e && e.id.startsWith('dataset-name-') ? JSON.stringify({ name: e.innerText.trim(), inView: r.top >= 0 && r.bottom <= window.innerHeight }) : ''`,
  { what: 'the focus on the new data set', timeout: 10000 }).catch(async () => `focus on ${await d.focusedTestId(client)}`);
  const seen = focus.startsWith('{') ? JSON.parse(focus) : { name: focus };
  check('after "Create Data Set" the focus is on the new data set, in view', seen.name === 'Stroke audit' && seen.inView === true, focus);
  await d.screenshot(client, outDir, 'walk-created-focus');
}

// One source ticked of two: every progress line counts one source.
async function exportOneOfTwo(client, answers, folder) {
  fs.mkdirSync(folder);
  await d.openExportDialog(client);
  await d.chooseExportSources(client, ['Admissions']);
  await d.click(client, '[data-testid="format-csv"] input');
  fs.writeFileSync(answers, `${folder}\n`);
  await client.executeScript(`window.__e2eLines = [];
    new MutationObserver(() => {
      const box = document.querySelector('[data-testid="export-progress"]');
      const line = box && Array.from(box.querySelectorAll('.MuiTypography-caption')).map((e) => e.innerText).find((t) => t.startsWith('Exporting:'));
      if (line && window.__e2eLines[window.__e2eLines.length - 1] !== line) window.__e2eLines.push(line);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });`, []);
  await d.click(client, '[data-testid="export-start"]');
  const text = await d.waitFor(client, "const e = document.querySelector('[data-testid=\"export-result\"], [data-testid=\"export-error\"]'); return e && !document.querySelector('[data-testid=\"export-progress\"]') ? e.innerText : ''", { what: 'the export result', timeout: 120000 });
  const lines = await client.executeScript('return window.__e2eLines', []);
  const count = (label) => Number((text.match(new RegExp(`${label}: (\\d+)`)) ?? [])[1]);
  check('the export of the one ticked source succeeded', count('Total Sources') === 1 && count('Successful Exports') === 1 && count('Failed Exports') === 0, text.slice(0, 400));
  check('the progress counts the one source this export writes', lines.length > 0 && lines.every((l) => / - Source 1 of 1$/.test(l)), JSON.stringify(lines));
  check('the export result writes its row count as every page does', text.includes(`Admissions: ${systemCount(2000)} rows exported`), text.slice(0, 600));
  await d.click(client, '[aria-label="Close export dialog"]');
  await d.waitFor(client, `return !document.querySelector('${d.EXPORT_DIALOG}')`, { what: 'dialog closed' });
}

// The decrypt page's choice of data set names its creation day and time in the system's order.
async function decryptDates(client) {
  await client.executeScript('window.location.hash = "#/tabulo/decrypt"', []);
  await d.waitForText(client, 'Input CSV Files');
  await d.click(client, '[data-testid="decrypt-dataset"] [role="combobox"]');
  await d.waitFor(client, "return !!document.querySelector('[role=\"listbox\"] li[data-value=\"dataset_e2e_walk\"]')", { what: 'the data set choices' });
  const option = await client.executeScript("return document.querySelector('[role=\"listbox\"] li[data-value=\"dataset_e2e_walk\"]').innerText", []);
  await d.screenshot(client, outDir, 'walk-decrypt-dataset-choice');
  await d.pressKeys(client, ['\uE00C']);
  const day = systemDay(2026, 12, 14);
  check('the decrypt page writes the data set’s creation day as every page does', option.includes(`${DATA_SET} · ${day}, `) && /\b14:36\b|\b2:36\b/.test(option), `${JSON.stringify(option)}, expected ${day}`);
}

// A group made of the referrals and seeded from them keeps NHS numbers and MRNs as text.
async function groupKeepsIdentifiersAsText(client) {
  await client.executeScript("window.location.hash = '/tabulo'", []);
  await d.onRoute(client, '/tabulo');
  await d.click(client, '[data-testid="dataset-edit"]');
  await d.waitForText(client, `Data Sources for "${DATA_SET}"`, 15000);
  await d.click(client, '[data-testid="new-group"]');
  await d.type(client, '[data-testid="group-name"]', 'Referrals by month');
  await client.executeScript("Array.from(document.querySelectorAll('[data-testid=\"pick-member\"]')).find((e) => e.innerText.includes('Referrals')).querySelector('input').click()", []);
  await d.click(client, '[data-testid="create-group"]');
  await d.waitForText(client, 'Seed it from the reference source (Referrals)', 15000);
  await d.click(client, '[data-testid="seed-from-reference"]');
  // The type each column is given, as its choice shows it.
  const typeOf = (n) => `document.querySelector('[aria-label="Target type of ${n}"]')?.closest('.MuiInputBase-root')?.querySelector('input')?.value`;
  await d.waitFor(client, `return !!${typeOf('NHS Number')}`, { what: 'the seeded mapping', timeout: 15000 });
  const types = await client.executeScript(`return [${['NHS Number', 'MRN', 'Ward'].map(typeOf).join(', ')}]`, []);
  await d.screenshot(client, outDir, 'walk-group-seeded');
  check('the seeded group keeps NHS numbers and MRNs as text', types[0] === 'string' && types[1] === 'string', JSON.stringify(types));
}

// CSV files chosen in new CSV sources as a newcomer does at 1366x768 (the path typed, "First row
// contains headers" left ticked): a first line of blanks is no header row, so the columns are
// Column1…3; the fields past a two-name header are the column Column3; header names as real files
// write them (a blank after the comma, blanks on both sides, a tab, names equal once trimmed) name
// their columns as written. The column table offers every field, and the export of the sources
// holds every field of every file under the header the file wrote, each value in its own column.
async function csvShapes(client, answers, tmp) {
  await client.setWindowRect(null, null, 1366, 768).catch(() => {});
  const shapes = [
    { name: 'Blank first line', file: 'blank_first_line.csv', text: '   \t \n000111,Ward 1,3\n000222,Ward 2,4\n',
      rows: [['Column1', 'Column2', 'Column3'], ['000111', 'Ward 1', '3'], ['000222', 'Ward 2', '4']] },
    { name: 'Wider records', file: 'wider_records.csv', text: 'a,b\n1,2,3\n4,5,6\n7,8,9\n',
      rows: [['a', 'b', 'Column3'], ['1', '2', '3'], ['4', '5', '6'], ['7', '8', '9']] },
    { name: 'Distilleries', file: 'distilleries.csv',
      text: 'RowID,Distillery, Latitude, Longitude\n1,Aberfeldy,286580,749680\n2,Aberlour,326340,842570\n',
      rows: [['RowID', 'Distillery', ' Latitude', ' Longitude'], ['1', 'Aberfeldy', '286580', '749680'], ['2', 'Aberlour', '326340', '842570']] },
    { name: 'Spending', file: 'spending.csv',
      text: 'Supplier,Transaction number, Amount ,Description\nAcme Ltd,100234, 1234.56 ,Review\nBits plc,100235, 25000.00 ,Licences\n',
      rows: [['Supplier', 'Transaction number', ' Amount ', 'Description'], ['Acme Ltd', '100234', '1234.56', 'Review'], ['Bits plc', '100235', '25000.00', 'Licences']] },
    { name: 'Codes', file: 'codes.csv', text: 'code,name,\tname,name\nA1,Alpha,ALPHA,alpha\nB2,Beta,BETA,beta\n',
      offered: ['code', 'name', 'name', 'name_1⚠'],
      rows: [['code', 'name', '\tname', 'name_1'], ['A1', 'Alpha', 'ALPHA', 'alpha'], ['B2', 'Beta', 'BETA', 'beta']] },
  ];
  const table = '[data-testid="column-editor"] tbody tr';
  for (const s of shapes) {
    const file = path.join(tmp, s.file);
    fs.writeFileSync(file, s.text);
    await client.executeScript("window.location.hash = '/tabulo/dataset/dataset_e2e_walk'", []);
    await d.waitForText(client, `Data Sources for "${DATA_SET}"`, 15000);
    await d.clickButton(client, 'Add Source');
    await d.click(client, '[data-testid="type-csv"]');
    await d.waitForText(client, 'File Configuration');
    await d.type(client, '[data-testid="source-name"]', s.name);
    await d.type(client, '[data-testid="file-path"]', file);
    await d.click(client, '[data-testid="preview-data"]');
    await d.waitFor(client, `return document.querySelectorAll('${table}').length > 0`, { what: `the columns of ${s.file}`, timeout: 30000 });
    await d.settled(client);
    const names = await client.executeScript(`return Array.from(document.querySelectorAll('${table}')).map((r) => r.cells[1].innerText.trim().split('\\n')[0])`, []);
    // The table shows a name as a page does, without the blanks around it (a renamed one marked).
    const offered = s.offered ?? s.rows[0].map((n) => n.trim());
    check(`${s.name}: the column table offers every field of the file`, JSON.stringify(names) === JSON.stringify(offered), JSON.stringify(names));
    await client.executeScript("document.querySelector('[data-testid=\"column-editor\"]').scrollIntoView({ block: 'center' })", []);
    await d.settled(client);
    await d.screenshot(client, outDir, `walk-csv-shape-${s.file.replace('.csv', '')}`);
    await d.click(client, '[data-testid="save-source"]');
    await d.waitFor(client, "return document.querySelector('[data-testid=\"save-source\"]')?.innerText.includes('Saved!')", { what: `${s.name} saved` });
  }
  const folder = path.join(tmp, 'shapes');
  fs.mkdirSync(folder);
  await client.executeScript("window.location.hash = '/tabulo/dataset/dataset_e2e_walk'", []);
  await d.waitForText(client, `Data Sources for "${DATA_SET}"`, 15000);
  await d.click(client, '[data-testid="export-dataset"]');
  await d.waitFor(client, `return !!document.querySelector('${d.EXPORT_DIALOG}')`, { what: 'export dialog' });
  await d.chooseExportSources(client, shapes.map((s) => s.name));
  await d.click(client, '[data-testid="format-csv"] input');
  fs.writeFileSync(answers, `${folder}\n`);
  await d.click(client, '[data-testid="export-start"]');
  const text = await d.waitFor(client, "const e = document.querySelector('[data-testid=\"export-result\"], [data-testid=\"export-error\"]'); return e && !document.querySelector('[data-testid=\"export-progress\"]') ? e.innerText : ''", { what: 'the export result', timeout: 120000 });
  check('the export of every shape succeeds', new RegExp(`Successful Exports: ${shapes.length}\\b`).test(text) && /Failed Exports: 0/.test(text), text.slice(0, 600));
  const archive = fs.readdirSync(folder).find((f) => f.endsWith('.tgz'));
  const into = path.join(tmp, 'shapes-unpacked');
  fs.mkdirSync(into);
  if (archive) execFileSync('tar', ['-xzf', path.join(folder, archive), '-C', into]);
  const entries = fs.readdirSync(into, { recursive: true }).map(String);
  for (const s of shapes) {
    const entry = entries.find((e) => e.endsWith(`${s.name.replace(/ /g, '_')}.csv`));
    const rows = entry ? d.parseCsv(fs.readFileSync(path.join(into, entry), 'utf8')) : [];
    check(`${s.name}: the export holds every field of the file under the columns the editor offered`, JSON.stringify(rows) === JSON.stringify(s.rows), `${entries.join(', ')}: ${JSON.stringify(rows)}`);
  }
  await d.click(client, '[aria-label="Close export dialog"]');
  await d.waitFor(client, `return !document.querySelector('${d.EXPORT_DIALOG}')`, { what: 'dialog closed' });
}

async function main() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tabulo-e2e-walk-'));
  execFileSync('python3', [SAMPLE, tmp, '--rows', '2000'], { stdio: 'ignore' });
  const referrals = path.join(tmp, 'referrals.csv');
  writeReferrals(referrals);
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
  await d.withProgram({ port, binary, args, outDir, name: 'walk' }, async (client) => {
    await d.signInAs(client, USER);
    await d.storeDataSetsAndOpenList(client, [dataSet(path.join(tmp, 'patients.csv'), referrals)], DATA_SET);
    await quickCreateName(client);
    await exportOneOfTwo(client, answers, path.join(tmp, 'out'));
    await decryptDates(client);
    await groupKeepsIdentifiersAsText(client);
    await createMovesFocus(client);
    await csvShapes(client, answers, tmp);
  }, cleanup);
}

d.runMain(main);
