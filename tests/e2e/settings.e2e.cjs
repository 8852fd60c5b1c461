// The settings dialog and the diagnostic pages in the real window: sign-in diagnostics before and
// after signing in (entry names only, never token values), the configuration test page (signing
// key hidden), the cloud-folder file test, then the settings dialog: log sharing, enhanced logging,
// a diagnostic bundle saved through the (scripted) save dialog and its zip entries listed, the
// identifier placeholder lists saved natively, a proxy set and cleared, and the connection test
// against loopback HTTPS stand-ins, passing and failing, with its copied report. Screenshots of
// every page at 1600x900 and 1280x800.
//   node settings.e2e.cjs <driver port> <program> <output folder>
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const d = require('./driver.cjs');
const { startUserPool } = require('../support/user_pool/server.cjs');
const { startHttpsStandIn } = require('../support/https_stand_in.cjs');

const [port, binary, outDir] = process.argv.slice(2);
const { check } = d;

const USER = { username: 'support', password: 'Support-pass1', groups: ['Acme-Users'], email: 'support@example.org' };
const SIGNING_KEY = '5f'.repeat(32);

const appDir = (base) => path.join(process.env[base], 'com.kestrowvantel.tabulo');
const configFile = (name) => path.join(appDir('XDG_CONFIG_HOME'), name);
const readJson = (file) => JSON.parse(fs.readFileSync(file, 'utf8'));
const capture = (client, name) => d.capture(client, outDir, name);
const testId = (id) => `[data-testid="${id}"]`;

// The page's web configuration (loopback user pool, a signing key to hide) and the native one
// whose service addresses the connection test checks. The native region stays empty so that no
// sign-in service off this machine is tested.
function writeConfigs(dir, pool, kmsUrl, uploadUrl) {
  const base = readJson(path.resolve(__dirname, '../../web/config/config.test.json'));
  const web = structuredClone(base);
  web.aws.cognito = { userPoolId: pool.poolId, userPoolClientId: pool.clientId, userPoolEndpoint: pool.url };
  web.telemetry = { enabled: false, endpoint: '', hmacKey: SIGNING_KEY };
  const webFile = path.join(dir, 'web-config.json');
  fs.writeFileSync(webFile, JSON.stringify(web, null, 2));
  writeNativeConfig(pool, kmsUrl, uploadUrl);
  return webFile;
}

function writeNativeConfig(pool, kmsUrl, uploadUrl) {
  const base = readJson(path.resolve(__dirname, '../../web/config/config.test.json'));
  delete base.telemetry;
  base.aws.region = '';
  base.aws.cognito = { userPoolId: pool.poolId, userPoolClientId: pool.clientId };
  base.api = { kmsEndpoint: kmsUrl, uploadEndpoint: uploadUrl };
  fs.mkdirSync(appDir('XDG_CONFIG_HOME'), { recursive: true });
  fs.writeFileSync(configFile('config.json'), JSON.stringify(base, null, 2));
}

function zipEntries(file) {
  const script = 'import sys, zipfile; print("\\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))';
  return execFileSync('python3', ['-c', script, file], { encoding: 'utf8' }).trim().split('\n');
}

// Replaces a text area's text as a user would: select everything, then type over it.
async function typeOver(client, selector, text) {
  const id = await d.find(client, selector);
  await client.executeScript(`document.querySelector(${JSON.stringify(selector)}).select()`, []);
  await client.elementSendKeys(id, text);
}

async function press(client, key) {
  await client.performActions([{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }]);
  await client.releaseActions().catch(() => {});
}

const KEYS = { up: '\uE013', down: '\uE015', home: '\uE011', end: '\uE010', escape: '\uE00C', tab: '\uE004' };

// The native region is left empty on purpose (no sign-in service off this machine is tested), so
// every fresh page load shows the configuration banner; it is dismissed.
async function dismissBanner(client) {
  await d.waitForText(client, 'Config Mismatch Detected', 20000);
  await d.clickButton(client, 'Dismiss');
  await d.waitFor(client, "return !document.querySelector('[data-testid=\"config-mismatch\"]')", { what: 'banner gone' });
}

async function go(client, route) {
  await d.settled(client);
  await client.executeScript(`window.location.hash = ${JSON.stringify(route)}`, []);
  await d.onRoute(client, route);
}

async function openTab(client, id) {
  await d.click(client, testId(`settings-tab-${id}`));
  await d.waitFor(client, `return !!document.querySelector('#settings-panel-${id}')`, { what: `panel ${id}` });
}

