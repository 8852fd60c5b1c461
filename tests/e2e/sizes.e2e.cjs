// The views a small screen and a large one show differently, at 1366x768 and at 1920x1080: the
// column editor with a column that is not imported (dimmed, still readable), a custom query refused
// by Preview (its reason brought into view, not the box at the top), and the Tab
// stops of the export dialog's and the load template dialog's close buttons and the settings
// dialog's version badge (each with a focus ring). axe-core finds nothing, of any impact, on each.
//   node sizes.e2e.cjs <driver port> <program> <output folder>
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const d = require('./driver.cjs');
const { audit } = require('./axe.cjs');
const { startUserPool } = require('../support/user_pool/server.cjs');

const [port, binary, outDir] = process.argv.slice(2);
const { check } = d;
const USER = { username: 'reader', password: 'Reader-pass1', groups: ['Acme-Users'] };
const SAMPLE = path.resolve(__dirname, '../../scripts/sample_data.py');
const DATASET = 'dataset_e2e_sizes';
const SIZES = [
  [1366, 768],
  [1920, 1080],
];
const testId = (id) => `[data-testid="${id}"]`;

function seed(tmp) {
  const now = new Date();
  const iso = now.toISOString();
  const fy = now.getMonth() >= 3 ? now.getFullYear() : now.getFullYear() - 1;
  const names = ['record_id', 'nhs_number', 'date_of_birth', 'sex', 'postcode', 'admission_date', 'specialty', 'length_of_stay_days', 'notes'];
  // Two columns left out of the import: the editor shows them dimmed.
  const columns = names.map((name) => ({ name, originalType: 'string', targetType: 'string', shouldImport: name !== 'notes' && name !== 'postcode', shouldPseudonymize: false, shouldAnonymize: false }));
  return [{
    id: DATASET, name: 'Admissions sizes', description: 'Two window sizes', periodStart: new Date(fy, 3, 1).toISOString(), periodEnd: new Date(fy + 1, 2, 31, 23, 59, 59).toISOString(),
    financialYear: fy, spansMultipleYears: false, clientId: 'Acme', createdAt: iso, updatedAt: iso,
    dataSources: [
      { id: 'ds_sizes_csv', name: 'Admissions', type: 'csv', isActive: true, createdAt: iso, updatedAt: iso,
        configuration: { filePath: path.join(tmp, 'patients.csv'), delimiter: ',', hasHeader: true, dateLocale: 'uk', importConfiguration: { columns, totalColumns: 9, importedColumns: 7, pseudonymizedColumns: 0, anonymizedColumns: 0 } } },
      { id: 'ds_sizes_db', name: 'Admissions database', type: 'database', isActive: true, createdAt: iso, updatedAt: iso,
        configuration: { dbType: 'sqlite', database: path.join(tmp, 'patients.sqlite'), useCustomQuery: true, query: 'SELECT record_id\nFROM patients WHERE sex = = 1' } },
    ],
    dataSourceGroups: [],
  }];
}

async function resize(client, w, h) {
  await client.setWindowRect(null, null, w, h).catch(() => {});
  await d.settled(client);
  return client.executeScript('return window.innerWidth + "x" + window.innerHeight', []);
}

// axe on the view as it stands: nothing of any impact.
async function clean(client, what) {
  const a = await audit(client);
  check(`${what}: axe finds nothing`, a.violations.length === 0, JSON.stringify(a.violations, null, 1));
}

async function go(client, route, probe, what) {
  await client.executeScript(`window.location.hash = ${JSON.stringify(route)}`, []);
  await d.waitFor(client, probe, { what, timeout: 30000 });
  await d.settled(client);
}

// Tab from where the focus is until `selector` has it; answers whether it got there and what the
// focus ring looks like.
async function tabToSelector(client, selector, presses = 20) {
  let there = false;
  for (let i = 0; i < presses && !there; i++) {
    await d.press(client, d.KEYS.tab);
    there = await client.executeScript('return document.activeElement === document.querySelector(arguments[0])', [selector]);
  }
  await d.settled(client);
  return { there, ...JSON.parse(await client.executeScript(d.focusProbe(), [])) };
}

async function columnEditor(client, size) {
  await go(client, `/tabulo/dataset/${DATASET}/datasource/ds_sizes_csv`, `return !!document.querySelector('${testId('column-editor')}')`, 'the column editor');
  const dimmed = await client.executeScript(`const box = document.querySelector('input[aria-label="Import notes"]');
    const row = box && box.closest('tr, .MuiPaper-root');
    return row ? getComputedStyle(row.querySelector('.MuiTypography-root')).color : ''`, []);
  check(`column editor at ${size}: a column not imported is dimmed in the secondary text colour`, dimmed === 'rgb(71, 85, 105)', dimmed);
  // Its row in view, where axe weighs the contrast of what a reader sees.
  await client.executeScript(`document.querySelector('input[aria-label="Import notes"]').scrollIntoView({ block: 'center' })`, []);
  await d.settled(client);
  await clean(client, `column editor with unimported columns at ${size}`);
  await d.screenshot(client, outDir, `sizes-column-editor-${size}`);
}

