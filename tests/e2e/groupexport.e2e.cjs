// A group exports its members as their own exports do: signs in, stores a data set whose CSV source
// (the sample admissions) pseudonymises `notes` keeping its first 3 characters, generalises
// `admission_date` to year and month and keeps only the Orthopaedics rows, exports it through the
// export dialog, then groups the source on the data set page (New Group, Create group, Seed from
// reference), exports again and compares the two archives' CSV files cell for cell.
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

function dataSet(csvFile) {
  const now = new Date();
  const iso = now.toISOString();
  const fy = now.getMonth() >= 3 ? now.getFullYear() : now.getFullYear() - 1;
  const names = ['record_id', 'nhs_number', 'date_of_birth', 'sex', 'postcode', 'admission_date', 'specialty', 'length_of_stay_days', 'notes'];
  const protection = {
    notes: { shouldPseudonymize: true, anonPattern: 'generic', anonOptions: { keep: 3 } },
    admission_date: { shouldAnonymize: true, anonPattern: 'date', anonOptions: { dateGranularity: 'year-month' } },
  };
  const columns = names.map((name) => ({ name, originalType: 'string', targetType: 'string', shouldImport: true, shouldPseudonymize: false, shouldAnonymize: false, ...protection[name] }));
  const filter = { enabled: true, root: { id: 'root', logic: 'and', conditions: [{ id: 'c1', column: 'specialty', operator: 'eq', value: 'Orthopaedics' }], groups: [] } };
  return {
    id: 'dataset_e2e_group', name: 'Orthopaedic admissions', description: '', periodStart: new Date(fy, 3, 1).toISOString(), periodEnd: new Date(fy + 1, 2, 31, 23, 59, 59).toISOString(),
    financialYear: fy, spansMultipleYears: false, clientId: 'Acme', createdAt: iso, updatedAt: iso,
    dataSources: [{ id: 'ds_e2e_admissions', name: 'Admissions', type: 'csv', isActive: true, createdAt: iso, updatedAt: iso,
      configuration: { filePath: csvFile, delimiter: ',', hasHeader: true, dateLocale: 'uk', filter,
        importConfiguration: { columns, totalColumns: 9, importedColumns: 9, pseudonymizedColumns: 1, anonymizedColumns: 1 } } }],
  };
}

// Exports the data set shown into `folder` through the export dialog as CSV, unpacks the archive
// and answers the rows of the CSV file named `entry`.
async function exportCsv(client, answers, folder, entry, shot) {
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(answers, `${folder}\n`);
  await d.click(client, '[data-testid="export-dataset"]');
  await d.waitFor(client, "return !!document.querySelector('[data-testid=\"export-dialog\"]')", { what: 'export dialog' });
  await d.click(client, '[data-testid="format-csv"] input');
  await d.click(client, '[data-testid="export-start"]');
  await d.waitFor(client, "return !!document.querySelector('[data-testid=\"export-result\"], [data-testid=\"export-error\"]')", { what: 'the export result', timeout: 120000 });
  const text = await d.textOf(client);
  check(`${shot}: the export succeeds`, text.includes('✅ Export completed successfully!'), text.slice(0, 1200));
  await client.executeScript("document.querySelector('[data-testid=\"export-result\"]').scrollIntoView()", []);
  await capture(client, shot);
  await d.click(client, 'button[aria-label="Close export dialog"]');
  await d.waitFor(client, "return !document.querySelector('[data-testid=\"export-dialog\"]')", { what: 'dialog closed' });
  const archive = fs.readdirSync(folder).find((f) => f.endsWith('.tgz'));
  if (!archive) throw new Error(`no archive in ${folder}: ${fs.readdirSync(folder).join(', ')}`);
  const unpacked = path.join(folder, 'unpacked');
  fs.mkdirSync(unpacked);
  execFileSync('tar', ['-xzf', path.join(folder, archive), '-C', unpacked]);
  const found = fs.readdirSync(unpacked, { recursive: true }).map(String).find((e) => path.basename(e) === entry);
  if (!found) throw new Error(`the archive holds no ${entry}: ${fs.readdirSync(unpacked, { recursive: true }).join(', ')}`);
  return d.parseCsv(fs.readFileSync(path.join(unpacked, found), 'utf8'));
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
    const own = await exportCsv(client, answers, path.join(tmp, 'own'), 'Admissions.csv', 'group-export-own');
    await groupTheSource(client);
    const group = await exportCsv(client, answers, path.join(tmp, 'group'), 'Monthly_admissions.csv', 'group-export-result');
    compare(own, group);
  }, cleanup);
}

d.runMain(main);
