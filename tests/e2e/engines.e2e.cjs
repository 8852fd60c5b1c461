// The connection form per database engine in the real window: each engine shows only the fields
// it uses (SQLite: a database file chosen with the native file picker, nothing else), a failed
// check is reported beside the button that made it, a file that is not a SQLite database fails
// the test with SQLite's reason, and a saved SQLite connection is listed by its file.
//   node engines.e2e.cjs <driver port> <program> <output folder>
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const d = require('./driver.cjs');
const { startUserPool } = require('../support/user_pool/server.cjs');

const [port, binary, outDir] = process.argv.slice(2);
const { check } = d;
const capture = (client, name) => d.capture(client, outDir, name);
const USER = { username: 'engineer', password: 'Engineer-pass1', groups: ['Acme-Users'] };
const SAMPLE = path.resolve(__dirname, '../../scripts/sample_data.py');

// The fields each engine shows (by test id), and those it must not show.
const FIELDS = ['conn-host', 'conn-port', 'conn-database', 'conn-database-file', 'conn-browse', 'conn-auth_method', 'conn-connection_method', 'conn-username', 'conn-password', 'conn-schema', 'conn-sslMode', 'conn-timeout', 'conn-use-connection-string', 'conn-trust-certificate'];
const SHOWN = {
  sqlite: ['conn-database-file', 'conn-browse'],
  postgresql: ['conn-host', 'conn-port', 'conn-database', 'conn-username', 'conn-password', 'conn-schema', 'conn-sslMode', 'conn-timeout', 'conn-use-connection-string'],
  mysql: ['conn-host', 'conn-port', 'conn-database', 'conn-username', 'conn-password', 'conn-sslMode', 'conn-timeout', 'conn-use-connection-string'],
  sqlserver: ['conn-host', 'conn-port', 'conn-database', 'conn-auth_method', 'conn-connection_method', 'conn-username', 'conn-password', 'conn-schema', 'conn-sslMode', 'conn-timeout', 'conn-trust-certificate'],
};

const present = (client) => client.executeScript('return arguments[0].filter(id => !!document.querySelector(`[data-testid="${id}"]`))', [FIELDS]);

async function main() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tabulo-e2e-engines-'));
  execFileSync('python3', [SAMPLE, tmp, '--rows', '20'], { stdio: 'ignore' });
  const sqliteFile = path.join(tmp, 'patients.sqlite');
  const answers = path.join(tmp, 'dialog-answers');
  fs.writeFileSync(answers, '');
  const pool = await startUserPool({ users: [USER] });
  const args = [`--test-web-config=${d.writeAgreeingConfigs(pool, tmp)}`, `--test-dialog-answers=${answers}`];
  const cleanup = async () => {
    await pool.close();
    fs.rmSync(tmp, { recursive: true, force: true });
  };
  await d.withProgram({ port, binary, args, outDir, name: 'engines' }, async (client) => {
    await d.signInAs(client, USER);
    await client.executeScript("window.location.hash = '/tabulo/connections'", []);
    await d.click(client, '[data-testid="new-connection"]');
    await d.waitForText(client, 'New SQL Connection');
    await d.type(client, '[data-testid="conn-name"]', 'Sample admissions');

    for (const engine of ['postgresql', 'mysql', 'sqlserver', 'sqlite']) {
      await d.chooseOption(client, 'conn-dbType', engine);
      const shown = await present(client);
      check(`the ${engine} form shows exactly its own fields`, JSON.stringify(shown) === JSON.stringify(FIELDS.filter((f) => SHOWN[engine].includes(f))), JSON.stringify(shown));
    }

    // A test without a file is stopped, and says so beside the button.
    await d.click(client, '[data-testid="test-connection"]');
    const problem = await d.waitFor(client, `const e = document.querySelector('[data-testid="test-problem"]'); const b = document.querySelector('[data-testid="test-connection"]');
      if (!e) return null; const r = e.getBoundingClientRect(), s = b.getBoundingClientRect();
      return JSON.stringify({ text: e.innerText, near: Math.abs(r.top - s.bottom) < 120, inView: r.top >= 0 && r.bottom <= window.innerHeight, top: !!document.querySelector('[data-testid="form-error"]') });`, { what: 'the problem beside Test Connection' });
    const p = JSON.parse(problem);
    check('a test without a database file is refused beside its button, in view', p.text.includes('Please choose the database file') && p.near && p.inView && !p.top, problem);
    await capture(client, 'connection-sqlite');

    // A file that is not a SQLite database (the sample's CSV file) fails the test with SQLite's
    // own reason, and the connection cannot be saved.
    const csvFile = path.join(tmp, 'patients.csv');
    fs.writeFileSync(answers, `${csvFile}\n`);
    await d.click(client, '[data-testid="conn-browse"]');
    await d.waitFor(client, `return document.querySelector('[data-testid="conn-database-file"]').value === ${JSON.stringify(csvFile)}`, { what: 'the chosen CSV file' });
    await d.click(client, '[data-testid="test-connection"]');
    const failed = await d.waitFor(client, `const e = document.querySelector('[data-testid="test-error"]'), ok = document.body.innerText.includes('Connected (');
      return e || ok ? JSON.stringify({ error: e ? e.innerText : '', ok, save: document.querySelector('[data-testid="save-connection"]').disabled }) : null;`, { what: 'the test of the CSV file', timeout: 30000 });
    const f = JSON.parse(failed);
    check('a CSV file chosen as a SQLite database fails the test with SQLite\'s reason and cannot be saved',
      !f.ok && f.error.includes(`Query failed for SQLite file '${csvFile}'`) && f.error.includes('file is not a database') && f.save, failed);
    await capture(client, 'connection-sqlite-not-a-database');

    fs.writeFileSync(answers, `${sqliteFile}\n`);
    await d.click(client, '[data-testid="conn-browse"]');
    await d.waitFor(client, `return document.querySelector('[data-testid="conn-database-file"]').value === ${JSON.stringify(sqliteFile)}`, { what: 'the chosen file' });
    await d.click(client, '[data-testid="test-connection"]');
    await d.waitForText(client, 'Connected (', 30000);
    await capture(client, 'connection-sqlite-tested');
    await d.click(client, '[data-testid="save-connection"]');
    await d.waitFor(client, "return Array.from(document.querySelectorAll('[data-testid=\"connection-card\"]')).some(c => c.innerText.includes('Sample admissions'))", { what: 'the saved connection' });
    const card = await client.executeScript("return Array.from(document.querySelectorAll('[data-testid=\"connection-card\"]')).find(c => c.innerText.includes('Sample admissions')).innerText", []);
    check('the connections page names a SQLite connection by its file', card.includes(sqliteFile) && !card.includes('localhost') && !card.includes(':0'), card);
    const saved = JSON.parse(await client.executeScript("return localStorage.getItem('sqlConnections')", [])).find((c) => c.name === 'Sample admissions');
    check('the SQLite connection is stored with its file and no server fields', saved.dbType === 'sqlite' && saved.database === sqliteFile && saved.host === '' && saved.port === 0 && saved.username === '' && !saved.schema && !saved.sslMode, JSON.stringify(saved));
    await capture(client, 'connections-sqlite');
  }, cleanup);
}

d.runMain(main);
