// Diagnostics that must not mislead, in the real window: the settings connection test checks the
// sign-in service this run is configured with; an invalid proxy address gives one outcome and
// claims no save; the CSV import page is reached from the home page's menu, numbers its steps
// 1 to N, leaves "Overwrite existing tables" off and shows why a connection failed, and imports a
// folder into a SQL Server stand-in with a self-signed certificate once it is trusted; "Debug MFA
// Status" shows its result on the page; every diagnostic page has a way back home. The folder the
// program made for FreeTDS's configuration is gone once the window has closed.
//   node diagnostics.e2e.cjs <driver port> <program> <output folder>
const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const d = require('./driver.cjs');
const { startUserPool } = require('../support/user_pool/server.cjs');
const { startHttpsStandIn } = require('../support/https_stand_in.cjs');

const [port, binary, outDir] = process.argv.slice(2);
const { check } = d;
const capture = (client, name) => d.capture(client, outDir, name);
const USER = { username: 'ward-clerk', password: 'Clerk-pass1', groups: ['Acme-Users'], email: 'clerk@example.org', phone: '+447700900123' };
const SAMPLE = path.resolve(__dirname, '../../scripts/sample_data.py');
const appDir = (base) => path.join(process.env[base], 'com.kestrowvantel.tabulo');
const configFile = (name) => path.join(appDir('XDG_CONFIG_HOME'), name);
const testId = (id) => `[data-testid="${id}"]`;
// The program's own temporary folders ("tabulo-<pid>-<16 hexadecimal digits>") where it makes them.
const tempFolders = () => [process.env.XDG_RUNTIME_DIR, os.tmpdir()].filter(Boolean).flatMap((dir) => {
  try {
    return fs.readdirSync(dir).filter((n) => /^tabulo-\d+-[0-9a-f]{16}$/.test(n)).map((n) => path.join(dir, n));
  } catch {
    return [];
  }
});

// The page's configuration names the loopback user pool; the native one the HTTPS stand-in's
// services and no region, so that no sign-in service off this machine could be tested.
function writeConfigs(dir, pool, https) {
  const base = JSON.parse(fs.readFileSync(path.resolve(__dirname, '../../web/config/config.test.json'), 'utf8'));
  const web = structuredClone(base);
  web.aws.cognito = { userPoolId: pool.poolId, userPoolClientId: pool.clientId, userPoolEndpoint: pool.url };
  const webFile = path.join(dir, 'web-config.json');
  fs.writeFileSync(webFile, JSON.stringify(web, null, 2));
  delete base.telemetry;
  base.aws.region = '';
  base.aws.cognito = { userPoolId: pool.poolId, userPoolClientId: pool.clientId };
  base.api = { kmsEndpoint: https.url('/kms'), uploadEndpoint: https.url('/upload') };
  fs.mkdirSync(appDir('XDG_CONFIG_HOME'), { recursive: true });
  fs.writeFileSync(configFile('config.json'), JSON.stringify(base, null, 2));
  fs.writeFileSync(configFile('network.json'), JSON.stringify({ caBundlePath: https.caFile }, null, 2));
  return webFile;
}

// The empty native region differs from the page's: every fresh page load shows the banner.
async function dismissBanner(client) {
  await d.waitForText(client, 'Config Mismatch Detected', 20000);
  await d.clickButton(client, 'Dismiss');
  await d.waitFor(client, "return !document.querySelector('[data-testid=\"config-mismatch\"]')", { what: 'banner gone' });
}

async function load(client, address) {
  await client.executeScript(`window.location.assign(${JSON.stringify(address)})`, []);
  await dismissBanner(client);
}

async function backHome(client, page) {
  const back = await client.executeScript("return !!document.querySelector('[aria-label=\"Back to home\"]')", []);
  check(`${page} has a way back home`, back, 'no way back');
  if (!back) return load(client, '/');
  // Way back from a page of its own, the home page is loaded afresh and checks the configuration
  // again: its banner comes back, whenever that check ends. A page that stays loaded keeps it away.
  await client.executeScript('window.__e2eSamePage = true', []);
  await d.click(client, '[aria-label="Back to home"]');
  await d.waitForText(client, 'Welcome to Kestrow Vantel', 20000);
  if (!(await client.executeScript('return window.__e2eSamePage === true', []))) await dismissBanner(client);
}

