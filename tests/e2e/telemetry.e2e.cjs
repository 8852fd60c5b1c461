// Failure texts stay on this machine: in the real window a database source's preview fails with a
// PostgreSQL error that quotes a value of its query; the page shows the text whole and app.log
// keeps it, while the telemetry batches shipped to a loopback endpoint carry only the failure's
// kinds (from the native side and from the page alike). The settings' sharing box shows the
// sharing in force (on: the configuration's default, no choice made yet), and unchecking it stops
// the batches at once.
//   node telemetry.e2e.cjs <driver port> <program> <output folder>
// The PostgreSQL server is named by KV_PG_HOST, KV_PG_PORT, KV_PG_USER, KV_PG_PASSWORD and
// KV_PG_DATABASE (as tests/support/db-servers.sh prints them).
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const d = require('./driver.cjs');
const { startUserPool } = require('../support/user_pool/server.cjs');

const [port, binary, outDir] = process.argv.slice(2);
const { check } = d;

const USER = { username: 'analyst', password: 'Analyst-pass1', groups: ['Acme-Users'] };
const PG = {
  host: process.env.KV_PG_HOST,
  port: process.env.KV_PG_PORT,
  user: process.env.KV_PG_USER,
  password: process.env.KV_PG_PASSWORD,
  database: process.env.KV_PG_DATABASE,
};
const DATASET = 'dataset_1700000000001';
const SOURCE = 'ds_1700000000001';
const PATIENT = 'Jane Canary, born 1961-03-04';

// The telemetry endpoint: keeps every batch it is sent.
function startEndpoint() {
  const batches = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      batches.push(body);
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end('{}');
    });
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => resolve({ url: `http://127.0.0.1:${server.address().port}`, batches, close: () => new Promise((r) => server.close(r)) })),
  );
}

// The page's and the native configuration, agreeing, with telemetry shipped to `endpoint`.
function writeConfigs(pool, dir, endpoint) {
  const webFile = d.writeAgreeingConfigs(pool, dir);
  const nativeFile = path.join(process.env.XDG_CONFIG_HOME, 'com.kestrowvantel.tabulo', 'config.json');
  for (const file of [webFile, nativeFile]) {
    const config = JSON.parse(fs.readFileSync(file, 'utf8'));
    config.telemetry = { enabled: true, endpoint, hmacKey: '6a'.repeat(32) };
    fs.writeFileSync(file, JSON.stringify(config, null, 2));
  }
  return webFile;
}

function seedPostgres() {
  execFileSync('psql', ['-h', PG.host, '-p', PG.port, '-U', PG.user, '-d', PG.database, '-v', 'ON_ERROR_STOP=1', '-q', '-c',
    'SET client_min_messages = warning; DROP TABLE IF EXISTS ward_stays; CREATE TABLE ward_stays (id integer); INSERT INTO ward_stays VALUES (1);'], {
    env: { ...process.env, PGPASSWORD: PG.password },
  });
}

// A data set with one PostgreSQL source whose custom query compares an integer with a name.
async function seedDataSet(client) {
  const now = new Date().toISOString();
  const source = {
    id: SOURCE,
    name: 'Ward stays',
    type: 'database',
    isActive: true,
    configuration: {
      dbType: 'postgresql', host: PG.host, port: Number(PG.port), database: PG.database, username: PG.user, schema: 'public',
      sslMode: 'disable', useCustomQuery: true, query: `SELECT id FROM ward_stays WHERE id = '${PATIENT}'`,
    },
    createdAt: now,
    updatedAt: now,
  };
  const fy = new Date().getMonth() >= 3 ? new Date().getFullYear() : new Date().getFullYear() - 1;
  const dataSet = {
    id: DATASET, name: 'Ward stays', periodStart: new Date(fy, 3, 1).toISOString(), periodEnd: new Date(fy + 1, 2, 31, 23, 59, 59).toISOString(),
    financialYear: fy, spansMultipleYears: false, dataSources: [source], dataSourceGroups: [], clientId: 'Acme', createdAt: now, updatedAt: now,
  };
  // No sharing choice either (an earlier test of the run may have left one): the default holds.
  await client.executeScript('localStorage.setItem("dataSets", arguments[0]); localStorage.removeItem("shareLogsWithKestrow"); window.beforeReload = true; window.location.reload();', [JSON.stringify([dataSet])]);
  await d.waitFor(client, "return !window.beforeReload && document.body.innerText.includes('Welcome')", { what: 'the reloaded page', timeout: 20000 });
}

// Opens the source, tests its connection and previews it: the preview fails.
async function failPreview(client) {
  await client.executeScript(`window.location.hash = '/tabulo/dataset/${DATASET}/datasource/${SOURCE}'`, []);
  await d.waitForText(client, 'Test Connection', 15000);
  // A stored source has no password for this run: the editor asks for it first.
  await d.type(client, '[data-testid="run-password"] [data-testid="run-password-field"]', PG.password);
  await d.click(client, '[data-testid="run-password-use"]');
  await d.waitFor(client, "return !document.querySelector('[data-testid=\"run-password\"]')", { what: 'the password notice gone' });
  await d.clickButton(client, 'Test Connection');
  await d.waitForText(client, 'Connected (', 30000);
  await d.click(client, '[data-testid="preview-data"]');
  await d.waitForText(client, 'Failed to preview data', 30000);
}