async function diagnosticPages(client, tmp) {
  // ---- sign-in diagnostics, signed out ----
  await go(client, '/debug-auth');
  await d.waitForText(client, 'Authentication Debug Info', 15000);
  let text = await d.textOf(client);
  check('signed out, the diagnostics page finds no user and shows why', /User Found:\s*❌ No/.test(text) && /Error:\s*\S/.test(text.split('Current User Status')[1] ?? ''), text.slice(0, 600));
  await capture(client, 'debug-auth-signed-out');

  // ---- signed in ----
  await go(client, '/auth/login');
  await d.signIn(client, USER.username, USER.password);
  await d.waitForText(client, 'Welcome to Kestrow Vantel', 20000);
  await go(client, '/debug-auth');
  await d.waitForText(client, 'User Details:', 15000);
  text = await d.textOf(client);
  const values = await client.executeScript(
    "return Object.keys(localStorage).filter(k => k.includes('Cognito')).map(k => localStorage.getItem(k)).filter(v => v && v.length > 12)", []);
  check('signed in, the diagnostics page names the identity entries as present', /idToken — present/.test(text) && /refreshToken — present/.test(text), text.slice(0, 1200));
  check('no stored token or value is shown', values.length > 0 && values.every((v) => !text.includes(v)), `${values.length} values`);
  await capture(client, 'debug-auth');

  // ---- configuration test ----
  await go(client, '/env-test');
  await d.waitForText(client, '"userPoolClientId"', 15000);
  text = await d.textOf(client);
  check('the configuration page shows the embedded configuration with the signing key hidden',
    text.includes('"hmacKey": "•••••••• (hidden)"') && !text.includes(SIGNING_KEY) && text.includes('VITE_LOGIN_WITH_USERNAME:'), text.slice(0, 1500));
  await capture(client, 'env-test');

  // ---- cloud-folder file test (static page only) ----
  await client.executeScript("window.location.assign('/tabulo/test-onedrive')", []);
  await dismissBanner(client);
  await d.waitForText(client, 'Select CSV File to Test:', 20000);
  await d.click(client, testId('test-csv-file'));
  await d.waitFor(client, `return !!document.querySelector('${testId('csv-test-error')}')`, { what: 'test error' });
  text = await d.textOf(client);
  check('the cloud-folder test stops at the release-build refusal',
    text.includes('Error: Failed to debug file access: Debug commands are disabled in release builds.') && !text.includes('Delimiter Comparison Tests'), text.slice(0, 600));
  await capture(client, 'test-onedrive');
  await client.executeScript("window.location.assign('/')", []);
  await dismissBanner(client);
  await d.waitForText(client, 'Welcome to Kestrow Vantel', 20000);
}