async function csvImport(client, closedPort) {
  const menu = await client.executeScript("return !!document.querySelector('[data-testid=\"home-menu\"]')", []);
  check('the home page has a menu', menu, 'no menu');
  if (menu) await d.captureSmall(client, outDir, 'home-tools');
  if (menu) {
    await d.click(client, testId('home-menu'));
    await d.click(client, testId('menu-csv-import'));
    await dismissBanner(client);
  } else await load(client, '/tabulo/csv-import');
  await d.waitForText(client, 'CSV to SQL Server Import', 20000);
  check('the CSV import page is reached from the home page\'s menu', menu && (await client.executeScript("return window.location.pathname === '/tabulo/csv-import'", [])), 'elsewhere');
  const steps = await client.executeScript("return Array.from(document.querySelectorAll('h2')).map(h => h.innerText.trim()).filter(t => /^\\d+\\. /.test(t))", []);
  const numbers = steps.map((t) => Number(t.split('.')[0]));
  check('the import steps are numbered 1 to N', numbers.length >= 4 && numbers.every((n, i) => n === i + 1), steps.join(' | '));
  const overwrite = await client.executeScript("return Array.from(document.querySelectorAll('label')).find(l => l.innerText.includes('Overwrite existing tables'))?.querySelector('input')?.checked", []);
  check('"Overwrite existing tables" is off at first', overwrite === false, String(overwrite));
  const field = (label) => `return Array.from(document.querySelectorAll('label')).find(l => l.innerText.replace('*', '').trim() === ${JSON.stringify(label)})?.htmlFor`;
  for (const [label, value] of [['Host', '127.0.0.1'], ['Port', String(closedPort)], ['Database', 'warehouse'], ['Username', 'loader'], ['Password', 'Loader-pass1']]) {
    const id = await client.executeScript(field(label), []);
    await d.type(client, `[id="${id}"]`, value);
  }
  await d.clickButton(client, 'Test Connection');
  const error = await d.waitFor(client, "return document.querySelector('[data-testid=\"status-error\"]')?.innerText", { what: 'the connection error', timeout: 60000 });
  // The page brings the error into sight.
  const errorSight = () => client.executeScript("const r = document.querySelector('[data-testid=\"status-error\"]').getBoundingClientRect(); return (r.top >= 0 && r.bottom <= window.innerHeight + 1) || JSON.stringify([r.top, r.bottom, window.innerHeight, window.scrollY])", []);
  await d.until(async () => (await errorSight()) === true);
  const errorInSight = await errorSight();
  check('a failed connection test shows its cause, not only "Connection failed", in sight',
    error.includes('Database connection failed') && error.includes(String(closedPort)) && error.replace('Database connection failed', '').replace(/[×\s]/g, '') !== 'Connectionfailed' && errorInSight === true, `${error} in sight: ${errorInSight}`);
  await capture(client, 'csv-import-connection-failed');
  await d.captureSmall(client, outDir, 'csv-import-connection-failed');
  await backHome(client, 'the CSV import page');
}

// The SQL Server stand-in beside the program, insisting on TLS with a self-signed certificate.
function startSelfSignedSqlServer(binary) {
  const child = spawn(path.join(path.dirname(binary), 'tds_stand_in'), ['--encryption-required'], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    child.once('error', reject);
    readline.createInterface({ input: child.stdout }).once('line', (line) => resolve({ port: Number(line), stop: () => child.kill('SIGTERM') }));
  });
}

