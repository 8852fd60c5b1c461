// The first steps of a new user in the real window: signing in by keyboard (user name, Tab,
// password, Enter; Tab order name, password, Sign In, then the link), the data set list opening on
// the year of the newest data set with its chip selected, dates written in the order of the
// source's date format or of the system's locale (day first under the C locale), date fields that
// show and accept that order (also as people type it: 1.4.25, 01/04/25), a date the field cannot
// read kept as typed, marked and blocking the data set's creation, a name the archive could not
// carry ("/", "\\", ".", "..") refused where it is typed and, for a data set stored earlier,
// before its export starts, and a data set page opened from the list that does not come back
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

const { systemDate, systemDay } = d;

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
  await d.settled(client);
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

// The texts below are day first; under a month-first locale the day and month are swapped.
function asTyped(text, order) {
  if (order !== 'mdy' || /^\d{4}/.test(text)) return text;
  const m = /^(\d+)(\D)(\d+)(\D.*)$/.exec(text);
  return m ? `${m[3]}${m[2]}${m[1]}${m[4]}` : text;
}

const field = (client, testId) => client.executeScript(
  `const e = document.querySelector('[data-testid="${testId}"]'); const box = e.closest('.MuiFormControl-root');
   return { value: e.value, invalid: e.getAttribute('aria-invalid') === 'true', help: box.querySelector('.MuiFormHelperText-root')?.innerText ?? '' };`, []);

async function openCreatePanel(client) {
  await d.waitFor(client, "return !document.querySelector('[data-testid=\"create-panel\"]')", { what: 'the create panel closed' });
  await d.click(client, '[data-testid="create-new"]');
  await d.waitFor(client, "return !!document.querySelector('[data-testid=\"create-panel\"]')", { what: 'the create panel open' });
  await d.settled(client);
}

async function typedDates(client) {
  const order = await client.executeScript("return document.querySelector('meta[name=\"tabulo-locale\"]').content", [])
    .then((l) => new Intl.DateTimeFormat(l, { day: '2-digit', month: '2-digit', year: 'numeric' }).formatToParts(new Date(2001, 10, 22)).filter((p) => p.type !== 'literal').map((p) => p.type[0]).join(''));
  if (order === 'ymd') {
    console.log('     (typed dates: the system writes year first; the day-first cases are skipped)');
    return;
  }
  await openCreatePanel(client);
  const cases = [
    ['1/4/2025', [2025, 4, 1]],
    ['02/05/25', [2025, 5, 2]],
    ['3.6.25', [2025, 6, 3]],
    ['2025-07-04', [2025, 7, 4]],
    ['31.3.26', [2026, 3, 31]],
  ];
  for (const [text, [y, m, day]] of cases) {
    const typed = asTyped(text, order);
    await d.type(client, '[data-testid="create-end"]', typed);
    await d.pressKeys(client, [TAB]);
    const f = await field(client, 'create-end');
    check(`"${typed}" typed and left with Tab reads as ${systemDate(y, m, day)}`, f.value === systemDate(y, m, day) && !f.invalid, JSON.stringify(f));
  }
  // Enter in the field creates the data set with the day typed there.
  await d.type(client, '[data-testid="create-name"]', 'Short dates');
  await d.type(client, '[data-testid="create-start"]', asTyped('1.4.25', order));
  await d.pressKeys(client, [ENTER]);
  await d.waitFor(client, "return !document.querySelector('[data-testid=\"create-panel\"]')", { what: 'the create panel closed' });
  const made = JSON.parse(await client.executeScript("return localStorage.getItem('dataSets')", [])).find((x) => x.name === 'Short dates');
  const [start, end] = made ? [new Date(made.periodStart), new Date(made.periodEnd)] : [];
  check('Enter in a date field creates the data set with the days typed (1.4.25 to 31.3.26)',
    !!made && start.getFullYear() === 2025 && start.getMonth() === 3 && start.getDate() === 1 && end.getFullYear() === 2026 && end.getMonth() === 2 && end.getDate() === 31,
    JSON.stringify(made && [made.periodStart, made.periodEnd]));

  // A day that does not exist stays in the field, marked, says why, and nothing is created.
  await openCreatePanel(client);
  await d.type(client, '[data-testid="create-name"]', 'Impossible day');
  const impossible = asTyped('31/02/2026', order);
  await d.type(client, '[data-testid="create-start"]', impossible);
  await d.pressKeys(client, [TAB]);
  let f = await field(client, 'create-start');
  check(`"${impossible}" stays in the field after Tab, marked, with a message`, f.value === impossible && f.invalid && /not a date|cannot be read/i.test(f.help), JSON.stringify(f));
  await d.click(client, '[data-testid="create-start"]');
  await d.pressKeys(client, [ENTER]);
  await d.click(client, '[data-testid="create-submit"]');
  await d.settled(client);
  f = await field(client, 'create-start');
  const names = JSON.parse(await client.executeScript("return localStorage.getItem('dataSets')", [])).map((x) => x.name);
  const focused = await d.focusedTestId(client);
  check('Enter and "Create Data Set" with that day create nothing and keep the text, with the focus on it',
    !names.includes('Impossible day') && f.value === impossible && f.invalid && focused === 'create-start', JSON.stringify({ names, f, focused }));
  await capture(client, 'first-create-bad-date');
  await d.click(client, '[data-testid="create-new"]'); // reads Cancel while the panel is open
}