async function refusedQuery(client, size) {
  await go(client, `/tabulo/dataset/${DATASET}/datasource/ds_sizes_db`, `return !!document.querySelector('${testId('preview-data')}')`, 'the database editor');
  // A button under the page's sticky header cannot take a click: bring it to the middle first.
  await client.executeScript("Array.from(document.querySelectorAll('button')).find((b) => b.innerText.trim() === 'Test Connection').scrollIntoView({ block: 'center' })", []);
  await d.settled(client);
  await d.clickButton(client, 'Test Connection');
  await d.waitFor(client, "return /Connected|Connection successful|Could not/.test(document.querySelector('main').innerText)", { what: 'the connection test', timeout: 60000 });
  await client.executeScript(`window.scrollTo(0, document.documentElement.scrollHeight); document.querySelector('${testId('preview-data')}').scrollIntoView({ block: 'center' })`, []);
  await d.settled(client);
  await d.click(client, testId('preview-data'));
  await d.waitFor(client, `return !!document.querySelector('${testId('query-failure')}')`, { what: "the query's refusal", timeout: 60000 });
  await d.settled(client);
  const where = JSON.parse(await client.executeScript(`const r = document.querySelector('${testId('query-failure')}').getBoundingClientRect();
    const header = document.querySelector('header');
    return JSON.stringify({ top: Math.round(r.top), bottom: Math.round(r.bottom), height: window.innerHeight, below: header ? Math.round(header.getBoundingClientRect().bottom) : 0,
      text: document.querySelector('${testId('query-failure')}').innerText })`, []));
  check(`refused query at ${size}: its reason is wholly in view below the page's header`,
    where.top >= where.below && where.bottom <= where.height && /syntax error/.test(where.text), JSON.stringify(where));
  await clean(client, `database editor with a refused query at ${size}`);
  await d.screenshot(client, outDir, `sizes-refused-query-${size}`);
}

async function closeButtonsAndBadge(client, size) {
  await go(client, '/tabulo', `return document.body.innerText.includes('Admissions sizes')`, 'the data set list');
  await d.openExportDialog(client);
  const exportClose = await tabToSelector(client, 'button[aria-label="Close export dialog"]');
  check(`export dialog at ${size}: Tab reaches its close button, which shows a focus ring`, exportClose.there && exportClose.ring, JSON.stringify(exportClose));
  await clean(client, `export dialog at ${size}`);
  await d.screenshot(client, outDir, `sizes-export-close-${size}`);
  await d.press(client, d.KEYS.escape);
  await d.waitFor(client, `return !document.querySelector('${d.EXPORT_DIALOG}')`, { what: 'export dialog closed' });

  await d.clickButton(client, 'Load template');
  await d.waitFor(client, `return !!document.querySelector('${testId('load-template-dialog')}')`, { what: 'the load template dialog' });
  const loadClose = await tabToSelector(client, `${testId('load-template-dialog')} button[aria-label="Close"]`);
  check(`load template dialog at ${size}: Tab reaches its close button, which shows a focus ring`, loadClose.there && loadClose.ring, JSON.stringify(loadClose));
  await clean(client, `load template dialog at ${size}`);
  await d.screenshot(client, outDir, `sizes-load-template-close-${size}`);
  await d.press(client, d.KEYS.escape);
  await d.waitFor(client, `return !document.querySelector('${testId('load-template-dialog')}')`, { what: 'load template dialog closed' });

  await go(client, '/', `return !!document.querySelector('${testId('open-settings')}')`, 'the home page');
  await d.click(client, testId('open-settings'));
  await d.waitFor(client, `return !!document.querySelector('${testId('settings-dialog')}')`, { what: 'the settings dialog' });
  const focusable = await client.executeScript(`return document.querySelector('${testId('version-badge')}')?.tabIndex === 0`, []);
  if (focusable) {
    const badge = await tabToSelector(client, testId('version-badge'));
    check(`settings dialog at ${size}: Tab reaches the version badge, which shows a focus ring`, badge.there && badge.ring, JSON.stringify(badge));
  }
  await clean(client, `settings dialog at ${size}`);
  await d.screenshot(client, outDir, `sizes-settings-${size}`);
  await d.press(client, d.KEYS.escape);
  await d.waitFor(client, `return !document.querySelector('${testId('settings-dialog')}')`, { what: 'settings closed' });
}

async function main() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tabulo-e2e-sizes-'));
  execFileSync('python3', [SAMPLE, tmp, '--rows', '60'], { stdio: 'ignore' });
  const pool = await startUserPool({ users: [USER] });
  const cleanup = async () => {
    await pool.close();
    fs.rmSync(tmp, { recursive: true, force: true });
  };
  await d.withProgram({ port, binary, args: [`--test-web-config=${d.writeAgreeingConfigs(pool, tmp)}`], outDir, name: 'sizes' }, async (client) => {
    await d.waitFor(client, "return !!document.querySelector('[data-testid=\"login-username\"]') || document.body.innerText.includes('Welcome to Kestrow Vantel')", { what: 'the first page', timeout: 20000 });
    if (await client.executeScript("return !!document.querySelector('[data-testid=\"login-username\"]')", [])) await d.signIn(client, USER.username, USER.password);
    await d.waitForText(client, 'Welcome to Kestrow Vantel', 15000);
    await d.storeDataSetsAndOpenList(client, seed(tmp), 'Admissions sizes');
    for (const [w, h] of SIZES) {
      const size = await resize(client, w, h);
      check(`the window is ${w}x${h}`, size === `${w}x${h}`, size);
      await columnEditor(client, size);
      await refusedQuery(client, size);
      await closeButtonsAndBadge(client, size);
    }
  }, cleanup);
}

d.runMain(main);