async function diagnosticsTab(client, answers, bundleDir) {
  await d.click(client, testId('open-settings'));
  await d.waitFor(client, `return !!document.querySelector('${testId('settings-dialog')}')`, { what: 'settings dialog' });
  await d.waitForText(client, 'A diagnostic log is always kept on this computer');
  await d.waitFor(client, `return document.querySelector('${testId('version-badge')}')?.innerText.includes('up to date') || document.querySelector('${testId('version-badge')}')?.innerText.includes('update check failed')`, { what: 'update state' }).catch(() => {});
  // The log file's place comes with the program's answer, which can come after the tab's text.
  await d.waitFor(client, `return document.querySelector('${testId('settings-dialog')}')?.innerText.includes('app.log')`, { what: 'the log file shown' }).catch(() => {});
  const dialog = await client.executeScript(`return document.querySelector('${testId('settings-dialog')}').innerText`, []);
  check('the dialog shows the version and opens on Diagnostics & logs',
    /Version \d+\.\d+\.\d+/.test(dialog) && dialog.includes('Allow logs to be shared with Kestrow') && dialog.includes('app.log'), dialog.slice(0, 500));
  check('a first-time user sees log sharing off', !(await client.executeScript(`return document.querySelector('${testId('share-logs')}').checked`, [])), 'checked');
  await capture(client, 'settings-diagnostics');

  // Log sharing is the user's choice, kept in local storage.
  await d.click(client, testId('share-logs'));
  await d.waitFor(client, "return localStorage.getItem('shareLogsWithKestrow') === 'true'", { what: 'sharing stored' });
  check('turning sharing on stores the choice', true);

  // Enhanced logging for a day.
  await d.click(client, testId('enhanced-logging'));
  const until = await d.waitFor(client, `return document.querySelector('${testId('enhanced-until')}')?.innerText`, { what: 'On until' });
  const stored = readJson(configFile('diagnostics.json'));
  const hours = (Date.parse(stored.enhancedLoggingUntil) - Date.now()) / 3600e3;
  check('enhanced logging is on for about 24 hours, natively too', until.startsWith('On until ') && hours > 23.5 && hours <= 24, `${until} ${hours}`);

  // A cancelled save dialog changes nothing; a chosen folder gets the bundle with its suggested name.
  fs.writeFileSync(answers, 'cancel\n');
  await d.click(client, testId('save-bundle'));
  await d.waitFor(client, `return !document.querySelector('${testId('save-bundle')}').disabled`, { what: 'bundle button back' });
  await d.settled(client);
  check('cancelling the save dialog shows nothing', !(await client.executeScript(`return !!document.querySelector('${testId('bundle-saved')}')`, [])), 'a result is shown');
  fs.writeFileSync(answers, `${bundleDir}/missing-folder/bundle.zip\n`);
  await d.click(client, testId('save-bundle'));
  await d.waitForText(client, 'Could not create');
  check('a bundle that cannot be written shows the native message', (await d.textOf(client)).includes(`${bundleDir}/missing-folder/bundle.zip`), 'path');
  fs.writeFileSync(answers, `${bundleDir}/\n`);
  await d.click(client, testId('save-bundle'));
  const saved = await d.waitFor(client, `return document.querySelector('${testId('bundle-saved')}')?.innerText`, { what: 'bundle saved', timeout: 20000 });
  const m = /^Saved (\d+) files \((\d+) KB\) to (.*)$/.exec(saved.trim());
  const zip = m ? m[3] : '';
  check('the bundle is saved under its suggested name', !!m && /\/tabulo-diagnostics-\d{12}\.zip$/.test(zip) && fs.existsSync(zip), saved);
  if (m && fs.existsSync(zip)) {
    const entries = zipEntries(zip);
    check('the bundle holds the log and the summary of this installation',
      ['app.log', 'diagnostics.txt'].every((e) => entries.includes(e)) && Number(m[1]) === entries.length, entries.join(', '));
    check('the size is reported in whole kilobytes', Number(m[2]) === Math.max(1, Math.round(fs.statSync(zip).size / 1024)), `${m[2]} KB`);
  }
  await capture(client, 'settings-diagnostics-bundle');
}

async function placeholdersTab(client) {
  await openTab(client, 'identifiers');
  await d.waitFor(client, `return !!document.querySelector('${testId('placeholders-nhs_number')}')`, { what: 'placeholder lists' });
  const shown = await client.executeScript(`return document.querySelector('${testId('placeholders-patient_id')}').value`, []);
  check('the built-in patient identifier list is shown one per line', shown === 'NULL\nNONE\nN/A\nNA\nUNKNOWN\nNOT KNOWN\nNOTKNOWN\n-\n0', JSON.stringify(shown));
  await capture(client, 'settings-placeholders');

  const ENTER = '\uE007';
  await typeOver(client, testId('placeholders-nhs_number'), `1234567890, 0000000000${ENTER}${ENTER}  4444 `);
  await d.click(client, testId('placeholders-patient_id-rule'));
  await d.click(client, testId('placeholders-save'));
  await d.waitFor(client, `return !!document.querySelector('${testId('placeholders-saved')}')`, { what: 'saved note' });
  const file = readJson(configFile('identifier-placeholders.json'));
  check('typed values are saved natively, split at commas and lines, blanks dropped',
    JSON.stringify(file.nhs_number) === JSON.stringify({ values: ['1234567890', '0000000000', '4444'], repeatedCharacterRule: true }) &&
      file.patient_id.repeatedCharacterRule === false, JSON.stringify(file));
  const after = await client.executeScript(`return document.querySelector('${testId('placeholders-nhs_number')}').value`, []);
  check('after saving the text shows the values as stored', after === '1234567890\n0000000000\n4444', JSON.stringify(after));
  await capture(client, 'settings-placeholders-saved');

  await typeOver(client, testId('placeholders-nhs_number'), 'unsaved');
  await d.click(client, testId('placeholders-defaults'));
  await d.waitFor(client, `return document.querySelector('${testId('placeholders-nhs_number')}').value === '0000000000\\n9999999999'`, { what: 'defaults shown' });
  const restored = readJson(configFile('identifier-placeholders.json'));
  check('Restore defaults saves the built-in lists', restored.nhs_number.values.join(',') === '0000000000,9999999999' && restored.patient_id.repeatedCharacterRule === true, JSON.stringify(restored));
}

