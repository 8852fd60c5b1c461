// A group exports its members as their own exports do: signs in, stores a data set whose CSV source
// (the sample admissions) pseudonymises `notes` keeping its first 3 characters, generalises
// `admission_date` to year and month and keeps only the Orthopaedics rows, exports it through the
// export dialog, then groups the source on the data set page (New Group, Create group, Seed from
// reference), exports again and compares the two archives' CSV files cell for cell.
// Then a group of two wards, each holding a different column as a constant (one of them a
// generalised column), is exported beside a source that holds the same rows with the constants
// written into them: the group's file lines up with its header cell for cell, and its entry in
// "schema.json" names exactly the file's columns.
// The data set report of the first group states the row filter its member's export applies and
// the member as mapped, as the group page shows it; the wards' group page counts a column filled
// with a constant as filled, not as a difference that exports as null. Last, the export dialog
// lists the group with its members, and says what the group's file holds when one member is
// unticked.
//   node groupexport.e2e.cjs <driver port> <program> <output folder>
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const d = require('./driver.cjs');
const { startUserPool } = require('../support/user_pool/server.cjs');

const [port, binary, outDir] = process.argv.slice(2);
const { check } = d;
const capture = (client, name) => d.capture(client, outDir, name);
const USER = { username: 'grouper', password: 'Grouper-pass1', groups: ['Acme-Users'] };
const SAMPLE = path.resolve(__dirname, '../../scripts/sample_data.py');

const NAMES = ['record_id', 'nhs_number', 'date_of_birth', 'sex', 'postcode', 'admission_date', 'specialty', 'length_of_stay_days', 'notes'];
const PROTECTION = {
  notes: { shouldPseudonymize: true, anonPattern: 'generic', anonOptions: { keep: 3 } },
  admission_date: { shouldAnonymize: true, anonPattern: 'date', anonOptions: { dateGranularity: 'year-month' } },
};
const treated = (name) => ({ targetType: 'string', shouldImport: true, shouldPseudonymize: false, shouldAnonymize: false, ...PROTECTION[name] });
const importConfiguration = (names) => {
  const columns = names.map((name) => ({ name, originalType: 'string', ...treated(name) }));
  return { columns, totalColumns: columns.length, importedColumns: columns.length, pseudonymizedColumns: 1, anonymizedColumns: columns.filter((c) => c.shouldAnonymize).length };
};

function dataSetShell(id, name, dataSources, dataSourceGroups = []) {
  const now = new Date();
  const iso = now.toISOString();
  const fy = now.getMonth() >= 3 ? now.getFullYear() : now.getFullYear() - 1;
  return {
    id, name, description: '', periodStart: new Date(fy, 3, 1).toISOString(), periodEnd: new Date(fy + 1, 2, 31, 23, 59, 59).toISOString(),
    financialYear: fy, spansMultipleYears: false, clientId: 'Acme', createdAt: iso, updatedAt: iso,
    dataSources: dataSources.map((s) => ({ type: 'csv', isActive: true, createdAt: iso, updatedAt: iso, ...s })),
    dataSourceGroups: dataSourceGroups.map((g) => ({ sourceType: 'csv', createdAt: iso, updatedAt: iso, ...g })),
  };
}

function dataSet(csvFile) {
  const filter = { enabled: true, root: { id: 'root', logic: 'and', conditions: [{ id: 'c1', column: 'specialty', operator: 'eq', value: 'Orthopaedics' }], groups: [] } };
  return dataSetShell('dataset_e2e_group', 'Orthopaedic admissions', [{ id: 'ds_e2e_admissions', name: 'Admissions',
    configuration: { filePath: csvFile, delimiter: ',', hasHeader: true, dateLocale: 'uk', filter, importConfiguration: importConfiguration(NAMES) } }]);
}

