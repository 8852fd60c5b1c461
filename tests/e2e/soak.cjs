// A long walk of the main road in one real window, for the faults that take time to show (a
// crash after minutes of use, memory that keeps growing): round after round it signs in, lays out
// the data set with its CSV source, previews the source, exports with a password through the
// export dialog, uploads the archive with a pause and a resume, decrypts the export, saves the
// data set report, signs out, and rests longer than the web view keeps an idle script context.
// Every round checks that the same program still runs and notes its memory. The window is then
// closed as its close button does, and the exit must be recorded.
//   node soak.cjs <driver port> <program> <output folder>    (SOAK_MINUTES, default 15)
// Not part of `make test`: run it with tests/e2e/soak.sh.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const d = require('./driver.cjs');
const road = require('./export.e2e.cjs');
const { startUserPool } = require('../support/user_pool/server.cjs');

const [port, binary, outDir] = process.argv.slice(2);
const { check } = d;
const minutes = Number(process.env.SOAK_MINUTES || 15);
const appLog = path.join(process.env.XDG_DATA_HOME, 'com.kestrowvantel.tabulo', 'logs', 'app.log');

// This run's program and the web process of its page.
function processes() {
  const [program] = d.programPids(binary);
  return { program, web: program && d.webProcessesOf(program)[0] };
}

const rssMiB = (pid) => Math.round(Number((/VmRSS:\s+(\d+)/.exec(d.procText(pid, 'status')) ?? [0, 0])[1]) / 1024);

async function previewSource(client) {
  await client.executeScript('window.location.hash = "#/tabulo/dataset/dataset_e2e_export/datasource/ds_e2e_icu"', []);
  await d.clickButton(client, 'Preview Data');
  await d.waitFor(client, "return document.body.innerText.includes('Ward 9')", { what: 'the source preview', timeout: 60000 });
  await client.executeScript('window.location.hash = "#/tabulo"', []);
  await d.waitForText(client, 'Critical care FY', 20000);
}

async function saveReport(client, answers, folder) {
  fs.writeFileSync(answers, `${folder}/\n`);
  await d.clickButton(client, 'Report');
  const message = await d.waitFor(client, "const m = document.querySelector('[data-testid=\"main-message\"]')?.innerText.trim(); return m && !m.startsWith('Making the report') ? m : null", { what: 'the report message after it is made', timeout: 60000 });
  const saved = /^Saved the report for ".*" to (.*\.pdf)$/.exec(message);
  check('the data set report is saved', !!saved && fs.existsSync(saved[1]) && fs.readFileSync(saved[1]).subarray(0, 5).toString() === '%PDF-', message);
}

async function round(client, n, base, backendArgs, sourceFile, source, answers, pid) {
  const tmp = fs.mkdtempSync(path.join(base, `round-${n}-`));
  const backendDir = path.join(base, 'backend');
  fs.rmSync(path.join(backendDir, 'release'), { force: true });
  const backend = await road.startBackend(backendDir, backendArgs);
  try {
    await d.signInAs(client, road.USER);
    await road.seedDataSet(client, sourceFile);
    await previewSource(client);
    const { exported } = await road.exportAndUpload(client, tmp, backend, answers);
    await client.executeScript("['pendingS3Uploads', 'uploadLogs'].forEach((k) => localStorage.removeItem(k))", []);
    await road.decryptPage(client, answers, exported, source);
    await client.executeScript('window.location.hash = "#/tabulo"', []);
    await d.waitForText(client, 'Critical care FY', 20000);
    await saveReport(client, answers, tmp);
    await client.executeScript('window.location.hash = "#/"', []);
    await d.waitForText(client, 'Welcome to Kestrow Vantel', 20000);
    await d.click(client, '[data-testid="sign-out"]');
    await d.onRoute(client, '/auth/login');
    // Longer than the web view keeps an idle script context.
    await d.idle(12000);
  } finally {
    backend.stop();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
  const now = processes();
  check(`round ${n}: the same program still runs`, now.program === pid, `${pid} -> ${now.program}`);
  return now;
}

async function main() {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'tabulo-soak-'));
  const pool = await startUserPool({ users: [road.USER] });
  const backendDir = path.join(base, 'backend');
  const first = await road.startBackend(backendDir);
  const backendArgs = ['--port', new URL(first.url).port];
  const webConfig = road.writeConfigs(pool, first, base);
  first.stop();
  const sourceFile = path.join(base, 'icu_admissions.csv');
  const source = road.writeSource(sourceFile);
  const answers = path.join(base, 'dialog-answers');
  fs.writeFileSync(answers, '');
  const client = await d.startProgram(port, binary, [`--test-web-config=${webConfig}`, `--test-dialog-answers=${answers}`]);
  const until = Date.now() + minutes * 60_000;
  let n = 0;
  try {
    await d.scriptTimeout(client, 60000);
    await client.setWindowRect(null, null, 1600, 900).catch(() => {});
    const { program } = processes();
    const memory = [];
    while (Date.now() < until) {
      n++;
      const started = Date.now();
      const { web } = await round(client, n, base, backendArgs, sourceFile, source, answers, program);
      memory.push([rssMiB(program), rssMiB(web)]);
      console.log(`     round ${n} in ${Math.round((Date.now() - started) / 1000)} s; memory of the program ${memory.at(-1)[0]} MiB, of its page ${memory.at(-1)[1]} MiB`);
    }
    console.log(`     ${n} rounds in ${minutes} minutes; memory after round 1: ${memory[0].join(' / ')} MiB, after the last: ${memory.at(-1).join(' / ')} MiB`);
    execFileSync('python3', [path.resolve(__dirname, '../support/window_close.py'), program, 'Tabulo']);
    await d.until(() => !processes().program, { timeout: 30000, every: 200 });
    const last = fs.readFileSync(appLog, 'utf8').trimEnd().split('\n').pop();
    check('closing the window ends the program with its exit record', !processes().program && / app_exit /.test(last), last);
  } catch (e) {
    await d.screenshot(client, outDir, 'failure-soak').catch(() => {});
    console.log(`--- round ${n}, page at failure: ` + (await d.textOf(client).catch(() => '?')).replace(/\s+/g, ' ').slice(0, 1200));
    throw e;
  } finally {
    await client.deleteSession().catch(() => {});
    await pool.close();
    fs.rmSync(base, { recursive: true, force: true });
  }
}

d.runMain(main);