async function networkTab(client, pool, https, closedPort) {
  await openTab(client, 'network');
  await d.waitFor(client, `return !!document.querySelector('${testId('proxy-status')}')`, { what: 'proxy status' });
  await capture(client, 'settings-network');

  await d.click(client, testId('proxy-manual'));
  await d.type(client, testId('proxy-address'), 'proxy.corp:8080');
  await d.click(client, testId('proxy-save'));
  await d.waitForText(client, 'Start the address with http:// — for example http://proxy.example.org:8080');
  check('an address without a scheme is refused before anything is sent', !fs.existsSync(configFile('network.json')) || !readJson(configFile('network.json')).proxyUrl, 'saved');
  await capture(client, 'settings-network-invalid');

  await d.type(client, testId('proxy-address'), 'HTTP://127.0.0.1:3128');
  await d.type(client, testId('proxy-bypass'), ' localhost, .corp.example.org ');
  await d.click(client, testId('proxy-save'));
  await d.waitForText(client, 'Saved — run the connection test to check it works.');
  let net = readJson(configFile('network.json'));
  const status = await client.executeScript(`return document.querySelector('${testId('proxy-status')}').innerText`, []);
  check('the proxy is saved natively, the CA bundle kept, and the status speaks of it',
    net.proxyUrl === 'HTTP://127.0.0.1:3128' && net.noProxy === 'localhost, .corp.example.org' && net.caBundlePath === https.caFile &&
      status.startsWith('Using the proxy set below.'), JSON.stringify(net) + ' ' + status);
  await capture(client, 'settings-network-saved');

  await d.click(client, testId('proxy-clear'));
  check('Clear alone changes nothing saved', readJson(configFile('network.json')).proxyUrl === 'HTTP://127.0.0.1:3128', 'cleared');
  await d.click(client, testId('proxy-save'));
  await d.waitFor(client, `return document.querySelector('${testId('proxy-status')}').innerText.startsWith('No proxy needed')`, { what: 'direct status' });
  net = readJson(configFile('network.json'));
  check('saving empty fields clears the proxy', !net.proxyUrl && !net.noProxy && net.caBundlePath === https.caFile, JSON.stringify(net));

  // Every endpoint answers through the test CA given as the extra bundle.
  await client.executeScript(`window.__copied = []; const w = navigator.clipboard.writeText.bind(navigator.clipboard);
    navigator.clipboard.writeText = (t) => { window.__copied.push(t); return w(t); };`, []);
  await d.click(client, testId('test-connection'));
  const passed = await d.waitFor(client, `return document.querySelector('${testId('connection-result')}')?.innerText`, { what: 'test result', timeout: 40000 });
  check('the connection test passes against the stand-ins', passed.includes('All checks passed') && passed.includes('✓ Encryption service (KMS)') && passed.includes('✓ File upload service'), passed);
  check('the stand-in saw both services', https.paths.includes('/kms') && https.paths.includes('/upload'), https.paths.join(','));
  await capture(client, 'settings-network-passed');

  // The upload service now sits on a closed port.
  writeNativeConfig(pool, https.url('/kms'), `https://localhost:${closedPort}/upload`);
  await d.click(client, testId('test-connection'));
  const failed = await d.waitFor(client, `return document.querySelector('${testId('connection-result')}')?.innerText`, { what: 'test result', timeout: 40000 });
  check('a failing endpoint shows red with its first failing step', failed.includes('✓ Encryption service (KMS)') && /✕ File upload service — Connection: Cannot connect on port \d+/.test(failed), failed);
  await d.click(client, testId('copy-report'));
  await d.waitFor(client, `return document.querySelector('${testId('copy-report')}').innerText.trim() === 'Copied'`, { what: 'Copied' });
  const report = (await client.executeScript('return window.__copied', []))[0] ?? '';
  check('the copied report lists every step of every endpoint',
    report.startsWith('Kestrow Vantel Tabulo - connection test\n' + '='.repeat(43)) && report.includes('RESULT: FAIL') &&
      report.includes('Suggested action:') && /    PASS  HTTPS  HTTP 200 \(\d+ms\)/.test(report) && /    FAIL  TCP    Cannot connect/.test(report) &&
      report.includes(`  CA bundle         : `), report);
  await capture(client, 'settings-network-failed');
}