// Two wards cut from the sample: the north ward's file has no `specialty` (the group holds it as
// "Cardiology"), the south ward's none of `admission_date` (held as 2024-06-15, which the group
// generalises to 2024-06). "Both wards" as one file written by a single source holds the same rows
// with those values filled in.
const WARD_ROWS = 300;
function wardFiles(tmp) {
  const [header, ...rows] = d.parseCsv(fs.readFileSync(path.join(tmp, 'patients.csv'), 'utf8'));
  const field = (v) => (/[",\n]/.test(v) ? `"${v.replace(/"/g, '""')}"` : v);
  const write = (name, names, list) => {
    const at = names.map((n) => header.indexOf(n));
    fs.writeFileSync(path.join(tmp, name), [names, ...list.map((r) => at.map((i) => r[i]))].map((r) => r.map(field).join(',')).join('\n') + '\n');
    return path.join(tmp, name);
  };
  const north = rows.slice(0, WARD_ROWS);
  const south = rows.slice(WARD_ROWS, 2 * WARD_ROWS);
  const set = (list, name, value) => list.map((r) => r.map((v, i) => (header[i] === name ? value : v)));
  return {
    north: write('north.csv', NAMES.filter((n) => n !== 'specialty'), north),
    south: write('south.csv', NAMES.filter((n) => n !== 'admission_date'), south),
    whole: write('whole.csv', NAMES, [...set(north, 'specialty', 'Cardiology'), ...set(south, 'admission_date', '2024-06-15')]),
  };
}

function wardsDataSet(files) {
  const source = (id, name, file, names) => ({ id, name, configuration: { filePath: file, delimiter: ',', hasHeader: true, dateLocale: 'uk', importConfiguration: importConfiguration(names) } });
  const group = {
    id: 'grp_e2e_wards', name: 'Both wards', memberSourceIds: ['ds_e2e_north', 'ds_e2e_south'], referenceSourceId: 'ds_e2e_north',
    canonicalSchema: NAMES.map((name) => ({ id: `c_${name}`, canonicalName: name, aliases: [], required: false, ...treated(name) })),
    memberMappings: {
      ds_e2e_north: { sourceId: 'ds_e2e_north', bindings: { c_specialty: { kind: 'constant', value: 'Cardiology' } }, unmappedPhysicalColumns: [] },
      ds_e2e_south: { sourceId: 'ds_e2e_south', bindings: { c_admission_date: { kind: 'constant', value: '2024-06-15' } }, unmappedPhysicalColumns: [] },
    },
    sourceColumn: { enabled: true, columnName: '__source', labels: { ds_e2e_north: 'North ward' } },
  };
  return dataSetShell('dataset_e2e_wards', 'Ward admissions', [
    source('ds_e2e_whole', 'Whole', files.whole, NAMES),
    source('ds_e2e_north', 'North', files.north, NAMES.filter((n) => n !== 'specialty')),
    source('ds_e2e_south', 'South', files.south, NAMES.filter((n) => n !== 'admission_date')),
  ], [group]);
}

// The run's counts as the result states them: total, successful, failed.
function counts(text) {
  const n = (label) => Number((text.match(new RegExp(`${label}: (\\d+)`)) ?? [])[1]);
  return [n('Total Sources'), n('Successful Exports'), n('Failed Exports')];
}

// Exports the data set shown into `folder` through the export dialog as CSV, unpacks the archive
// and answers a reader of its entries: `read(entry)` gives a file's text.
async function exportCsv(client, answers, folder, shot) {
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(answers, `${folder}\n`);
  await d.click(client, '[data-testid="export-dataset"]');
  await d.waitFor(client, "return !!document.querySelector('[data-testid=\"export-dialog\"]')", { what: 'export dialog' });
  await d.click(client, '[data-testid="format-csv"] input');
  await d.click(client, '[data-testid="export-start"]');
  await d.waitFor(client, "return !!document.querySelector('[data-testid=\"export-result\"], [data-testid=\"export-error\"]')", { what: 'the export result', timeout: 120000 });
  const text = await d.textOf(client);
  check(`${shot}: the export succeeds`, text.includes('✅ Export completed successfully!'), text.slice(0, 1200));
  const [total, ok, failed] = counts(text);
  check(`${shot}: the result counts add up`, total > 0 && ok + failed === total, `${total} / ${ok} / ${failed}`);
  await client.executeScript("document.querySelector('[data-testid=\"export-result\"]').scrollIntoView()", []);
  await capture(client, shot);
  await d.click(client, 'button[aria-label="Close export dialog"]');
  await d.waitFor(client, "return !document.querySelector('[data-testid=\"export-dialog\"]')", { what: 'dialog closed' });
  return unpack(folder);
}

// Unpacks the archive an export left in `folder` and answers a reader of its entries.
function unpack(folder) {
  const archive = fs.readdirSync(folder).find((f) => f.endsWith('.tgz'));
  if (!archive) throw new Error(`no archive in ${folder}: ${fs.readdirSync(folder).join(', ')}`);
  const unpacked = path.join(folder, 'unpacked');
  fs.mkdirSync(unpacked);
  execFileSync('tar', ['-xzf', path.join(folder, archive), '-C', unpacked]);
  return (entry) => {
    const found = fs.readdirSync(unpacked, { recursive: true }).map(String).find((e) => path.basename(e) === entry);
    if (!found) throw new Error(`the archive holds no ${entry}: ${fs.readdirSync(unpacked, { recursive: true }).join(', ')}`);
    return fs.readFileSync(path.join(unpacked, found), 'utf8');
  };
}
const csvOf = (read, entry) => d.parseCsv(read(entry));

// Saves the report of the data set named `name` from its card on the list and answers its text.
async function reportText(client, answers, folder, name) {
  await client.executeScript("window.location.hash = '/tabulo'", []);
  await d.onRoute(client, '/tabulo');
  await d.waitForText(client, name, 15000);
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(answers, `${folder}/\n`);
  await client.executeScript(`for (const c of document.querySelectorAll('[data-testid="dataset-card"]')) if (c.innerText.includes(${JSON.stringify(name)})) Array.from(c.querySelectorAll('button')).find((b) => b.innerText.trim() === 'Report').click();`, []);
  const message = await d.waitFor(client, "const m = document.querySelector('[data-testid=\"main-message\"]')?.innerText.trim(); return m && !m.startsWith('Making the report') ? m : null", { what: 'the report message after it is made', timeout: 30000 });
  const pdf = (/ to (\/.*\.pdf)$/.exec(message) ?? [])[1];
  if (!pdf || !fs.existsSync(pdf)) throw new Error(`no report saved: ${message}`);
  fs.copyFileSync(pdf, path.join(outDir, 'group-report.pdf'));
  execFileSync('pdftoppm', ['-png', '-r', '60', '-f', '3', '-l', '3', pdf, path.join(outDir, 'group-report-page')]);
  return execFileSync('pdftotext', [pdf, '-'], { encoding: 'utf8' }).replace(/\s+/g, ' ');
}

// The group made of the filtered source: the report describes the filter and mapping the export uses.
function checkGroupReport(text) {
  const section = text.slice(text.indexOf('2.1 Monthly admissions'));
  check('the group report states the member’s row filter', /Row filter[^.]*specialty is "Orthopaedics"/.test(section) && !/Row filter None/.test(section), section.slice(0, 1200));
  check('the overview lists the group as filtered', !/Monthly admissions \(group\)[^]*?\bNone\b[^]*?1\.2 Protected/.test(text), text.slice(0, 1500));
  check('the group report lists the member as mapped, as the group page shows it', /Reference source, 9 of 9 mapped/.test(section) && !section.includes('not yet mapped'), section.slice(0, 1500));
}

// The wards' group page: each member holds one column as a constant and matches every other.
async function wardsDifferences(client) {
  await client.executeScript("window.location.hash = '/tabulo/dataset/dataset_e2e_wards/group/grp_e2e_wards'", []);
  await d.waitForText(client, 'Both wards', 15000);
  await d.click(client, '[data-testid="tab-differences"]');
  await d.waitForText(client, 'members aligned', 15000);
  await d.waitFor(client, "return !document.querySelector('[data-testid=\"difference-matrix\"]')?.innerText.includes('·')", { what: 'the members compared' });
  const text = await d.textOf(client);
  const badge = await client.executeScript("return document.querySelector('[data-testid=\"group-health\"]')?.innerText", []);
  check('a column filled with a constant is not said to export as null', !text.includes('exports as null') && text.includes('2/2 members aligned'), text.slice(0, 1500));
  check('the group’s badge does not count constant-filled members as differing', /^✓ Aligned$/.test(String(badge).trim()), JSON.stringify(badge));
  const cell = await client.executeScript("return Array.from(document.querySelectorAll('[data-testid=\"difference-matrix\"] [aria-label]')).map((e) => e.getAttribute('aria-label')).filter((l) => /constant/i.test(l))", []);
  check('the matrix names the constant of each member', cell.some((l) => l.includes('Cardiology')) && cell.some((l) => l.includes('2024-06-15')), JSON.stringify(cell));
  await capture(client, 'group-wards-differences');
  await d.click(client, '[data-testid="page-back"]');
  await d.waitForText(client, 'Data Sources for "Ward admissions"', 15000);
}

async function groupTheSource(client) {
  await d.click(client, '[data-testid="new-group"]');
  await d.type(client, '[data-testid="group-name"]', 'Monthly admissions');
  await d.click(client, '[data-testid="pick-member"]');
  await d.click(client, '[data-testid="create-group"]');
  await d.waitForText(client, 'The mapping is empty. Seed it from the reference source (Admissions) to begin.', 15000);
  await d.click(client, '[data-testid="seed-from-reference"]');
  await d.waitFor(client, "return !!document.querySelector('[data-testid=\"column-editor\"]') && !!document.querySelector('[data-testid=\"reference-preview\"]')", { what: 'the seeded mapping' });
  await d.screenshot(client, outDir, 'group-export-mapping');
  await d.click(client, '[data-testid="page-back"]');
  await d.waitForText(client, '✓ Aligned', 15000);
}

// Every cell of the group's file equals the member's own export, apart from the group's source
// column and the encrypted cells, which each export seals afresh (sealed in both, or empty in both).
function compare(own, group) {
  const [oh, ...orows] = own;
  const [gh, ...grows] = group;
  check('the member’s own export keeps only the Orthopaedics rows', orows.length === 506, `${orows.length} rows`);
  check('the group export keeps the same rows', grows.length === orows.length, `${grows.length} rows, own export ${orows.length}`);
  check('the group writes the member’s columns under the same names, then its source column', JSON.stringify(gh) === JSON.stringify([...oh, '__source']), `group ${gh.join(',')} / own ${oh.join(',')}`);
  check('neither file holds notes or admission dates in the clear', !gh.includes('notes') && !gh.includes('admission_date') && !oh.includes('notes'), gh.join(','));
  let differing = '';
  for (let r = 0; r < Math.min(orows.length, grows.length) && !differing; r++)
    for (let c = 0; c < oh.length && !differing; c++) {
      const [a, b] = [orows[r][c], grows[r][gh.indexOf(oh[c])]];
      if (oh[c].endsWith('_encrypted') ? !a !== !b : a !== b) differing = `row ${r + 1} ${oh[c]}: own ${JSON.stringify(a)}, group ${JSON.stringify(b)}`;
    }
  check('every cell of the group export equals the member’s own export', gh.length === oh.length + 1 && !differing, differing || 'different columns');
}

// The wards' group file equals the file that holds the constants, row for row and cell for cell,
// each row with its ward in the source column; every row has as many cells as the header; the
// group's entry in "schema.json" names exactly the file's columns, the constant columns treated
// as the group treats them.
function compareWards(read) {
  const [wh, ...wrows] = csvOf(read, 'Whole.csv');
  const [gh, ...grows] = csvOf(read, 'Both_wards.csv');
  check('the wards’ group writes every row', grows.length === 2 * WARD_ROWS && wrows.length === 2 * WARD_ROWS, `group ${grows.length}, whole ${wrows.length}`);
  check('the wards’ group writes the columns of the file that holds the constants, then its source column', JSON.stringify(gh) === JSON.stringify([...wh, '__source']), `group ${gh.join(',')} / whole ${wh.join(',')}`);
  const ragged = grows.findIndex((r) => r.length !== gh.length);
  check('every row of the wards’ group has a cell for each header name', ragged < 0, ragged < 0 ? '' : `row ${ragged + 1}: ${grows[ragged].join(',')}`);
  let differing = '';
  for (let r = 0; r < Math.min(wrows.length, grows.length) && !differing; r++) {
    for (let c = 0; c < wh.length && !differing; c++) {
      const [a, b] = [wrows[r][c], grows[r][c]];
      if (wh[c].endsWith('_encrypted') ? !a !== !b : a !== b) differing = `row ${r + 1} ${wh[c]}: whole ${JSON.stringify(a)}, group ${JSON.stringify(b)}`;
    }
    const label = r < WARD_ROWS ? 'North ward' : 'South';
    if (!differing && grows[r][wh.length] !== label) differing = `row ${r + 1} __source: ${JSON.stringify(grows[r][wh.length])}, not ${label}`;
  }
  check('every cell of the wards’ group equals the file that holds the constants', !differing, differing);
  const month = gh.indexOf('admission_date_anonymized');
  check('the south ward’s constant date is generalised as the column is', month >= 0 && grows[WARD_ROWS][month] === '2024-06' && !gh.includes('admission_date'), `${gh.join(',')} / ${grows[WARD_ROWS]?.join(',')}`);
  const schema = JSON.parse(read('schema.json'));
  const entry = schema.sources.find((x) => x.sourceName === 'Both wards') ?? {};
  const described = (entry.properties ?? []).flatMap((p) => (p.fields ? p.fields.map((f) => `${p.name}_${f}`) : [p.name]));
  check('schema.json names exactly the columns of the wards’ group file', JSON.stringify([...described].sort()) === JSON.stringify([...gh].sort()), `${described.join(',')} / ${gh.join(',')}`);
  const date = (entry.properties ?? []).find((p) => p.name === 'admission_date');
  check('schema.json describes the constant column as generalised', date?.pattern === 'date' && JSON.stringify(date?.fields) === '["anonymized"]', JSON.stringify(date));
}

// The export dialog lists the group with its members inside it and says what the group's file will
// hold; with one member unticked the file holds only the other's rows and both the dialog and the
// result say so, and the result's counts add up.
async function groupInTheDialog(client, answers, folder) {
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(answers, `${folder}\n`);
  await d.click(client, '[data-testid="export-dataset"]');
  await d.waitFor(client, "return !!document.querySelector('[data-testid=\"export-dialog\"]')", { what: 'export dialog' });
  await d.click(client, '[data-testid="format-csv"] input');
  const listing = () => client.executeScript(`const g = document.querySelector('[data-testid="export-group"]');
    const boxes = (e) => Array.from(e.querySelectorAll('input[type="checkbox"]')).map(i => i.getAttribute('aria-label'));
    return JSON.stringify({ group: g ? g.innerText : '', members: g ? boxes(g) : [], all: boxes(document.querySelector('[data-testid="export-dialog"]')) });`, []);
  const before = JSON.parse(await listing());
  check('the dialog lists the group with its members inside it, and the other source apart',
    /Both wards/.test(before.group) && /Both_wards\.csv/.test(before.group) && JSON.stringify(before.members) === '["North","South"]' && before.all.includes('Whole'), JSON.stringify(before));
  await d.click(client, '[data-testid="export-dialog"] input[aria-label="South"]');
  const after = JSON.parse(await listing());
  check('with a member unticked the dialog says the group file holds only the ticked member',
    /holds? the rows of North only/.test(after.group) && /South is not ticked/.test(after.group), after.group);
  await d.screenshot(client, outDir, 'group-export-dialog-member-left-out');
  await d.click(client, '[data-testid="export-start"]');
  const text = await d.waitFor(client, "const e = document.querySelector('[data-testid=\"export-result\"], [data-testid=\"export-error\"]'); return e && !document.querySelector('[data-testid=\"export-progress\"]') ? e.innerText : ''", { what: 'the export result', timeout: 120000 });
  const [total, ok, failed] = counts(text);
  check('the result counts add up (Whole, and North in the group file)', total === 2 && ok === 2 && failed === 0, `${total} / ${ok} / ${failed}: ${text.slice(0, 600)}`);
  check('the result says what the group file holds', /Both_wards\.csv: rows of North only/.test(text) && /South was not ticked/.test(text), text.slice(0, 900));
  await client.executeScript("document.querySelector('[data-testid=\"export-result\"]').scrollIntoView()", []);
  await capture(client, 'group-export-member-left-out');
  await d.click(client, 'button[aria-label="Close export dialog"]');
  const [gh, ...grows] = csvOf(unpack(folder), 'Both_wards.csv');
  const labels = [...new Set(grows.map((r) => r[gh.indexOf('__source')]))];
  check('the group file holds only the ticked member\'s rows', grows.length === WARD_ROWS && JSON.stringify(labels) === '["North ward"]', `${grows.length} rows, sources ${labels.join(', ')}`);
}

async function main() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tabulo-e2e-group-'));
  execFileSync('python3', [SAMPLE, tmp, '--rows', '5000'], { stdio: 'ignore' });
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
  await d.withProgram({ port, binary, args, outDir, name: 'groupexport' }, async (client) => {
    await d.signInAs(client, USER);
    await d.storeDataSetsAndOpenList(client, [dataSet(path.join(tmp, 'patients.csv'))], 'Orthopaedic admissions');
    await d.click(client, '[data-testid="dataset-edit"]');
    await d.waitForText(client, 'Data Sources for "Orthopaedic admissions"', 15000);
    const own = csvOf(await exportCsv(client, answers, path.join(tmp, 'own'), 'group-export-own'), 'Admissions.csv');
    await groupTheSource(client);
    const group = csvOf(await exportCsv(client, answers, path.join(tmp, 'group'), 'group-export-result'), 'Monthly_admissions.csv');
    compare(own, group);
    checkGroupReport(await reportText(client, answers, path.join(tmp, 'report'), 'Orthopaedic admissions'));

    // Replacing the data sets under the open data set page would leave it on a data set that is gone.
    await client.executeScript("window.location.hash = '/tabulo'", []);
    await d.onRoute(client, '/tabulo');
    await d.storeDataSetsAndOpenList(client, [wardsDataSet(wardFiles(tmp))], 'Ward admissions');
    await d.click(client, '[data-testid="dataset-edit"]');
    await d.waitForText(client, 'Data Sources for "Ward admissions"', 15000);
    await wardsDifferences(client);
    compareWards(await exportCsv(client, answers, path.join(tmp, 'wards'), 'group-export-wards'));
    await groupInTheDialog(client, answers, path.join(tmp, 'north-only'));
  }, cleanup);
}

d.runMain(main);
