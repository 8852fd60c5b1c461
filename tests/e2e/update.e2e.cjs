// The self-update road in the real window at 1366x768, against the backend stand-in's update feed
// served from a folder (`--update-feed`) and packages signed at test time with a minisign key of
// the test's own (scripts/release-package.sh): the confirmation of an update at the next start; a
// package signed with another key is refused by the check at start, says what to do and is not
// offered again, at the next start too; a package whose bytes do not match its signature is never
// called ready to install and the card says it is tried later (the home page's button and the settings' version badge say it was refused); the
// download's progress on the card, which stays under the export dialog and is not hidden by it;
// "Update now" while an
// export runs asks first, in the page's own dialog, and "Wait for the export" lets the export and
// its archive finish (the card saying only that) before the program restarts as the new version;
// "Stop it and restart now" stops the export, leaves nothing under its name and restarts, and the
// restarted program says what was stopped.
//   node update.e2e.cjs <driver port> <program> <output folder>
// The program installed and updated is a copy of the local-run program (`local-run/tabulo` beside
// the program, which takes the feed's settings from `--local-service-settings`) in a folder of its
// own; the newer versions are that program with its version text changed.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const d = require('./driver.cjs');
const { startUserPool } = require('../support/user_pool/server.cjs');

const [port, binary, outDir] = process.argv.slice(2);
const root = path.resolve(__dirname, '../..');
const check = (name, ok, detail) => d.check(name, ok, String(detail).replace(/\n/g, ' \u23ce '));
const USER = { username: 'updater', password: 'Updater-pass1', groups: ['Acme-Users'] };
const DATA_SET = 'Ward returns';
const localProgram = path.join(path.dirname(binary), 'local-run', 'tabulo');
const RUNNING = /project\([^)]*VERSION (\d+\.\d+\.\d+)/.exec(fs.readFileSync(path.join(root, 'CMakeLists.txt'), 'utf8'))[1];
const [major, minor, patch] = RUNNING.split('.').map(Number);
const NEXT = `${major}.${minor}.${patch + 1}`;
const AFTER_NEXT = `${major}.${minor}.${patch + 2}`;

const dataDir = () => path.join(process.env.XDG_DATA_HOME, 'com.kestrowvantel.tabulo');
const logText = () => {
  try {
    return fs.readFileSync(path.join(dataDir(), 'logs', 'app.log'), 'utf8');
  } catch {
    return '';
  }
};

// ---- the feed ----

// The local-run program as version `version`: the same program with its version text changed.
function programOf(version, folder) {
  fs.mkdirSync(folder, { recursive: true });
  const bytes = fs.readFileSync(localProgram);
  // The version text ends in a NUL; the byte before it is whatever the linker put there (a NUL, or
  // the end of a string it stored without one), but never a digit or a dot of a longer number.
  const from = Buffer.from(`${RUNNING}\0`);
  const partOfANumber = (byte) => byte === 0x2e || (byte >= 0x30 && byte <= 0x39);
  let count = 0;
  for (let at = bytes.indexOf(from); at >= 0; at = bytes.indexOf(from, at + 1)) {
    if (at > 0 && partOfANumber(bytes[at - 1])) continue;
    Buffer.from(`${version}\0`).copy(bytes, at);
    count++;
  }
  if (count === 0) throw new Error(`no version text ${RUNNING} in ${localProgram}`);
  fs.writeFileSync(path.join(folder, 'tabulo'), bytes, { mode: 0o755 });
  return folder;
}

// Publishes `version` into the feed folder, signed with `key` (a minisign secret key file).
function publish(feed, backend, version, key, tmp) {
  for (const f of fs.readdirSync(feed)) if (f !== 'hold') fs.rmSync(path.join(feed, f));
  const folder = programOf(version, path.join(tmp, `program-${version}`));
  execFileSync(path.join(root, 'scripts', 'release-package.sh'),
    ['--version', version, '--secret-key', key, '--base-url', `${backend.url}/updates`, folder, feed], { stdio: ['ignore', 'ignore', 'inherit'] });
}

