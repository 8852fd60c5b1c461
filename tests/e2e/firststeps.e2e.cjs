// The first steps of a new user in the real window: signing in by keyboard (user name, Tab,
// password, Enter; Tab order name, password, Sign In, then the link), the data set list opening on
// the year of the newest data set with its chip selected, dates written in the order of the
// source's date format or of the system's locale (day first under the C locale), date fields that
// show and accept that order, and a data set page opened from the list that does not come back
// over a page the user opened right after it.
//   node firststeps.e2e.cjs <driver port> <program> <output folder>
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const d = require('./driver.cjs');
const { startUserPool } = require('../support/user_pool/server.cjs');

const [port, binary, outDir] = process.argv.slice(2);
const { check } = d;
const capture = (client, name) => d.capture(client, outDir, name);
const USER = { username: 'newcomer', password: 'Newcomer-pass1', groups: ['Acme-Users'] };
const SAMPLE = path.resolve(__dirname, '../../scripts/sample_data.py');
const TAB = '\uE004';
const ENTER = '\uE007';
const SHIFT = '\uE008';

const fyOf = (date) => (date.getMonth() >= 3 ? date.getFullYear() : date.getFullYear() - 1);
const fyLabel = (y) => `FY ${y}-${String(y + 1).slice(-2)}`;

// The program's date order: the process's time locale (LC_ALL, then LC_TIME, then LANG), day
// first where that is C or POSIX.
function systemDate(y, m, day) {
  const value = [process.env.LC_ALL, process.env.LC_TIME, process.env.LANG].find((v) => v) ?? '';
  const base = value.split(/[.@]/)[0];
  const tag = /^[a-zA-Z]{2,3}(_[a-zA-Z]{2})?$/.test(base) ? base.replace('_', '-') : 'en-GB';
  return new Intl.DateTimeFormat(tag, { day: '2-digit', month: '2-digit', year: 'numeric' }).format(new Date(y, m - 1, day));
}

async function keyboardSignIn(client) {
  const where = await d.waitFor(client, "return document.querySelector('[data-testid=\"login-username\"]') ? 'login' : document.body.innerText.includes('Welcome to Kestrow Vantel') ? 'home' : ''", { what: 'sign-in or home page', timeout: 20000 });
  if (where === 'home') await d.click(client, '[data-testid="sign-out"]');
  await d.waitFor(client, "return document.activeElement?.dataset.testid === 'login-username'", { what: 'the user name field in focus' });
  await d.pressKeys(client, [...USER.username, TAB]);
  check('Tab moves from the user name to the password', (await d.focusedTestId(client)) === 'login-password', await d.focusedTestId(client));
  await d.pressKeys(client, [...USER.password, TAB]);
  check('Tab moves from the password to Sign In', (await d.focusedTestId(client)) === 'login-submit', await d.focusedTestId(client));
  await d.pressKeys(client, [TAB]);
  check('then to "Forgot password?"', (await d.focusedTestId(client)) === 'Forgot password?', await d.focusedTestId(client));
  await d.screenshot(client, outDir, 'signin-keyboard');
  await d.pressKeys(client, [[SHIFT, TAB], [SHIFT, TAB], ENTER]);
  await d.waitForText(client, 'Welcome to Kestrow Vantel', 15000);
  check('user name, Tab, password, Enter signs in', true);
}

// Two data sets: the older one in an earlier year, the newest in the year after the current one.
function dataSets(csvFile) {
  const now = new Date();
  const fy = fyOf(now);
  const make = (id, name, year, created, sources = []) => ({
    id, name, description: '', periodStart: new Date(year, 3, 1).toISOString(), periodEnd: new Date(year + 1, 2, 31, 23, 59, 59).toISOString(),
    financialYear: year, spansMultipleYears: false, clientId: 'Acme', createdAt: created.toISOString(), updatedAt: created.toISOString(), dataSources: sources,
  });
  const added = new Date(2026, 11, 14, 10, 0, 0);
  const columns = ['record_id', 'nhs_number', 'date_of_birth', 'sex', 'postcode', 'admission_date', 'specialty', 'length_of_stay_days', 'notes'].map((name) => ({
    name, originalType: 'string', targetType: name.endsWith('date') || name === 'date_of_birth' ? 'date' : 'string', shouldImport: true, shouldPseudonymize: false, shouldAnonymize: false,
  }));
  const source = { id: 'ds_e2e_first', name: 'Admissions', type: 'csv', isActive: true, createdAt: added.toISOString(), updatedAt: added.toISOString(),
    configuration: { filePath: csvFile, delimiter: ',', hasHeader: true, dateLocale: 'uk', importConfiguration: { columns, totalColumns: 9, importedColumns: 9, pseudonymizedColumns: 0, anonymizedColumns: 0 } } };
  return {
    next: fy + 1,
    list: [make('dataset_e2e_old', 'Older audit', fy - 2, new Date(now.getTime() - 86400000 * 30)), make('dataset_e2e_new', 'Next year plan', fy + 1, now, [source])],
  };
}

