// Every main page as assistive tools read it: axe-core, injected into the real window, runs on the
// sign-in page, the home page, the data set list, a data set page, a group page (mapping with its
// preview table, differences), the CSV, Excel and database source editors, the export dialog, the
// decrypt, uploads, connections and CSV import pages, the settings dialog and the diagnostic
// pages. A page fails on any serious or critical finding; besides, each page has a title, one
// level-one heading and headings that go down one level at a time, and the keyboard reaches the
// group's scrolling preview table. Photographs each page.
//   node accessibility.e2e.cjs <driver port> <program> <output folder>
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const d = require('./driver.cjs');
const { audit, headingProblems } = require('./axe.cjs');
const { startUserPool } = require('../support/user_pool/server.cjs');

const [port, binary, outDir] = process.argv.slice(2);
const { check } = d;
const USER = { username: 'reader', password: 'Reader-pass1', groups: ['Acme-Users'] };
const SAMPLE = path.resolve(__dirname, '../../scripts/sample_data.py');
const DATASET = 'dataset_e2e_a11y';

const seen = new Set();
async function page(client, name, title) {
  await d.settled(client);
  const a = await audit(client);
  const serious = a.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
  const minor = a.violations.filter((v) => !serious.includes(v));
  if (minor.length) console.log(`     (${name}: minor findings ${minor.map((v) => `${v.id} [${v.impact}]`).join(', ')})`);
  check(`${name}: axe finds nothing serious or critical`, serious.length === 0, JSON.stringify(serious, null, 1));
  const problems = headingProblems(a);
  check(`${name}: one level-one heading and headings in order`, problems.length === 0, `${problems.join('; ')} in ${JSON.stringify(a.headings)}`);
  if (title) check(`${name}: the window title names the page`, a.title.includes(title) && a.title.includes('Tabulo'), JSON.stringify(a.title));
  const file = name.replace(/[^a-z0-9]+/gi, '-').toLowerCase();
  if (!seen.has(file)) await d.screenshot(client, outDir, `a11y-${file}`);
  seen.add(file);
}

function seed(tmp) {
  const now = new Date();
  const iso = now.toISOString();
  const fy = now.getMonth() >= 3 ? now.getFullYear() : now.getFullYear() - 1;
  const names = ['record_id', 'nhs_number', 'date_of_birth', 'sex', 'postcode', 'admission_date', 'specialty', 'length_of_stay_days', 'notes'];
  const columns = names.map((name) => ({ name, originalType: 'string', targetType: 'string', shouldImport: true, shouldPseudonymize: name === 'nhs_number', shouldAnonymize: false, ...(name === 'nhs_number' ? { anonPattern: 'nhs_number' } : {}) }));
  const csv = (id, name) => ({ id, name, type: 'csv', isActive: true, createdAt: iso, updatedAt: iso,
    configuration: { filePath: path.join(tmp, 'patients.csv'), delimiter: ',', hasHeader: true, dateLocale: 'uk', importConfiguration: { columns, totalColumns: 9, importedColumns: 9, pseudonymizedColumns: 1, anonymizedColumns: 0 } } });
  const dataSet = {
    id: DATASET, name: 'Admissions audit', description: 'Quarterly admissions', periodStart: new Date(fy, 3, 1).toISOString(), periodEnd: new Date(fy + 1, 2, 31, 23, 59, 59).toISOString(),
    financialYear: fy, spansMultipleYears: false, clientId: 'Acme', createdAt: iso, updatedAt: iso,
    dataSources: [
      csv('ds_a11y_csv', 'Admissions'),
      csv('ds_a11y_april', 'April'),
      csv('ds_a11y_may', 'May'),
      { id: 'ds_a11y_xlsx', name: 'Admissions workbook', type: 'excel', isActive: true, createdAt: iso, updatedAt: iso,
        configuration: { filePath: path.join(tmp, 'patients.xlsx'), hasHeader: true, sheetIndex: 0, startRow: 1, startColumn: 'A', rangeOrigin: 'a1' } },
      { id: 'ds_a11y_db', name: 'Admissions database', type: 'database', isActive: true, createdAt: iso, updatedAt: iso,
        configuration: { dbType: 'sqlite', database: path.join(tmp, 'patients.sqlite'), tableName: 'patients', useCustomQuery: false } },
    ],
    dataSourceGroups: [{
      id: 'grp_a11y', name: 'Monthly admissions', sourceType: 'csv', memberSourceIds: ['ds_a11y_april', 'ds_a11y_may'], referenceSourceId: 'ds_a11y_april',
      canonicalSchema: names.map((name) => ({ id: `c_${name}`, canonicalName: name, aliases: [], required: false, targetType: 'string', shouldImport: true, shouldPseudonymize: false, shouldAnonymize: false })),
      memberMappings: {}, sourceColumn: { enabled: true, columnName: '__source', labels: {} }, createdAt: iso, updatedAt: iso,
    }],
  };
  return [dataSet];
}