function minisignKey(dir) {
  fs.mkdirSync(dir, { recursive: true });
  execFileSync('minisign', ['-G', '-f', '-W', '-p', path.join(dir, 'key.pub'), '-s', path.join(dir, 'key.sec')], { stdio: 'ignore' });
  return { pub: path.join(dir, 'key.pub'), sec: path.join(dir, 'key.sec') };
}

// ---- the page ----

const card = (client) => client.executeScript("const e = document.querySelector('[data-testid=\"update-prompt\"]'); return e ? e.innerText : ''", []);
const cardButtons = (client) =>
  client.executeScript("return Array.from(document.querySelectorAll('[data-testid=\"update-prompt\"] button')).map(b => b.innerText.trim() || b.getAttribute('aria-label'))", []);
const waitForCard = (client, text, timeout = 60000) =>
  d.waitFor(client, `const e = document.querySelector('[data-testid="update-prompt"]'); return !!e && e.innerText.includes(${JSON.stringify(text)})`, { what: `the card saying "${text}"`, timeout });
// The home page header's update button (outside the card), in page script.
const HEADER_UPDATE_BUTTON = `const headerUpdateButton = () => Array.from(document.querySelectorAll('button'))
  .find((b) => !b.closest('[data-testid="update-prompt"]') && /^(Update|New version)/.test(b.innerText.trim()));`;
const clickInCard = (client, label) =>
  client.executeScript(`for (const b of document.querySelectorAll('[data-testid="update-prompt"] button')) if (b.innerText.trim() === arguments[0]) { b.click(); return true; } return false;`, [label]);

async function atSize(client) {
  await client.setWindowRect(null, null, 1366, 768).catch(() => {});
  await d.settled(client);
}

async function shot(client, name) {
  await d.screenshot(client, outDir, name);
}

// A data set of one large CSV source with a filter of many conditions: its export takes some seconds.
function dataSet(file) {
  const iso = new Date().toISOString();
  const now = new Date();
  const fy = now.getMonth() >= 3 ? now.getFullYear() : now.getFullYear() - 1;
  const columns = ['Ward', 'Admitted', 'Notes'];
  const conditions = Array.from({ length: 150 }, (_, i) => ({ id: `c${i}`, column: 'Notes', operator: 'notContains', value: `withheld ${i}` }));
  return {
    id: 'dataset_e2e_update', name: DATA_SET, description: '', periodStart: new Date(fy, 3, 1).toISOString(), periodEnd: new Date(fy + 1, 2, 31, 23, 59, 59).toISOString(),
    financialYear: fy, spansMultipleYears: false, clientId: 'Acme', createdAt: iso, updatedAt: iso,
    dataSources: [{
      id: 'ds_update_slow', name: 'Slow admissions', type: 'csv', isActive: true, createdAt: iso, updatedAt: iso,
      configuration: { filePath: file, delimiter: ',', hasHeader: true, dateLocale: 'uk', filter: { enabled: true, root: { id: 'r', logic: 'and', groups: [], conditions } },
        importConfiguration: { columns: columns.map((name) => ({ name, originalType: 'string', targetType: 'string', shouldImport: true, shouldPseudonymize: false, shouldAnonymize: false })),
          totalColumns: 3, importedColumns: 3, pseudonymizedColumns: 0, anonymizedColumns: 0 } },
    }],
  };
}

// The restart's question (as `d.closeQuestion` reads it), or null when none is asked in time.
const restartQuestion = (client, timeout = 120000) => d.closeQuestion(client, timeout);

const exportRuns = (client) => client.executeScript("return !!document.querySelector('[data-testid=\"export-progress\"]')", []);
// The export is writing into `folder` under its hidden staging name (seen while a question is open,
// when the page cannot be asked).
const stillWriting = (folder) => fs.readdirSync(folder).some((f) => f.startsWith('.Slow_admissions.csv.') && f.endsWith('.partial'));

// The program that runs from the installation (one, on this run's display).
const installedPids = (program) => d.programPids(program);
// The log from the last start of a program on.
const sinceLastStart = () => {
  const log = logText();
  return log.slice(log.lastIndexOf(' app_start '));
};