// Names the archive step refuses are refused while typing, and a stored one before its export.
async function refusedNames(client) {
  await openCreatePanel(client);
  for (const name of ['Audit 2025/26', 'Audit\\2025', '.', '..']) {
    await d.type(client, '[data-testid="create-name"]', name);
    const f = await field(client, 'create-name');
    check(`the name ${JSON.stringify(name)} is marked with a message as it is typed`, f.invalid && f.help.length > 0, JSON.stringify(f));
    await d.click(client, '[data-testid="create-submit"]');
    await d.settled(client);
    const names = JSON.parse(await client.executeScript("return localStorage.getItem('dataSets')", [])).map((x) => x.name);
    check(`"Create Data Set" makes no data set named ${JSON.stringify(name)}`, !names.includes(name), JSON.stringify(names));
  }
  await capture(client, 'first-create-bad-name');
  await d.click(client, '[data-testid="create-new"]'); // reads Cancel while the panel is open

  // A data set stored earlier under such a name: the export says so before anything runs.
  const list = JSON.parse(await client.executeScript("return localStorage.getItem('dataSets')", []));
  const old = list.find((x) => x.name === 'Next year plan');
  list.push({ ...old, id: 'dataset_e2e_slash', name: 'Plan 2025/26', createdAt: new Date(Date.now() + 60000).toISOString() });
  await d.storeDataSetsAndOpenList(client, list, 'Plan 2025/26');
  await client.executeScript("for (const c of document.querySelectorAll('[data-testid=\"dataset-card\"]')) if (c.innerText.includes('Plan 2025/26')) Array.from(c.querySelectorAll('button')).find((b) => b.innerText.trim() === 'Export').click();", []);
  await d.waitFor(client, "return !!document.querySelector('[data-testid=\"export-dialog\"]')", { what: 'export dialog' });
  await d.settled(client);
  const text = await client.executeScript("return document.querySelector('[data-testid=\"export-dialog\"]').innerText", []);
  const startDisabled = await client.executeScript("return Array.from(document.querySelectorAll('[data-testid=\"export-dialog\"] button')).find((b) => /^Start/.test(b.innerText.trim()))?.disabled ?? null", []);
  check('the export dialog of a data set named "Plan 2025/26" says the name must change, and cannot start',
    text.includes('"/"') && /rename|Edit Details/i.test(text) && startDisabled === true, JSON.stringify({ startDisabled, text: text.slice(0, 600) }));
  await capture(client, 'first-export-bad-name');
  await d.pressKeys(client, [d.KEYS.escape]);
  await d.waitFor(client, "return !document.querySelector('[data-testid=\"export-dialog\"]')", { what: 'the export dialog closed' });
}

async function openerAndDates(client) {
  // Edit, then Add Source and CSV at once: the data set page must not come back over the editor.
  await client.executeScript("for (const c of document.querySelectorAll('[data-testid=\"dataset-card\"]')) if (c.innerText.includes('Next year plan')) c.querySelector('[data-testid=\"dataset-edit\"]').click();", []);
  await d.clickButton(client, 'Add Source');
  await d.click(client, '[data-testid="type-csv"]');
  await d.waitForText(client, 'Create CSV Data Source');
  // The opener checks the address 100 ms after it opened the data set page, then 500 ms after
  // that, then 100 and 1000 ms after that: the same chain of the page's timers, started after it,
  // ends after its last check, however slowly the machine runs them.
  await d.inPage(client, 'setTimeout(() => setTimeout(() => setTimeout(() => done(true), 1000), 500), 100)');
  const route = await client.executeScript('return window.location.hash', []);
  const text = await d.textOf(client);
  check('the CSV editor opened right after the data set page stays open', route.endsWith('/datasource/new') && text.includes('Create CSV Data Source'), `${route} ${text.slice(0, 300)}`);

  await client.executeScript("window.location.hash = '/tabulo/dataset/dataset_e2e_new'", []);
  await d.waitForText(client, 'Data Sources for "Next year plan"', 15000);
  const card = await client.executeScript("return document.querySelector('[data-testid=\"source-card\"]').innerText", []);
  check('a source card says when it was added, as every page writes a day', card.includes(`Added ${systemDay(2026, 12, 14)}`), card);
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
    await typedDates(client);
    await refusedNames(client);
    await openerAndDates(client);
  }, cleanup);
}

d.runMain(main);