// A folder of one 5,000-row CSV file imported into a SQL Server whose certificate is self-signed:
// the page offers the connection's SSL mode and certificate trust, the scan's row count is shown
// as the estimate it is, and with the certificate trusted the test and the import both succeed.
async function csvImportSelfSigned(client, sqlPort, folder, mixed, answers) {
  await load(client, '/tabulo/csv-import');
  await d.waitForText(client, 'CSV to SQL Server Import', 20000);
  fs.writeFileSync(answers, `${folder}\n`);
  await d.clickButton(client, 'Select Folder');
  await d.waitFor(client, `return document.querySelector('${testId('csv-folder')}')?.innerText.includes(${JSON.stringify(folder)})`, { what: 'the chosen folder' });
  await d.click(client, testId('scan-folder'));
  const line = await d.waitFor(client, `return document.querySelector('${testId('csv-file')}')?.innerText`, { what: 'the scanned file', timeout: 30000 });
  check('a scanned file\'s row count is marked as an estimate', /Rows: about [\d,]+ \(estimated\)/.test(line) && !/Rows: [\d,]+ \|/.test(line), line);
  const field = (label) => `return Array.from(document.querySelectorAll('label')).find(l => l.innerText.replace('*', '').trim() === ${JSON.stringify(label)})?.htmlFor`;
  for (const [label, value] of [['Host', '127.0.0.1'], ['Port', String(sqlPort)], ['Database', 'warehouse'], ['Username', 'sa'], ['Password', 'StandIn1!']]) {
    const id = await client.executeScript(field(label), []);
    await d.type(client, `[id="${id}"]`, value);
  }
  const offered = await client.executeScript(`return JSON.stringify({ ssl: document.querySelector('${testId('import-sslMode')}')?.innerText ?? null,
    trust: !!document.querySelector('${testId('import-trust-certificate')} input'), note: document.body.innerText.includes('Skips TLS certificate validation') })`, []);
  const o = JSON.parse(offered);
  check('the import page offers the SSL mode and certificate trust as the connection form does', o.ssl === 'Prefer' && o.trust && o.note, offered);
  await d.clickButton(client, 'Test Connection');
  const refused = await d.waitFor(client, `return document.querySelector('${testId('status-error')}')?.innerText`, { what: 'the refused certificate', timeout: 60000 });
  check('an untrusted self-signed certificate fails the test and says so', /certificate was not accepted/.test(refused), refused);
  await client.executeScript(`document.querySelector('${testId('csv-file')}').scrollIntoView({ block: 'center' })`, []);
  await d.screenshot(client, outDir, 'csv-import-self-signed-refused');
  await d.click(client, `${testId('import-trust-certificate')} input`);
  await d.clickButton(client, 'Test Connection');
  const ok = await d.waitFor(client, `return document.querySelector('${testId('status-success')}')?.innerText`, { what: 'the connection test', timeout: 60000 });
  check('with the certificate trusted the connection test succeeds', /Database connection successful/.test(ok), ok);
  await d.click(client, testId('start-import'));
  const done = await d.waitFor(client, `return document.querySelector('${testId('status-success')}, ${testId('status-error')}')?.innerText.match(/Import completed|Import failed|Error importing/) ? document.querySelector('${testId('status-success')}, ${testId('status-error')}').innerText : null`, { what: 'the import', timeout: 120000 });
  check('the import over the trusted connection loads every row', /Import completed successfully! Processed 1 files and imported 5000 rows/.test(done), done);
  await capture(client, 'csv-import-self-signed');
  // A folder holding a workbook saved under a .csv name beside a CSV file: the scan lists the
  // workbook with its problem, and the import that leaves it out is not called a success.
  fs.writeFileSync(answers, `${mixed}\n`);
  await client.executeScript('window.scrollTo(0, 0)', []);
  await d.settled(client);
  await d.clickButton(client, 'Select Folder');
  await d.waitFor(client, `return document.querySelector('${testId('csv-folder')}')?.innerText.includes(${JSON.stringify(mixed)})`, { what: 'the second folder' });
  await d.click(client, testId('scan-folder'));
  await d.waitFor(client, `return document.querySelector('${testId('status-success')}')?.innerText.includes('Found 7 CSV file(s)')`, { what: 'the scan of the second folder', timeout: 30000 });
  // Seven files are more than the list shows unfolded, but one has a problem: the list opens at it,
  // and the button counts the six that will be imported.
  const openedAt = async () => JSON.parse(await client.executeScript(`const bad = document.querySelector('${testId('csv-file-error')}')?.closest('${testId('csv-file')}');
    const r = bad ? bad.getBoundingClientRect() : null;
    return JSON.stringify({ listed: document.querySelectorAll('${testId('csv-file')}').length, problem: bad ? bad.innerText : '',
      inView: !!r && r.top >= 0 && r.bottom <= window.innerHeight, button: document.querySelector('${testId('start-import')}').innerText.trim() });`, []));
  await d.until(async () => (await openedAt()).inView);
  const opened = await openedAt();
  check('a long list holding a file with a problem opens at that file, and the button counts the files to be imported',
    opened.listed === 7 && /book\.csv/.test(opened.problem) && opened.inView && opened.button === 'Import 6 CSV File(s)', JSON.stringify(opened));
  await d.screenshot(client, outDir, 'csv-import-list-with-a-problem');
  const problem = opened.problem;
  await client.executeScript(`document.querySelector('${testId('start-import')}').scrollIntoView({ block: 'center' })`, []);
  await d.settled(client);
  await d.click(client, testId('start-import'));
  const outcome = await d.waitFor(client, `return document.querySelector('${testId('import-results')}')?.innerText`, { what: 'the second import', timeout: 120000 });
  check('a file the scan cannot read is listed with its problem, and an import without it is not reported as a success',
    /book\.csv/.test(problem) && /Cannot be imported:/.test(problem) && /Import Incomplete/.test(outcome) && !/Import Successful/.test(outcome) &&
      /Imported 6 of 7 files/.test(outcome) && /Failed to import book\.csv/.test(outcome), `${problem} | ${outcome}`);
  await client.executeScript(`document.querySelector('${testId('import-results')}').scrollIntoView({ block: 'center' })`, []);
  await capture(client, 'csv-import-unreadable-file');
  await backHome(client, 'the CSV import page');
}