const startedAs = (version, log) => new RegExp(`app_start .*version=${version.replace(/\./g, '\\.')}`).test(log);

async function restartedAs(version, timeout = 90000) {
  await d.until(() => {
    const last = sinceLastStart();
    return startedAs(version, last) && /update_result .*status=success/.test(last);
  }, { timeout, every: 300 });
  return sinceLastStart();
}

// Ends the restarted program (a WebDriver session cannot follow a program that replaced itself)
// as the system would, after photographing the display.
async function endRestarted(program, name) {
  try {
    execFileSync('convert', ['x:root', path.join(outDir, `${name}.png`)], { stdio: 'ignore', timeout: d.patience(20000) });
  } catch {
    // no photograph without ImageMagick's X support
  }
  for (const pid of installedPids(program)) process.kill(Number(pid), 'SIGTERM');
  await d.until(() => installedPids(program).length === 0, { every: 200 });
}

// Signs in and opens the data set list, starts the update with the feed holding the package
// half-way, checks the progress, starts the slow export of `source` into `folder` from the export
// dialog, then lets the download go on; answers once the question about the running work is asked
// (or null).
async function updateDuringExport(client, { feed, answers, source }, folder, name) {
  await d.signInAs(client, USER);
  await d.storeDataSetsAndOpenList(client, [dataSet(source)], DATA_SET);
  fs.writeFileSync(path.join(feed, 'hold'), '');
  await waitForCard(client, 'is ready to install');
  await clickInCard(client, 'Update now');
  await d.waitFor(client, "const e = document.querySelector('[data-testid=\"update-progress\"]'); return !!e && /Downloading version .*: [1-9]\\d*% \\(/.test(e.innerText)",
    { what: 'the download progress', timeout: 60000 });
  const progress = await client.executeScript("return document.querySelector('[data-testid=\"update-progress\"]').innerText", []);
  check(`${name}: the card shows the download's progress`, new RegExp(`Downloading version .*: \\d+% \\(.* of .*MB\\)`).test(progress), progress);
  await shot(client, `${name}-downloading`);

  await d.openExportDialog(client);
  await d.chooseExportSources(client, ['Slow admissions']);
  fs.writeFileSync(answers, `${folder}\n`);
  await d.click(client, '[data-testid="format-csv"] input');
  await d.click(client, '[data-testid="export-start"]');
  await d.waitFor(client, "return !!document.querySelector('[data-testid=\"export-progress\"]')", { what: 'the export progress', timeout: 20000 });
  // The card stays under the dialog: the export's progress is what shows at its place.
  const covered = await client.executeScript(
    `const p = document.querySelector('[data-testid="export-progress"]').getBoundingClientRect();
     const c = document.querySelector('[data-testid="update-prompt"]').getBoundingClientRect();
     const points = [[p.left + p.width / 2, p.top + p.height / 2], [p.right - 4, p.bottom - 4], [c.left + 8, c.top + 8]];
     return JSON.stringify(points.map(([x, y]) => { const e = document.elementFromPoint(x, y); return !!e && !!e.closest('[data-testid="update-prompt"]'); }));`, []);
  check(`${name}: at 1366x768 the update card does not cover the export dialog or its progress`, covered === '[false,false,false]', covered);
  // Nor does the dialog hide the card: the dialog keeps clear of the corner the card stands in.
  const apart = await client.executeScript(
    `const p = document.querySelector('[data-testid="export-dialog"] .MuiDialog-paper').getBoundingClientRect();
     const c = document.querySelector('[data-testid="update-prompt"]').getBoundingClientRect();
     return p.right <= c.left || p.bottom <= c.top || JSON.stringify({ dialog: [p.left, p.right], card: [c.left, c.right] });`, []);
  check(`${name}: at 1366x768 the export dialog does not hide the update card`, apart === true, apart);
  await shot(client, `${name}-export-and-card`);
  fs.rmSync(path.join(feed, 'hold'));
  return restartQuestion(client);
}