// Batches are being shipped (the configuration's default, no choice stored): the box says so, and
// unchecking it stops them although the page goes on recording events.
async function sharingBox(client, endpoint) {
  await client.executeScript("window.location.hash = '/'", []);
  await d.waitForText(client, 'Welcome to Kestrow Vantel', 15000);
  await d.click(client, '[data-testid="open-settings"]');
  await d.waitForText(client, 'Allow logs to be shared with Kestrow');
  await d.settled(client);
  const choice = await client.executeScript('return localStorage.getItem("shareLogsWithKestrow")', []);
  const checked = await client.executeScript("return document.querySelector('[data-testid=\"share-logs\"]').checked", []);
  check('while batches are shipped by default the sharing box is checked', choice === null && endpoint.batches.length > 0 && checked === true, JSON.stringify({ choice, checked, batches: endpoint.batches.length }));
  await d.screenshot(client, outDir, 'telemetry-sharing-on');
  await d.click(client, '[data-testid="share-logs"]');
  await d.waitFor(client, "return localStorage.getItem('shareLogsWithKestrow') === 'false'", { what: 'the choice stored' });
  await d.click(client, '[data-testid="close-settings"]');
  // Events recorded from now on: the connection test and the failing preview again. A batch that
  // was on its way when the box was unchecked holds only earlier ones.
  const quietFrom = Date.now();
  await failPreview(client);
  // The shipper sends every 15 seconds by its own clock: let more than two of its rounds pass.
  await d.idle(33000);
  const since = endpoint.batches.flatMap((b) => JSON.parse(b).events).filter((e) => e.ts >= quietFrom);
  check('after unchecking nothing recorded since is shipped', since.length === 0, JSON.stringify(since).slice(0, 800));
}

async function main() {
  const missing = Object.entries(PG).filter(([, v]) => !v);
  if (!check('a PostgreSQL server is named', missing.length === 0, `missing ${missing.map(([k]) => k).join(', ')}`)) return;
  seedPostgres();
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tabulo-e2e-telemetry-'));
  const pool = await startUserPool({ users: [USER] });
  const endpoint = await startEndpoint();
  const client = await d.startProgram(port, binary, [`--test-web-config=${writeConfigs(pool, tmp, endpoint.url)}`]);
  try {
    await d.scriptTimeout(client, 15000);
    await client.setWindowRect(null, null, 1600, 900).catch(() => {});
    await d.signInAs(client, USER);
    await seedDataSet(client);
    await failPreview(client);
    const page = await d.textOf(client);
    check('the page shows the failure text whole', page.includes(`invalid input syntax for type integer: "${PATIENT}"`), page.slice(0, 800));
    await client.executeScript(
      `const box = Array.from(document.querySelectorAll('[role="alert"]')).find((e) => e.innerText.includes('Failed to preview data'));
       if (box) box.scrollIntoView({ block: 'center' });`,
      [],
    );
    await d.settled(client);
    await d.screenshot(client, outDir, 'telemetry-preview-failure');

    // The shipper sends a batch every 15 seconds; wait for the one with the failure's records.
    const shipped = () => endpoint.batches.join('\n');
    await d.until(() => shipped().includes('"db_query_failed"') && shipped().includes('"app_error"'), { timeout: 90000, every: 500 });
    const sent = shipped();
    check('the native failure record is shipped with its kinds', /"code":"db_query_failed","fields":\{"db_type":"postgresql",[^}]*"error_code":"22P02"[^}]*"stage":"query"/.test(sent), sent.slice(0, 1500));
    check("the page's error line is shipped with its own text only", /"code":"app_error","fields":\{"message":"Failed to preview data"/.test(sent), sent.slice(0, 1500));
    check('no shipped batch holds the failure text', sent.length > 0 && !sent.includes('Canary') && !sent.includes('invalid input syntax'), sent.slice(0, 1500));
    const log = fs.readFileSync(path.join(process.env.XDG_DATA_HOME, 'com.kestrowvantel.tabulo', 'logs', 'app.log'), 'utf8');
    const lines = log.split('\n').filter((l) => l.includes(PATIENT));
    check('app.log keeps the failure text of the native side and of the page', lines.some((l) => l.includes(' db_query_failed ')) && lines.some((l) => l.includes(' app_error ')), lines.join('\n').slice(0, 1500));

    await sharingBox(client, endpoint);
  } catch (e) {
    await d.screenshot(client, outDir, 'failure-telemetry').catch(() => {});
    console.log('--- page at failure: ' + (await d.textOf(client).catch(() => '?')).replace(/\s+/g, ' ').slice(0, 800));
    throw e;
  } finally {
    await client.deleteSession().catch(() => {});
    await pool.close();
    await endpoint.close();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

d.runMain(main);