async function networkTab(client, https, pool) {
  await d.click(client, testId('open-settings'));
  await d.waitFor(client, `return !!document.querySelector('${testId('settings-dialog')}')`, { what: 'settings dialog' });
  await d.click(client, testId('settings-tab-network'));
  await d.waitFor(client, `return !!document.querySelector('${testId('proxy-status')}')`, { what: 'proxy status' });
  const before = fs.readFileSync(configFile('network.json'), 'utf8');
  await d.click(client, testId('proxy-manual'));
  await d.type(client, testId('proxy-address'), 'not a url');
  await d.click(client, testId('proxy-save'));
  // The address is refused as the save is pressed; once the refusal shows, nothing else follows.
  await d.waitFor(client, "return !!document.querySelector('#settings-panel-network .MuiAlert-root')", { what: 'the refusal' });
  await d.settled(client);
  const panel = await client.executeScript("return document.querySelector('#settings-panel-network').innerText", []);
  const alerts = await client.executeScript("return Array.from(document.querySelectorAll('#settings-panel-network .MuiAlert-root')).filter(a => a.offsetParent !== null && a.getAttribute('data-testid') !== 'connection-result').map(a => a.innerText.trim())", []);
  check('an invalid proxy address gives one outcome, once, and claims no save',
    alerts.length === 1 && !/Saved to/.test(panel) && fs.readFileSync(configFile('network.json'), 'utf8') === before, JSON.stringify(alerts) + ' ' + panel.slice(0, 600));
  await d.screenshot(client, outDir, 'settings-proxy-invalid');
  await d.click(client, testId('proxy-clear'));
  const focused = await client.executeScript("return document.activeElement?.dataset.testid ?? document.activeElement?.tagName", []);
  check('after Clear the focus is on the proxy address, not lost with the button', focused === 'proxy-address', String(focused));
  await d.click(client, testId('test-connection'));
  const result = await d.waitFor(client, `return document.querySelector('${testId('connection-result')}')?.innerText`, { what: 'test result', timeout: 40000 });
  check('the connection test checks the sign-in service this run is configured with', /✓ Sign-in/.test(result) && result.includes('All checks passed'), result);
  await d.screenshot(client, outDir, 'settings-connection-sign-in');
  await d.captureSmall(client, outDir, 'settings-connection-sign-in');
  await d.press(client, d.KEYS.escape);
  await d.waitFor(client, `return !document.querySelector('${testId('settings-dialog')}')`, { what: 'dialog closed' });
}