async function main() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tabulo-e2e-update-'));
  const pool = await startUserPool({ users: [USER] });
  const feed = path.join(tmp, 'feed');
  fs.mkdirSync(feed);
  const backend = await d.startBackendStandIn(binary, path.join(tmp, 'backend'), ['--update-feed', feed]);
  const key = minisignKey(path.join(tmp, 'key'));
  const other = minisignKey(path.join(tmp, 'other-key'));
  // The installation: the local-run program in a folder of its own, as the running version.
  const install = path.join(tmp, 'install', 'app');
  fs.mkdirSync(install, { recursive: true });
  fs.copyFileSync(localProgram, path.join(install, 'tabulo'));
  fs.chmodSync(path.join(install, 'tabulo'), 0o755);
  const program = path.join(install, 'tabulo');
  const services = path.join(tmp, 'service-settings.json');
  fs.writeFileSync(services, JSON.stringify({ updater: { endpoints: [`${backend.url}/latest.json`], pubkey: fs.readFileSync(key.pub).toString('base64') } }));
  const answers = path.join(tmp, 'dialog-answers');
  fs.writeFileSync(answers, '');
  const source = path.join(tmp, 'admissions.csv');
  d.writeAdmissionRows(source, 2_000_000);
  const args = [`--test-web-config=${d.writeServiceConfigs(pool, backend, tmp)}`, `--test-dialog-answers=${answers}`, `--local-service-settings=${services}`];
  const run = (name, body) => d.withProgram({ port, binary: program, args, outDir, name }, async (client) => {
    await atSize(client);
    await body(client);
  });
  const marker = path.join(dataDir(), 'update-attempt.json');
  try {
    // 1. The next start after an update confirms it, once; a package signed with another key is
    //    refused and not offered again.
    fs.mkdirSync(dataDir(), { recursive: true });
    fs.writeFileSync(marker, JSON.stringify({ target_version: RUNNING, started_at_ms: Date.now() }));
    publish(feed, backend, NEXT, other.sec, tmp);
    await run('update-refused', async (client) => {
      await waitForCard(client, 'Update installed', 30000);
      const confirmed = await card(client);
      check('the start after an update confirms it on the card', confirmed.includes(`Kestrow Vantel Tabulo has been updated to version ${RUNNING}.`), confirmed);
      await shot(client, 'update-confirmed');
      await clickInCard(client, 'OK');
      // The check at start refused the package for its signature: it is never called ready.
      await waitForCard(client, 'Update refused');
      const refused = await card(client);
      const buttons = await cardButtons(client);
      check('a package signed with another key is refused with its key ids and what to do',
        /signed with another key \(key id [0-9A-F]{16}, expected [0-9A-F]{16}\)/.test(refused) && /not signed with the publisher's key/.test(refused) &&
          /tell your IT team/i.test(refused) && /official download page/.test(refused), refused);
      check('after a refused package the card no longer says "ready to install" nor offers "Update now"',
        !/ready to install/.test(refused) && !buttons.includes('Update now') && !buttons.includes('Installing…'), `${buttons.join(', ')} | ${refused}`);
      check('the refused package left no attempt marker and the program as it was', !fs.existsSync(marker) &&
        fs.readdirSync(path.dirname(install)).join(',') === 'app', fs.readdirSync(path.dirname(install)).join(', '));
      await shot(client, 'update-refused');
      // On the home page the header's button says the package was refused and opens the refusal,
      // not an offer to install. (The card is left open: closing it would pass on this version,
      // which the next runs publish again.)
      await d.signInAs(client, USER);
      const headerButton = () => client.executeScript(`${HEADER_UPDATE_BUTTON} const b = headerUpdateButton(); return b ? b.innerText.trim() : ''`, []);
      const label = await d.waitFor(client, `${HEADER_UPDATE_BUTTON} return !!headerUpdateButton()`, { what: 'the update button' })
        .then(headerButton, () => '');
      await client.executeScript(`${HEADER_UPDATE_BUTTON} headerUpdateButton()?.click()`, []);
      await d.until(async () => /Update refused/.test(await card(client)));
      await d.settled(client);
      const reopened = await card(client);
      check('after a refused package the home page button says so and opens the refusal, not an offer',
        label === 'Update refused' && /Update refused/.test(reopened) && !/ready to install/.test(reopened) && !(await cardButtons(client)).includes('Update now'), `${label} | ${reopened}`);
      await shot(client, 'update-refused-home');
    });

    // 1b. The next start, the feed offering the same package: it stays refused, on the card, the
    //     header's button and the settings' version badge, and nothing offers to install it.
    await run('update-refused-again', async (client) => {
      await d.waitFor(client, `const e = document.querySelector('[data-testid="update-prompt"]'); return !!e && /Update refused|ready to install/.test(e.innerText)`,
        { what: 'the card at the next start', timeout: 30000 }).catch(() => {});
      const again = await card(client);
      const buttons = await cardButtons(client);
      check('at the next start a refused package is still refused: the card does not offer it again',
        /Update refused/.test(again) && /not signed with the publisher's key/.test(again) && !/ready to install/.test(again) && !buttons.includes('Update now'),
        `${buttons.join(', ')} | ${again}`);
      await shot(client, 'update-refused-next-start');
      await d.signInAs(client, USER);
      const label = await d.waitFor(client, `${HEADER_UPDATE_BUTTON} const b = headerUpdateButton(); return b ? b.innerText.trim() : ''`, { what: 'the update button' }).catch(() => '');
      await d.click(client, '[data-testid="open-settings"]');
      const badge = await d.waitFor(client, "const b = document.querySelector('[data-testid=\"version-badge\"]'); return b && !/checking/.test(b.innerText) ? b.innerText.trim() : ''", { what: 'the version badge' }).catch(() => '');
      check('the header\'s button and the settings\' version badge say the package was refused, and send nobody to install it',
        label === 'Update refused' && /update refused/.test(badge) && !/update available/.test(badge), `${label} | ${badge}`);
      await shot(client, 'update-refused-settings');
      await client.executeScript("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))", []);
    });

    // 1c. A package whose bytes do not match its signature (damaged on its way, at every download
    //     of the check): never called ready to install; the card says it could not be downloaded
    //     intact and is tried later. The genuine package offered afterwards installs (2.).
    publish(feed, backend, NEXT, key.sec, tmp);
    const packageFile = fs.readdirSync(feed).find((f) => f.endsWith('.tar.gz'));
    const damaged = fs.readFileSync(path.join(feed, packageFile));
    damaged[damaged.length >> 1] ^= 0x20;
    fs.writeFileSync(path.join(feed, packageFile), damaged);
    await run('update-damaged', async (client) => {
      await d.waitFor(client, `const e = document.querySelector('[data-testid="update-prompt"]'); return !!e && /not downloaded|ready to install|refused/.test(e.innerText)`,
        { what: 'the card about the damaged package', timeout: 90000 }).catch(() => {});
      const said = await card(client);
      const buttons = await cardButtons(client);
      check('a package that keeps arriving damaged is never called ready to install, and nothing offers to install it',
        !/ready to install/.test(said) && !buttons.includes('Update now'), `${buttons.join(', ')} | ${said}`);
      check('the card says the update could not be downloaded intact and will be tried later',
        /Update not downloaded/.test(said) && new RegExp(`Version ${NEXT.replace(/\./g, '\\.')} could not be downloaded intact`).test(said) &&
          /tries again at its next start/.test(said) && /will be tried again later/.test(said) && !/Update refused/.test(said), said);
      check('the damaged package was downloaded again within the check, a bounded number of times',
        (sinceLastStart().match(/ update_download_damaged /g) ?? []).length === 3, sinceLastStart().slice(-600));
      await shot(client, 'update-damaged');
    });

    // 2. "Update now" while an export runs: the question, "Wait for the work", the export and its
    //    archive finish, then the program restarts as the new version.
    // Publishes `version` and, in a new session, runs the update during an export into a folder
    // of its own; `then` takes the question asked and the folder.
    const updateRun = (name, version, then) => {
      publish(feed, backend, version, key.sec, tmp);
      const folder = path.join(tmp, name);
      fs.mkdirSync(folder);
      return run(name, async (client) => then(client, await updateDuringExport(client, { feed, answers, source }, folder, name), folder));
    };
    await updateRun('update-wait', NEXT, async (client, asked, waited) => {
      const question = asked === null ? null : (asked.text ?? asked.alert);
      if (!check('"Update now" while an export runs asks before the restart', question !== null && stillWriting(waited), `question: ${question}; ${fs.readdirSync(waited)}`)) return;
      check('the question says what stops if it restarts now and offers to wait',
        question.startsWith('An update has been installed') && /export of "Ward returns"/.test(question) && /Slow_admissions\.csv/.test(question) &&
          /wait for the export/i.test(question), question);
      check('the restart question is the page\'s own dialog, titled with the program\'s name, whose buttons say what they do',
        asked.title === 'Kestrow Vantel Tabulo' && asked.kind === 'restart' && asked.keep === 'Wait for the export' && asked.stop === 'Stop it and restart now', d.questionDetail(asked));
      await shot(client, 'update-restart-question');
      await d.answerCloseQuestion(client, false, asked);
      await waitForCard(client, 'restarts by itself as soon as the running work has finished', 20000);
      // One state in one sentence: the update is installed and waits; nothing offers to install it.
      const waiting = await client.executeScript("const e = document.querySelector('[data-testid=\"update-text\"]'); return e ? e.innerText.trim() : ''", []);
      const waitingCard = await card(client);
      const waitingButtons = await cardButtons(client);
      check('while the restart waits the card says one thing in one sentence, with nothing to install or put off',
        waiting === `Version ${NEXT} is installed. The app restarts by itself as soon as the running work has finished.` &&
          !/ready to install|do it now or later/.test(waitingCard) && waitingCard.split('restarts by itself').length === 2 &&
          !waitingButtons.includes('Later') && !waitingButtons.includes('Installing…') && !waitingButtons.includes('Update now'),
        `${waitingButtons.join(', ')} | ${waitingCard}`);
      await shot(client, 'update-waiting');
      check('the program waits for the export rather than restarting', (await exportRuns(client)) && !/ app_exit /.test(sinceLastStart()), sinceLastStart().slice(-400));
      const restarted = await restartedAs(NEXT, 300000);
      const archives = fs.readdirSync(waited);
      const tgz = archives.find((f) => f.endsWith('.tgz'));
      const packed = tgz ? execFileSync('tar', ['-tzf', path.join(waited, tgz)]).toString() : '';
      check('the export and its archive finished before the restart', archives.length === 1 && /Slow_admissions\.csv/.test(packed) && /schema\.json/.test(packed),
        `${archives.join(', ')}: ${packed}`);
      check('then the program restarted as the new version, whose start confirmed the update',
        startedAs(NEXT, restarted) && /update_result .*status=success/.test(restarted), restarted.slice(0, 600));
      await endRestarted(program, 'update-wait-restarted');
    });

    // 3. "Stop and restart": the export stops and leaves nothing, the program restarts and says
    //    what was stopped.
    await updateRun('update-stop', AFTER_NEXT, async (client, asked, stopped) => {
      if (!check('the second update asks too while the export runs', asked !== null, 'no question')) return;
      await d.answerCloseQuestion(client, true, asked);
      const restarted = await restartedAs(AFTER_NEXT);
      check('"Stop and restart" stops the export: nothing under its name, no partial file, no archive', fs.readdirSync(stopped).length === 0, fs.readdirSync(stopped).join(', '));
      check('the program restarted as the newer version and its start said what was stopped',
        startedAs(AFTER_NEXT, restarted) && /kind=interrupted_work/.test(restarted), restarted.slice(0, 600));
      const stoppedLog = logText().split('\n').filter((l) => / work_interrupted /.test(l)).pop() ?? '';
      check('the stop was recorded as an interrupted export', /work=export=1/.test(stoppedLog), stoppedLog);
      await endRestarted(program, 'update-stop-restarted');
    });
  } finally {
    for (const f of ['update-attempt.json', 'interrupted-work.json']) fs.rmSync(path.join(dataDir(), f), { force: true });
    await pool.close();
    backend.stop();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

d.runMain(main);