async function go(client, route, text) {
  await d.settled(client);
  await client.executeScript(`window.location.hash = ${JSON.stringify(route)}`, []);
  await d.onRoute(client, route);
  if (text) await d.waitForText(client, text, 20000);
}

async function main() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tabulo-e2e-a11y-'));
  execFileSync('python3', [SAMPLE, tmp, '--rows', '60'], { stdio: 'ignore' });
  const pool = await startUserPool({ users: [USER] });
  const cleanup = async () => {
    await pool.close();
    fs.rmSync(tmp, { recursive: true, force: true });
  };
  await d.withProgram({ port, binary, args: [`--test-web-config=${d.writeAgreeingConfigs(pool, tmp)}`], outDir, name: 'accessibility' }, async (client) => {
    // ---- signed out ----
    await d.waitFor(client, "return document.querySelector('[data-testid=\"login-username\"]') || document.body.innerText.includes('Welcome to Kestrow Vantel')", { what: 'the first page', timeout: 20000 });
    if (await client.executeScript("return !document.querySelector('[data-testid=\"login-username\"]')", [])) {
      await d.click(client, '[data-testid="sign-out"]');
      await d.onRoute(client, '/auth/login');
    }
    await d.waitFor(client, "return !!document.querySelector('[data-testid=\"login-username\"]')", { what: 'the sign-in form' });
    await page(client, 'sign-in', 'Sign in');
    await go(client, '/auth/forgot-password', 'Reset');
    await page(client, 'forgotten password');
    await go(client, '/auth/login');
    await d.signIn(client, USER.username, USER.password);
    await d.waitForText(client, 'Welcome to Kestrow Vantel', 15000);
    await page(client, 'home', 'Home');

    // ---- settings and diagnostics ----
    await d.click(client, '[data-testid="open-settings"]');
    await d.waitForText(client, 'Allow logs to be shared with Kestrow');
    for (const tab of ['diagnostics', 'templates', 'identifiers', 'network']) {
      await d.click(client, `[data-testid="settings-tab-${tab}"]`);
      await d.waitFor(client, `return !!document.querySelector('#settings-panel-${tab}')`, { what: `settings panel ${tab}` });
      await page(client, `settings ${tab}`);
    }
    await d.click(client, '[data-testid="close-settings"]');
    await d.waitFor(client, "return !document.querySelector('[data-testid=\"settings-dialog\"]')", { what: 'settings closed' });
    await go(client, '/debug-auth', 'User Details:');
    await page(client, 'sign-in diagnostics', 'diagnostics');
    await go(client, '/env-test', 'userPoolClientId');
    await page(client, 'configuration test', 'Configuration');

    // ---- the extract road ----
    await go(client, '/', 'Welcome to Kestrow Vantel');
    await d.storeDataSetsAndOpenList(client, seed(tmp), 'Admissions audit');
    await page(client, 'data set list', 'Data sets');
    await d.click(client, '[data-testid="create-new"]');
    await d.waitFor(client, "return !!document.querySelector('[data-testid=\"create-panel\"]')", { what: 'create panel' });
    await page(client, 'data set list, create panel');
    await d.click(client, '[data-testid="create-new"]');
    // The panel folds away first: a click during the fold can land where the button no longer is.
    await d.waitFor(client, "return !document.querySelector('[data-testid=\"create-panel\"]')", { what: 'create panel closed' });
    await d.clickButton(client, 'Export');
    await d.waitFor(client, "return !!document.querySelector('[data-testid=\"export-dialog\"]')", { what: 'export dialog' });
    await page(client, 'export dialog');
    await d.click(client, 'button[aria-label="Close export dialog"]');
    await d.waitFor(client, "return !document.querySelector('[data-testid=\"export-dialog\"]')", { what: 'export dialog closed' });

    await go(client, `/tabulo/dataset/${DATASET}`, 'Data Sources for "Admissions audit"');
    await d.click(client, '[aria-label="Expand group"]');
    await page(client, 'data set page', 'Admissions audit');
    await d.click(client, '[data-testid="new-group"]');
    await d.waitFor(client, "return !!document.querySelector('[data-testid=\"new-group-dialog\"]')", { what: 'new group dialog' });
    await page(client, 'new group dialog');
    await d.pressKeys(client, [d.KEYS.escape]);
    await d.waitFor(client, "return !document.querySelector('[data-testid=\"new-group-dialog\"]')", { what: 'new group dialog closed' });

    await go(client, `/tabulo/dataset/${DATASET}/group/grp_a11y`, 'Monthly admissions');
    await d.waitFor(client, "return !!document.querySelector('[data-testid=\"reference-preview\"]')", { what: 'the reference preview', timeout: 30000 });
    await page(client, 'group mapping', 'Monthly admissions');
    // The preview table scrolls: the keyboard reaches it, with its focus ring.
    await client.executeScript("document.querySelector('[data-testid=\"tab-mapping\"]').focus()", []);
    const reached = await d.tabTo(client, 'reference-preview', 80);
    check('Tab reaches the group’s preview table, which shows the focus', reached.focused && reached.ring, JSON.stringify(reached));
    await d.click(client, '[data-testid="tab-differences"]');
    await d.waitForText(client, 'members aligned', 15000);
    await page(client, 'group differences');
    await d.click(client, '[data-testid="tab-filters"]');
    await page(client, 'group filters');
    await d.click(client, '[data-testid="tab-members"]');
    await page(client, 'group members');

    await go(client, `/tabulo/dataset/${DATASET}/datasource/ds_a11y_csv`, 'Admissions');
    await d.click(client, '[data-testid="preview-data"]');
    await d.waitFor(client, "return !!document.querySelector('[data-testid=\"preview-row\"]')", { what: 'the CSV preview', timeout: 30000 });
    await page(client, 'CSV editor', 'Admissions');
    await go(client, `/tabulo/dataset/${DATASET}/datasource/ds_a11y_xlsx`, 'Admissions workbook');
    await page(client, 'Excel editor', 'Admissions workbook');
    await go(client, `/tabulo/dataset/${DATASET}/datasource/ds_a11y_db`, 'Admissions database');
    await page(client, 'database editor', 'Admissions database');
    await go(client, `/tabulo/dataset/${DATASET}/datasource/new`, 'Choose');
    await page(client, 'new source');

    await go(client, '/tabulo/connections', 'SQL Connections');
    await page(client, 'connections', 'SQL Connections');
    await go(client, '/tabulo/uploads', 'Upload');
    await page(client, 'uploads', 'Upload');
    await go(client, '/tabulo/decrypt', 'Decrypt');
    await page(client, 'decrypt', 'Decrypt');

    // ---- pages loaded on their own ----
    await client.executeScript("window.location.assign('/tabulo/csv-import')", []);
    await d.waitForText(client, 'CSV to SQL Server Import', 20000);
    await page(client, 'CSV import', 'CSV import');
  }, cleanup);
}

d.runMain(main);