async function keyboard(client) {
  // The selected tab is the one in the Tab order; arrows wrap, Home and End jump.
  await d.click(client, testId('settings-tab-network'));
  const selected = () => client.executeScript("return document.activeElement.id + ' ' + document.querySelector('[role=tab][aria-selected=true]').id", []);
  await press(client, KEYS.down);
  const wrapped = await selected();
  await press(client, KEYS.up);
  const back = await selected();
  await press(client, KEYS.home);
  const home = await selected();
  await press(client, KEYS.end);
  const end = await selected();
  check('arrow keys wrap and Home/End jump between tabs',
    wrapped === 'settings-tab-diagnostics settings-tab-diagnostics' && back === 'settings-tab-network settings-tab-network' &&
      home === 'settings-tab-diagnostics settings-tab-diagnostics' && end === 'settings-tab-network settings-tab-network', [wrapped, back, home, end].join(' | '));
  const inOrder = await client.executeScript("return Array.from(document.querySelectorAll('[role=tab]')).map(t => t.tabIndex).join(',')", []);
  check('only the selected tab is in the Tab order', inOrder === '-1,-1,-1,0', inOrder);
  await d.settled(client);
  const ring = await client.executeScript('return getComputedStyle(document.activeElement).outlineStyle', []);
  check('the focused tab shows a focus ring', ring === 'solid', ring);
  await d.screenshot(client, outDir, 'settings-focus');
  await press(client, KEYS.escape);
  await d.waitFor(client, `return !document.querySelector('${testId('settings-dialog')}')`, { what: 'dialog closed' });
  check('Escape closes the dialog', true);
}

async function main() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tabulo-e2e-settings-'));
  const pool = await startUserPool({ users: [USER] });
  const https = await startHttpsStandIn(path.join(tmp, 'tls'));
  // A port with nothing listening: bound, noted and released.
  const closedPort = await new Promise((r) => { const s = require('node:net').createServer().listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => r(p)); }); });
  const webConfig = writeConfigs(tmp, pool, https.url('/kms'), https.url('/upload', 'localhost'));
  // The test CA is this installation's extra certificate bundle; no proxy is saved yet.
  fs.writeFileSync(configFile('network.json'), JSON.stringify({ caBundlePath: https.caFile }, null, 2));
  fs.rmSync(configFile('identifier-placeholders.json'), { force: true });
  fs.rmSync(configFile('diagnostics.json'), { force: true });
  const answers = path.join(tmp, 'dialog-answers');
  fs.writeFileSync(answers, '');
  const bundleDir = path.join(tmp, 'bundles');
  fs.mkdirSync(bundleDir);

  const client = await d.startProgram(port, binary, [`--test-web-config=${webConfig}`, `--test-dialog-answers=${answers}`]);
  try {
    await d.scriptTimeout(client, 45000);
    await dismissBanner(client);
    await d.onRoute(client, '/auth/login');
    await client.executeScript('localStorage.removeItem("shareLogsWithKestrow")', []);

    await diagnosticPages(client, tmp);
    await diagnosticsTab(client, answers, bundleDir);
    await placeholdersTab(client);
    await networkTab(client, pool, https, closedPort);
    await keyboard(client);

    // Clearing the sign-in entries from the diagnostics page signs this window out.
    await go(client, '/debug-auth');
    await d.waitForText(client, 'User Details:', 15000);
    await d.click(client, testId('clear-auth-entries'));
    await dismissBanner(client);
    await d.waitForText(client, 'No auth-related cookies found', 15000);
    const cleared = await d.textOf(client);
    check('Clear All Auth Cookies removes the sign-in entries and the user with them', /User Found:\s*❌ No/.test(cleared), cleared.slice(0, 600));
  } catch (e) {
    await d.screenshot(client, outDir, 'settings-failure').catch(() => {});
    console.log('--- page at failure: ' + (await d.textOf(client).catch(() => '?')).replace(/\s+/g, ' ').slice(0, 800));
    throw e;
  } finally {
    await client.deleteSession().catch(() => {});
    await https.close();
    await pool.close();
  }

  const log = fs.readFileSync(path.join(appDir('XDG_DATA_HOME'), 'logs', 'app.log'), 'utf8');
  for (const entry of ['Diagnostic log sharing enabled by user', 'enhanced_logging_enabled', 'diagnostic_bundle_saved', 'identifier_placeholders_saved', 'Proxy settings saved', 'connection_test'])
    check(`app.log records ${entry}`, log.includes(entry), entry);
  check('the signing key never reaches the log', !log.includes(SIGNING_KEY), 'key in app.log');
  fs.rmSync(tmp, { recursive: true, force: true });
}

d.runMain(main);