async function dataSetList(client, csvFile) {
  const { list, next } = dataSets(csvFile);
  await d.storeDataSetsAndOpenList(client, list, 'Next year plan');
  const pressed = await client.executeScript("return Array.from(document.querySelectorAll('[aria-labelledby=\"year-filter-label\"] button')).filter(b => b.getAttribute('aria-pressed') === 'true').map(b => b.innerText)", []);
  const text = await d.textOf(client);
  check('the list opens on the year of the newest data set, its chip selected', JSON.stringify(pressed) === JSON.stringify([fyLabel(next)]) && text.includes(`Showing ${fyLabel(next)} • 1 dataset`) && text.includes('Next year plan'), `${JSON.stringify(pressed)} ${text.slice(0, 500)}`);
  await capture(client, 'first-list');
  // Quick-create fills the period fields in the system's date order.
  await d.click(client, '[data-testid="create-new"]');
  await d.sleep(500);
  await d.click(client, `[data-testid="quick-${next}"]`);
  const shown = await client.executeScript("return [document.querySelector('[data-testid=\"create-start\"]').value, document.querySelector('[data-testid=\"create-end\"]').value]", []);
  check('quick-create shows 1 April and 31 March in the system’s date order', JSON.stringify(shown) === JSON.stringify([systemDate(next, 4, 1), systemDate(next + 1, 3, 31)]), JSON.stringify(shown));
  // A date typed in that order is read in that order.
  await d.type(client, '[data-testid="create-start"]', systemDate(next, 5, 2));
  await d.type(client, '[data-testid="create-name"]', 'Typed dates');
  await capture(client, 'first-create');
  await d.click(client, '[data-testid="create-submit"]');
  await d.waitForText(client, 'Typed dates');
  const stored = JSON.parse(await client.executeScript("return localStorage.getItem('dataSets')", [])).find((x) => x.name === 'Typed dates');
  const start = new Date(stored.periodStart);
  check('a typed start date is stored as that day', start.getFullYear() === next && start.getMonth() === 4 && start.getDate() === 2, stored.periodStart);
  const pressedAfter = await client.executeScript("return Array.from(document.querySelectorAll('[aria-labelledby=\"year-filter-label\"] button[aria-pressed=\"true\"]')).map(b => b.innerText)", []);
  check('the chips still show the selected year', JSON.stringify(pressedAfter) === JSON.stringify([fyLabel(next)]), JSON.stringify(pressedAfter));
}

async function openerAndDates(client) {
  // Edit, then Add Source and CSV at once: the data set page must not come back over the editor.
  await client.executeScript("for (const c of document.querySelectorAll('[data-testid=\"dataset-card\"]')) if (c.innerText.includes('Next year plan')) c.querySelector('[data-testid=\"dataset-edit\"]').click();", []);
  await d.clickButton(client, 'Add Source');
  await d.click(client, '[data-testid="type-csv"]');
  await d.waitForText(client, 'Create CSV Data Source');
  await d.sleep(2500); // longer than the opener's checks take
  const route = await client.executeScript('return window.location.hash', []);
  const text = await d.textOf(client);
  check('the CSV editor opened right after the data set page stays open', route.endsWith('/datasource/new') && text.includes('Create CSV Data Source'), `${route} ${text.slice(0, 300)}`);

  await client.executeScript("window.location.hash = '/tabulo/dataset/dataset_e2e_new'", []);
  await d.waitForText(client, 'Data Sources for "Next year plan"', 15000);
  const card = await client.executeScript("return document.querySelector('[data-testid=\"source-card\"]').innerText", []);
  check('a source card says when it was added in the system’s date order', card.includes(`Added ${systemDate(2026, 12, 14)}`), card);
  await capture(client, 'first-dataset');

  await client.executeScript("window.location.hash = '/tabulo/dataset/dataset_e2e_new/datasource/ds_e2e_first'", []);
  await d.click(client, '[data-testid="preview-data"]');
  await d.waitFor(client, "return !!document.querySelector('[data-testid=\"preview-row\"]')", { what: 'the preview', timeout: 30000 });
  const row = await client.executeScript("return document.querySelector('[data-testid=\"preview-row\"]').innerText", []);
  check('the preview writes 1950-04-08 of a DD/MM/YYYY source as 08/04/1950', row.split(/\s+/).includes('08/04/1950') && !row.includes('1950-04-08'), row);
  await client.executeScript("document.querySelector('[data-testid=\"data-preview\"]').scrollIntoView()", []);
  await d.screenshot(client, outDir, 'first-preview');
}

async function main() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tabulo-e2e-first-'));
  execFileSync('python3', [SAMPLE, tmp, '--rows', '50'], { stdio: 'ignore' });
  const pool = await startUserPool({ users: [USER] });
  const cleanup = async () => {
    await pool.close();
    fs.rmSync(tmp, { recursive: true, force: true });
  };
  await d.withProgram({ port, binary, args: [`--test-web-config=${d.writeAgreeingConfigs(pool, tmp)}`], outDir, name: 'firststeps' }, async (client) => {
    await keyboardSignIn(client);
    await dataSetList(client, path.join(tmp, 'patients.csv'));
    await openerAndDates(client);
  }, cleanup);
}

d.runMain(main);