async function diagnosticPages(client) {
  await load(client, '/debug-auth');
  await d.waitForText(client, 'User Details:', 20000);
  await d.clickButton(client, 'Debug MFA Status');
  const shown = await d.waitFor(client, "return document.querySelector('[data-testid=\"mfa-status\"]')?.innerText", { what: 'the MFA result', timeout: 10000 }).catch(() => '');
  const mfaSight = () => client.executeScript("const r = document.querySelector('[data-testid=\"mfa-status\"]')?.getBoundingClientRect(); return !!r && r.top >= 0 && r.bottom <= window.innerHeight + 1", []);
  await d.until(mfaSight);
  const inSight = await mfaSight();
  check('"Debug MFA Status" shows its result on the page, in sight', /MFA enabled:/.test(shown) && /Email verified:/.test(shown) && inSight, `${shown} in sight: ${inSight}`);
  await capture(client, 'debug-auth-mfa');
  await d.captureSmall(client, outDir, 'debug-auth-mfa');
  await backHome(client, 'the sign-in diagnostics page');
  await load(client, '/env-test');
  await d.waitForText(client, 'Configuration Test (Static Build)', 20000);
  await backHome(client, 'the configuration test page');
  await load(client, '/tabulo/test-onedrive');
  await d.waitForText(client, 'Select CSV File to Test:', 20000);
  await backHome(client, 'the cloud-folder file test page');
}

async function main() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tabulo-e2e-diagnostics-'));
  const pool = await startUserPool({ users: [USER] });
  const https = await startHttpsStandIn(path.join(tmp, 'tls'));
  const closedPort = await new Promise((r) => { const s = net.createServer().listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => r(p)); }); });
  const webConfig = writeConfigs(tmp, pool, https);
  const sqlServer = await startSelfSignedSqlServer(binary);
  const folder = path.join(tmp, 'extracts');
  execFileSync('python3', [SAMPLE, path.join(tmp, 'sample'), '--rows', '5000'], { stdio: 'ignore' });
  fs.mkdirSync(folder);
  fs.copyFileSync(path.join(tmp, 'sample', 'patients.csv'), path.join(folder, 'patients.csv'));
  const mixed = path.join(tmp, 'mixed');
  fs.mkdirSync(mixed);
  fs.writeFileSync(path.join(mixed, 'wards.csv'), 'ward,beds\nA,12\nB,8\n');
  fs.copyFileSync(path.join(tmp, 'sample', 'patients.xlsx'), path.join(mixed, 'book.csv'));
  for (let i = 1; i <= 5; i++) fs.writeFileSync(path.join(mixed, `admissions_${i}.csv`), `ward,admitted\nA,2024-0${i}-01\nB,2024-0${i}-02\n`);
  const answers = path.join(tmp, 'dialog-answers');
  fs.writeFileSync(answers, '');
  const before = new Set(tempFolders());
  const made = () => tempFolders().filter((f) => !before.has(f));
  const client = await d.startProgram(port, binary, [`--test-web-config=${webConfig}`, `--test-dialog-answers=${answers}`]);
  let closed = false;
  try {
    await d.scriptTimeout(client, 45000);
    await client.setWindowRect(null, null, 1600, 900).catch(() => {});
    await dismissBanner(client);
    await d.signInAs(client, USER);
    await csvImport(client, closedPort);
    check('the SQL Server client\'s configuration is in a temporary folder of the program\'s own', made().length === 1, JSON.stringify(made()));
    await csvImportSelfSigned(client, sqlServer.port, folder, mixed, answers);
    await networkTab(client, https, pool);
    await diagnosticPages(client);
    await client.deleteSession();
    closed = true;
    const gone = await d.until(() => made().length === 0, { timeout: 15000 });
    check('the window closed, nothing of the program is left in the temporary folders', gone, JSON.stringify(made()));
  } catch (e) {
    await d.screenshot(client, outDir, 'failure-diagnostics').catch(() => {});
    console.log('--- page at failure: ' + (await d.textOf(client).catch(() => '?')).replace(/\s+/g, ' ').slice(0, 1200));
    throw e;
  } finally {
    if (!closed) await client.deleteSession().catch(() => {});
    sqlServer.stop();
    await https.close();
    await pool.close();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

d.runMain(main);
