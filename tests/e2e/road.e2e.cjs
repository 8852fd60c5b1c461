// The main road's hand-overs in the real window, through the export dialog as an analyst drives it:
// the progress of a large export keeps up with the file being written; closing the window while
// the export hands its files to the archive step asks first, and "Close anyway" keeps the
// finished file and says so at the next start; "Close anyway" early in an export stops it and
// leaves nothing under its name, and the next start says that too; with an upload paused, Start
// export first says what happens to it, and the new export's panel lists it as paused in this
// session; the resumed upload lands in the folder the panel announced; "Close anyway" during a
// decryption keeps the earlier decrypted file, and during an upload pauses it, and the next start
// says so (the paused upload offered on the Cloud Uploads page); closed while the last part of an
// upload is on its way, the upload completes and the next start says so (listed as completed, not
// as one to resume); closed while the upload's archive fingerprint is still being worked out, the
// question says a resume depends on it, the upload is not kept and the next start says to upload
// it again.
//   node road.e2e.cjs <driver port> <program> <output folder>
// The backend stand-in is `backend_stand_in` beside the program.
const { execFileSync, spawn } = require('node:child_process');
const net = require('node:net');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const d = require('./driver.cjs');
const { startUserPool } = require('../support/user_pool/server.cjs');

const [port, binary, outDir] = process.argv.slice(2);
// Details on one line, so that a failure shows all of a question or notice.
const check = (name, ok, detail) => d.check(name, ok, String(detail).replace(/\n/g, ' \u23ce '));
const capture = (client, name) => d.capture(client, outDir, name);
const USER = { username: 'roadrunner', password: 'Roadrunner-pass1', groups: ['Acme-Users'] };
const dialog = d.EXPORT_DIALOG;
const DATA_SET = 'Ward returns';

const writeRows = d.writeAdmissionRows;

// Random text: about 15 MB that barely compresses, an archive of two 10 MiB parts.
function writePayload(file) {
  const rows = ['Ward,Payload'];
  for (let i = 0; i < 60000; i++) rows.push(`${['ICU', 'HDU', 'Ward 9'][i % 3]},${crypto.randomBytes(180).toString('base64')}`);
  fs.writeFileSync(file, rows.join('\n') + '\n');
}

// Patient references to protect (encrypted on export), with a ward beside each.
function writeReferences(file, rows) {
  const out = fs.openSync(file, 'w');
  fs.writeSync(out, 'MRN,Ward\n');
  let chunk = [];
  for (let i = 0; i < rows; i++) {
    chunk.push(`MRN-${String(1000000 + i)},${['ICU', 'HDU', 'Ward 4'][i % 3]}`);
    if (chunk.length === 100_000) fs.writeSync(out, chunk.splice(0).join('\n') + '\n');
  }
  if (chunk.length) fs.writeSync(out, chunk.join('\n') + '\n');
  fs.closeSync(out);
}

// A filter of many conditions: an export that takes some seconds, long enough to close the window
// early in it.
const SLOW_FILTER = {
  enabled: true,
  root: { id: 'r', logic: 'and', groups: [], conditions: Array.from({ length: 150 }, (_, i) => ({ id: `c${i}`, column: 'Notes', operator: 'notContains', value: `withheld ${i}` })) },
};

// Each source: [id, name, file, columns, the columns to pseudonymise, its row filter].
function dataSet(sources) {
  const now = new Date();
  const iso = now.toISOString();
  const fy = now.getMonth() >= 3 ? now.getFullYear() : now.getFullYear() - 1;
  const col = (name, sealed) => ({ name, originalType: 'string', targetType: 'string', shouldImport: true, shouldPseudonymize: sealed, shouldAnonymize: false });
  const csv = ([id, name, file, columns, sealed = [], filter = undefined]) => ({
    id, name, type: 'csv', isActive: true, createdAt: iso, updatedAt: iso,
    configuration: { filePath: file, delimiter: ',', hasHeader: true, dateLocale: 'uk', filter,
      importConfiguration: { columns: columns.map((c) => col(c, sealed.includes(c))), totalColumns: columns.length, importedColumns: columns.length,
        pseudonymizedColumns: sealed.length, anonymizedColumns: 0 } },
  });
  return {
    id: 'dataset_e2e_road', name: DATA_SET, description: '', periodStart: new Date(fy, 3, 1).toISOString(), periodEnd: new Date(fy + 1, 2, 31, 23, 59, 59).toISOString(),
    financialYear: fy, spansMultipleYears: false, clientId: 'Acme', createdAt: iso, updatedAt: iso, dataSources: sources.map(csv),
  };
}

const openDialog = d.openExportDialog;
const choose = d.chooseExportSources;

const resultText = (client, timeout = 180000) =>
  d.waitFor(client, "const e = document.querySelector('[data-testid=\"export-result\"], [data-testid=\"export-error\"]'); return e && !document.querySelector('[data-testid=\"export-progress\"]') ? e.innerText : ''", { what: 'the export result', timeout });

async function closeDialog(client) {
  await d.click(client, '[aria-label="Close export dialog"]');
  await d.waitFor(client, `return !document.querySelector('${dialog}')`, { what: 'dialog closed' });
}

// The page notes, in order, every percentage it shows (the lesser of its figure and of the value
// its bar is given), looked at whenever the page changes, and every progress event it takes in
// (`[row, total]`).
const WATCH_PROGRESS = `
  window.__e2eShown = [];
  window.__e2eEvents = [];
  const note = () => {
    const box = document.querySelector('[data-testid="export-progress"]');
    const text = box ? box.innerText : '';
    const m = /(\\d+)%/.exec(text);
    const last = window.__e2eShown[window.__e2eShown.length - 1];
    const bar = box && box.querySelector('[role="progressbar"]');
    const barValue = bar ? Number(bar.getAttribute('aria-valuenow') || 0) : 0;
    // -2: the progress is gone; -1: it shows another step (the archive)
    const shown = !box ? -2 : /Creating archive/.test(text) ? -1 : Math.min(m ? Number(m[1]) : 0, barValue);
    if (last !== shown) window.__e2eShown.push(shown);
  };
  new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  window.__TABULO_INTERNALS__.listen('export-progress', (e) => {
    const p = e.payload;
    if (/Processing row/.test(p.status)) window.__e2eEvents.push([p.current_row, p.total_rows]);
  });`;

// A large export reports its progress every 100 rows up to its end: the page follows it, in its
// figure and in its bar, never going back, whether the export runs fast or slowly (a row filter).
// How soon it shows a step is a `make bench` matter, not this test's.
async function progressKeepsUp(client, answers, tmp, big, name) {
  const file = `${name.replace(' ', '_')}.csv`;
  const folder = path.join(tmp, `progress-${name.replace(' ', '-')}`);
  fs.mkdirSync(folder);
  await openDialog(client);
  await choose(client, [name]);
  fs.writeFileSync(answers, `${folder}\n`);
  await d.click(client, '[data-testid="format-csv"] input');
  await client.executeScript(WATCH_PROGRESS, []);
  await d.waitFor(client, "return document.querySelector('[data-testid=\"format-csv\"] input').checked", { what: 'CSV chosen' });
  // The file appears under its name when complete (the archive step later packs and removes it).
  let size = 0;
  const watcher = fs.watch(folder, (_kind, entry) => {
    if (!size && String(entry) === file && fs.existsSync(path.join(folder, file))) size = fs.statSync(path.join(folder, file)).size;
  });
  await d.click(client, '[data-testid="export-start"]');
  await resultText(client);
  watcher.close();
  const shown = await client.executeScript('return window.__e2eShown', []);
  const events = await client.executeScript('return window.__e2eEvents', []);
  // What the page showed of this export, up to the moment it moved on to another step.
  const left = shown.findIndex((v, i) => v < 0 && shown.slice(0, i).some((u) => u > 0));
  const during = (left < 0 ? shown : shown.slice(0, left)).filter((v) => v >= 0);
  const backwards = during.findIndex((v, i) => i > 0 && v < during[i - 1]);
  const [lastRow, lastTotal] = events[events.length - 1] ?? [0, 1];
  const lastStep = Math.floor((lastRow / lastTotal) * 100);
  // How many of the told steps the page draws depends on how busy the machine is (the page draws
  // the latest step it has when it gets to draw): it shows the export moving, never going back.
  // The plain export may end within a second, its steps reaching the page in one burst that it
  // draws once, at the end; the filtered one runs long enough to be seen moving.
  const steps = new Set(during.filter((v) => v > 0 && v < 100)).size;
  const moving = name.startsWith('Slow') ? steps >= 1 : true;
  check(`the page follows a large export (${name}) in order, figure and bar, from every step it was told`,
    events.length > 1000 && lastStep >= 99 && backwards < 0 && moving,
    `${events.length} events, the last at ${lastStep}%; ${steps} steps shown${backwards >= 0 ? `, going back at ${during[backwards - 1]} -> ${during[backwards]}` : ''}; ` +
      `shown: ${JSON.stringify(shown.slice(0, 8))} ... ${JSON.stringify(shown.slice(-8))}`);
  check(`the export (${name}) wrote every row`, size > big.bytes * 0.9, `${size} bytes; ${fs.readdirSync(folder).join(', ')}`);
  await closeDialog(client);
}

// ---- closing the window while the road runs ----

const programPids = () => d.programPids(binary);
const closeWindow = () => execFileSync('python3', [path.resolve(__dirname, '../support/window_close.py'), programPids()[0], 'Tabulo']);
// A closer that has found the window already and sends the close the moment it is fired.
async function armedCloser() {
  const child = spawn('python3', [path.resolve(__dirname, '../support/window_close.py'), programPids()[0], 'Tabulo', '--armed'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const ended = new Promise((resolve) => child.on('exit', resolve));
  const armed = await new Promise((resolve) => {
    let out = '';
    child.stdout.on('data', (b) => { out += b; if (out.includes('armed')) resolve(true); });
    ended.then(() => resolve(false));
  });
  if (!armed) throw new Error('the window to close was not found');
  return { fire: async () => { child.stdin.end('\n'); await ended; } };
}
const entries = (dir) => fs.readdirSync(dir).sort();
const staged = (dir, name) => fs.readdirSync(dir).find((f) => f.startsWith(`.${name}.`) && f.endsWith('.partial'));

// The size of the file the export is writing under its hidden staging name, 0 before it exists.
function stagedSize(dir, name) {
  const f = staged(dir, name);
  try {
    return f ? fs.statSync(path.join(dir, f)).size : 0;
  } catch {
    return 0;
  }
}

async function waitUntil(test, what, timeout = 60000, every = 10) {
  if (!(await d.until(test, { timeout, every }))) throw new Error(`timed out waiting for ${what}`);
}

// The close question's text (the page's dialog's, or a confirm box's asked in its place) and what
// `d.closeQuestion` read of it; a null text when none appeared.
async function questionText(client) {
  const asked = await d.closeQuestion(client);
  return { asked, question: asked === null ? null : (asked.text ?? asked.alert) };
}

async function programEnds(timeout = 40000) {
  await d.until(() => programPids().length === 0, { timeout, every: 200 });
  return programPids().length === 0;
}

// Starts the export of source `name` into `folder`.
async function startExport(client, answers, folder, name = 'Large admissions') {
  await openDialog(client);
  await choose(client, [name]);
  fs.writeFileSync(answers, `${folder}\n`);
  await d.click(client, '[data-testid="format-csv"] input');
  await d.click(client, '[data-testid="export-start"]');
}

// Starts the export of source `name` into `folder` and waits until its staged file holds
// `fraction` of the source's size (a plain CSV copy is about as large as its source).
async function exportUntil(client, answers, folder, big, fraction, name = 'Large admissions') {
  await startExport(client, answers, folder, name);
  await waitUntil(() => stagedSize(folder, `${name.replace(' ', '_')}.csv`) >= big.bytes * fraction, `the export at ${fraction * 100} %`);
}

// The program's log from byte `from` on (nothing before it exists).
function appLog(from = 0) {
  try {
    return fs.readFileSync(path.join(process.env.XDG_DATA_HOME, 'com.kestrowvantel.tabulo', 'logs', 'app.log')).subarray(from).toString('utf8');
  } catch {
    return '';
  }
}
const appLogSize = () => Buffer.byteLength(appLog());

// The program has taken "Close anyway" (the answer is pressed from a timer of the page and reaches
// the program later): it has recorded the work it stops. A held part let go before this completes
// its upload before the closing looks, and the closing then has nothing to stop or to tell.
const closingUnderWay = (logged) => waitUntil(() => appLog(logged).includes(' work_interrupted '), 'the closing under way', 30000, 100);

// Holds the page where it stands until released: the page asks the user-pool stand-in (the one
// address the page may reach) synchronously for "/e2e-hold", which the stand-in answers only on
// `release()`; meanwhile the page runs nothing else, and what the program sends it waits, in order.
function pageHolder(pool) {
  const handle = pool.handle;
  const waiting = [];
  pool.handle = (req, res) => {
    if (req.url !== '/e2e-hold') return handle.call(pool, req, res);
    waiting.push(() => {
      res.writeHead(204, { 'access-control-allow-origin': req.headers.origin ?? '*' });
      res.end();
    });
  };
  let released = 0;
  const release = () => {
    released += waiting.length;
    waiting.splice(0).forEach((answer) => answer());
  };
  return {
    held: () => waiting.length + released > 0,
    release,
    restore() {
      release();
      pool.handle = handle;
    },
  };
}

// Holds the page at the end of the next export, in a listener of its progress: the export's last
// progress event comes before its file is put in place and before its answer, so the page takes
// none of its next steps until released.
const HOLD_AT_EXPORT_END = `
  const hold = arguments[0];
  window.__e2eHeldAtEnd = false;
  window.__TABULO_INTERNALS__.listen('export-progress', (e) => {
    if (window.__e2eHeldAtEnd || !(e.payload.percentage >= 100)) return;
    window.__e2eHeldAtEnd = true;
    const x = new XMLHttpRequest();
    x.open('GET', hold, false);
    try { x.send(); } catch (_) {}
  }).then(() => { window.__e2eHoldReady = true; });`;

// Whether the program shows its own dialog of the close question (titled with its name).
function nativeQuestionShown() {
  try {
    execFileSync('python3', [path.resolve(__dirname, '../support/window_close.py'), programPids()[0], 'Kestrow Vantel Tabulo', '--shown']);
    return true;
  } catch {
    return false;
  }
}

// The hidden file an archive is written to until it is complete.
const stagedArchive = (dir) => fs.readdirSync(dir).find((f) => f.startsWith('.') && f.includes('.tgz') && f.endsWith('.partial'));

// The window is closed in the gap between the export's end (its file in place, its answer on its
// way) and the page's next step, the archive: the page is held there until the program has asked,
// then goes on and starts the archive while the question stands. "Close anyway" stops the archive,
// keeps the finished file, leaves nothing partial and ends the program.
async function closeAtHandOver(client, answers, tmp, pool, { late = false } = {}) {
  const folder = path.join(tmp, late ? 'handover-late' : 'handover');
  fs.mkdirSync(folder);
  // Armed before the export: on a crowded machine an interpreter started in the gap could miss it.
  const closer = await armedCloser();
  await client.executeScript(HOLD_AT_EXPORT_END, [`${pool.url}/e2e-hold`]);
  await d.waitFor(client, 'return window.__e2eHoldReady === true', { what: 'the page ready to hold at the export end' });
  const holder = pageHolder(pool);
  let asked;
  try {
    await startExport(client, answers, folder);
    await waitUntil(holder.held, 'the page held at the end of the export');
    await waitUntil(() => fs.existsSync(path.join(folder, 'Large_admissions.csv')), 'the exported file in place');
    const logged = appLogSize();
    await closer.fire();
    await waitUntil(() => appLog(logged).includes(' close_question_asked '), 'the question asked');
    // A page held longer than the program waits for it to take the question: the program asks in a
    // dialog of its own, and the page shows the question too once it goes on.
    if (late) await waitUntil(nativeQuestionShown, 'the question asked in the program\'s own dialog', 60000, 200);
    holder.release();
    asked = await questionText(client);
  } finally {
    holder.restore();
  }
  const { asked: q, question } = asked;
  const when = late ? 'the page late' : 'the page in time';
  if (!check(`closing while the export hands over to the archive step asks first (${when})`, question !== null && programPids().length > 0,
    `no question; the program ${programPids().length ? 'still runs' : 'closed at once'}`)) return folder;
  check(`the question says the exported file stays and no archive is made (${when})`,
    /export of "Ward returns"/.test(question) && question.includes('Large_admissions.csv') && question.includes(folder) && /no archive is made/i.test(question) && question.trim().endsWith('Close anyway?'),
    question);
  // The page, no longer held, has gone on to its archive, which is written but not put in place
  // while the question stands.
  await waitUntil(() => stagedArchive(folder) !== undefined, 'the archive started while the question stands');
  await d.answerCloseQuestion(client, true, q);
  check(`"Close anyway" ends the program (${when})`, await programEnds(), `still running: ${programPids().join(', ')}`);
  check(`the finished export stays, with no archive and no partial file (${when})`, entries(folder).join(',') === 'Large_admissions.csv', entries(folder).join(', '));
  return folder;
}

// "Close anyway" at 5 % of the export: the export stops and nothing stays under its name.
async function stopEarly(client, answers, tmp, big) {
  const folder = path.join(tmp, 'early');
  fs.mkdirSync(folder);
  await exportUntil(client, answers, folder, big, 0.05, 'Slow admissions');
  closeWindow();
  const { asked, question } = await questionText(client);
  if (!check('closing at 5 % of an export asks first', question !== null, 'no question')) return folder;
  check('the question says the file being written is not kept and nothing of the export stays',
    /export of "Ward returns"/.test(question) && /Slow_admissions\.csv/.test(question) && /not kept/.test(question) && /nothing of (this|the) export is kept/i.test(question),
    question);
  await d.answerCloseQuestion(client, true, asked);
  check('"Close anyway" at 5 % ends the program', await programEnds(), `still running: ${programPids().join(', ')}`);
  check('the stopped export leaves no file under its name, no partial file and no archive', entries(folder).length === 0, entries(folder).join(', '));
  return folder;
}

// At the next start the page says, once, what the closing stopped and what it kept.
async function noticeAtStart(client, name) {
  await d.waitFor(client, "return !!document.querySelector('[data-testid=\"native-notices\"]')", { what: 'the notice at start', timeout: 20000 });
  const text = await client.executeScript("return document.querySelector('[data-testid=\"native-notices\"]').innerText", []);
  await capture(client, name);
  await d.click(client, '[data-testid="native-notices-ok"]');
  await d.waitFor(client, "return !document.querySelector('[data-testid=\"native-notices\"]')", { what: 'the notice closed' });
  return text;
}

// ---- a paused upload, a new export, and where the upload lands ----

const panelText = (client) => client.executeScript("const e = document.querySelector('[data-testid=\"archive-upload-panel\"]'); return e ? e.innerText : ''", []);

// Exports `names` into a new folder of `tmp` and waits for the result.
async function exportSources(client, answers, folder, names, format = 'csv') {
  fs.mkdirSync(folder, { recursive: true });
  await choose(client, names);
  fs.writeFileSync(answers, `${folder}\n`);
  await d.click(client, `[data-testid="format-${format}"] input`);
  await d.click(client, '[data-testid="export-start"]');
  return resultText(client);
}

async function pausedUploadAndANewExport(client, answers, tmp, backend) {
  await openDialog(client);
  await exportSources(client, answers, path.join(tmp, 'upload-1'), ['Theatre payload']);
  await d.waitFor(client, "return !!document.querySelector('[data-testid=\"upload-archive\"]')", { what: 'the upload offer' });
  const announced = /Folder: ([^.]+)\./.exec(await panelText(client))?.[1]?.split(' / ') ?? [];
  await d.uploadAndPause(client, backend);

  // A new export while the upload is paused: the dialog first says what happens to the upload.
  fs.mkdirSync(path.join(tmp, 'upload-2'));
  fs.writeFileSync(answers, `${path.join(tmp, 'upload-2')}\n`);
  await d.click(client, '[data-testid="export-start"]');
  const asked = await d.waitFor(client, "const e = document.querySelector('[data-testid=\"confirm-dialog\"]'); return e ? e.innerText : ''", { what: 'the question about the paused upload', timeout: 5000 }).catch(() => '');
  const started = await client.executeScript("return !!document.querySelector('[data-testid=\"export-progress\"]')", []);
  check('with an upload paused, Start export first says what happens to the paused upload',
    !!asked && !started && /paused/i.test(asked) && /Theatre_payload|Ward_returns/.test(asked) && /resume/i.test(asked), `${asked || 'no question'}; export started: ${started}`);
  if (asked) {
    await capture(client, 'road-paused-upload-question');
    await d.click(client, '[data-testid="confirm-yes"]');
  }
  await resultText(client);
  await d.waitFor(client, "return !!document.querySelector('[data-testid=\"pending-uploads\"]')", { what: 'the paused upload listed', timeout: 10000 }).catch(() => {});
  const panel = await panelText(client);
  check('the paused upload of this session is not called one from a previous session',
    /paused in this session/i.test(panel) && !/previous sessions/i.test(panel) && /Theatre_payload|Ward_returns/.test(panel), panel.slice(0, 600));
  await client.executeScript("document.querySelector('[data-testid=\"archive-upload-panel\"]').scrollIntoView()", []);
  await capture(client, 'road-paused-upload-listed');

  // Resumed, it lands in the folder the panel announced before it started.
  await client.executeScript(`for (const b of document.querySelectorAll('[data-testid="pending-uploads"] button')) if (b.innerText.trim() === 'Resume') { b.click(); break; }`, []);
  await d.waitFor(client, "return !!document.querySelector('[data-testid=\"upload-completed\"]')", { what: 'the completed upload', timeout: 60000 });
  const location = await client.executeScript("return document.querySelector('[data-testid=\"upload-completed\"]').innerText", []);
  const key = /Location: \S+?\.invalid\/(\S+)/.exec(location)?.[1] ?? '';
  check('the upload lands in the folder announced before it started',
    announced.length >= 2 && key.split('/').slice(0, -1).join('/') === announced.join('/') && key.endsWith('.tgz'), `announced ${announced.join(' / ')}; ${location}`);
  await closeDialog(client);
}

// ---- closing during an upload ----

// The stand-in holds the upload's first part; the window is closed meanwhile. The part finishes
// when the stand-in lets it go, the upload pauses, and the page keeps its saved state.
async function closeWhileUploading(client, answers, tmp, holding) {
  await openDialog(client);
  await exportSources(client, answers, path.join(tmp, 'upload-3'), ['Theatre payload']);
  await d.click(client, '[data-testid="upload-archive"]');
  await waitUntil(() => holding.held(1), 'the first part held', 60000, 100);
  await d.waitFor(client, "return !!document.querySelector('[data-testid=\"upload-pause\"]')", { what: 'the upload progress', timeout: 30000 });
  const archive = fs.readdirSync(path.join(tmp, 'upload-3')).find((f) => f.endsWith('.tgz'));
  const logged = appLogSize();
  closeWindow();
  const { asked, question } = await questionText(client);
  if (!check('closing during an upload asks first', question !== null, 'no question')) return archive;
  check('the question says the upload pauses and can be resumed', question.includes(`The upload of ${archive} pauses after the part on its way`), question);
  await d.answerCloseQuestion(client, true, asked);
  await closingUnderWay(logged);
  holding.release();
  check('"Close anyway" during the upload ends the program', await programEnds(), `still running: ${programPids().join(', ')}`);
  return archive;
}

// ---- closing while the last part is on its way ----

// The stand-in holds the last part of a new upload, stored whole; the window is closed meanwhile.
// Let go once the close is under way, the part is answered and the upload completes during the
// close's wait.
async function closeOnTheLastPart(client, answers, tmp, holding) {
  const folder = path.join(tmp, 'upload-last');
  await openDialog(client);
  await exportSources(client, answers, folder, ['Theatre payload']);
  const archive = fs.readdirSync(folder).find((f) => f.endsWith('.tgz'));
  const bytes = fs.statSync(path.join(folder, archive)).size;
  await d.click(client, '[data-testid="upload-archive"]');
  // Every byte of the archive stored and the last part's PUT held: the upload cannot complete
  // before the close arrives.
  const uploads = path.join(holding.dir, 'uploads');
  const stored = () => (fs.existsSync(uploads) ? fs.readdirSync(uploads) : []).some((id) => {
    try {
      return fs.statSync(path.join(uploads, id, 'staging')).size === bytes;
    } catch {
      return false;
    }
  });
  await waitUntil(() => holding.held(2) && stored(), 'the last part stored and held', 60000, 100);
  const logged = appLogSize();
  closeWindow();
  const { asked, question } = await questionText(client);
  if (!check('closing while the last part is on its way asks first', question !== null, 'no question')) return archive;
  check('the question says the last part completes the upload, not that it pauses to be resumed',
    question.includes(`The upload of ${archive} is sending its last part, which completes it`) && !question.includes(`The upload of ${archive} pauses after the part on its way`), question);
  await d.answerCloseQuestion(client, true, asked);
  await closingUnderWay(logged);
  holding.release();
  check('"Close anyway" on the last part ends the program', await programEnds(), `still running: ${programPids().join(', ')}`);
  return archive;
}

// The next start after the upload completed during the close: the notice says it is uploaded, and
// the Cloud Uploads page lists it as completed, not as one to resume.
async function afterLastPart(client, archive) {
  const notice = await noticeAtStart(client, 'road-notice-last-part');
  check('the next start says the upload on its last part completed, and does not call it paused',
    notice.includes(`The upload of ${archive} finished before the program closed: the archive is uploaded, so there is nothing to resume.`) &&
      !/was paused/.test(notice), notice);
  await d.signInAs(client, USER);
  await client.executeScript('window.location.hash = "#/tabulo/uploads"', []);
  await d.waitForText(client, 'Upload Archive', 20000);
  await d.settled(client);
  const listed = await client.executeScript(`const l = document.querySelector('[data-testid="pending-uploads"]'); return l ? l.innerText : '';`, []);
  const kept = await client.executeScript('return localStorage.getItem("pendingS3Uploads") || ""', []);
  check('the Cloud Uploads page offers no resume of the completed upload and keeps no state of it',
    !listed.includes(archive) && !kept.includes(archive), `${listed} | ${kept}`);
  await d.click(client, '[data-testid="tab-history"]');
  const rows = await d.waitFor(client, `const t = document.querySelector('[data-testid="upload-history"]'); return t && t.innerText.includes(${JSON.stringify(archive)}) ? t.innerText : ''`,
    { what: 'the upload in Upload History', timeout: 15000 }).catch(() => '');
  const row = rows.split('\n').find((l) => l.includes(archive)) ?? rows;
  check('Upload History lists the upload as completed', /completed/i.test(rows) && rows.includes(archive), row || 'not listed');
  await capture(client, 'road-after-last-part');
}

// ---- closing while the backend stalls ----

// The upload of the payload's archive starts while the backend stalls, and the window is closed:
// with `taken` the upload service has taken the upload on (its first part never finishes), else it
// never answers the upload's start. The question says only what is kept; "Close anyway" ends the
// program once the closing's wait (20 s) has passed. `reached` says the upload's start has reached
// the silent upload service.
async function closeWhileStalled(client, answers, tmp, name, { taken, backendDir, reached, fingerprinting }) {
  await openDialog(client);
  await exportSources(client, answers, path.join(tmp, name), ['Theatre payload']);
  await d.click(client, '[data-testid="upload-archive"]');
  const archive = fs.readdirSync(path.join(tmp, name)).find((f) => f.endsWith('.tgz'));
  if (taken) await waitUntil(() => fs.existsSync(path.join(backendDir, 'uploads')) && fs.readdirSync(path.join(backendDir, 'uploads')).length > 0, 'the upload taken on', 30000, 100);
  else await waitUntil(reached, "the upload's start reaching the silent upload service", 30000, 100);
  closeWindow();
  const { asked, question } = await questionText(client);
  if (!check(`closing while the backend stalls (${name}) asks first`, question !== null, 'no question')) return archive;
  if (taken && fingerprinting)
    check('with its archive\'s fingerprint still being worked out, the question says a resume depends on it, and what happens when the wait is not enough',
      question.includes(`The upload of ${archive} pauses after the part on its way. The fingerprint of its archive (its SHA-256), which a resume needs, is still being worked out: ` +
        'closing waits up to 20 seconds for it, and if it is not finished by then the upload cannot be resumed and will have to be started again.') &&
        !/so that it can be resumed later/.test(question), question);
  else if (taken) check('with the upload taken on, the question promises that it can be resumed', question.includes(`The upload of ${archive} pauses after the part on its way, so that it can be resumed later.`), question);
  else
    check('with the upload not yet taken on, the question says it will have to be started again, and promises no resume',
      question.includes(`The upload of ${archive} stops before the upload service has taken it on, so nothing of it is kept: it will have to be started again.`) &&
        !/resumed later/.test(question), question);
  await d.answerCloseQuestion(client, true, asked);
  check(`"Close anyway" while the backend stalls (${name}) ends the program after the closing's wait`, await programEnds(90000), `still running: ${programPids().join(', ')}`);
  return archive;
}

// The next start after closing on a stalled backend: the notice, and what the Cloud Uploads page
// offers (`resume`: release the stall and resume the kept upload to its end).
async function afterStalled(client, archive, { taken, release }) {
  const notice = await noticeAtStart(client, taken ? 'road-notice-stalled-part' : 'road-notice-stalled-start');
  if (taken) check('the next start says the stalled upload was paused', notice.includes(`The upload of ${archive} was paused`), notice);
  else
    check('the next start says the stalled upload was never taken on and must be uploaded again',
      notice.includes(`The upload of ${archive} was stopped before the upload service had taken it on`) && !notice.includes('was paused'), notice);
  await d.signInAs(client, USER);
  await client.executeScript('window.location.hash = "#/tabulo/uploads"', []);
  // The page lists the kept uploads in the same drawing as the upload form.
  await d.waitForText(client, 'Upload Archive', 20000);
  const listed = await client.executeScript(`const l = document.querySelector('[data-testid="pending-uploads"]'); return l ? l.innerText : '';`, []);
  if (!taken) {
    check('nothing of the upload that was never taken on is offered to resume', !listed.includes(archive), listed);
    return;
  }
  if (!check('the upload kept on a stalled backend is offered to resume', listed.includes(archive), listed || 'no Pending Uploads')) return;
  release();
  await client.executeScript(`for (const b of document.querySelectorAll('[data-testid="pending-uploads"] button')) if (b.innerText.trim() === 'Resume') { b.click(); break; }`, []);
  const done = await d.waitFor(client, "return !!document.querySelector('[data-testid=\"upload-completed\"]')", { what: 'the resumed upload completed', timeout: 60000 }).catch(() => false);
  check('the kept upload resumes to its end', done === true, await d.textOf(client).then((t) => t.slice(0, 600)));
}

// ---- closing while the upload's archive fingerprint is worked out ----

// The program started through `wrapped` has its reads of archives in the pieces the fingerprint
// (SHA-256) reads them held while `hold` exists (tests/support/hold_reads.c), so the window is
// closed while the fingerprint is certainly still being worked out, with the backend holding the
// first part; the hold outlasts the close's wait. A state that cannot prove which archive it began
// with is not kept: the next start offers no resume for it and says to upload it again.
function heldReadsProgram(tmp, hold) {
  const wrapped = path.join(tmp, 'tabulo-held-reads');
  const preload = path.join(path.dirname(binary), 'hold_reads.so');
  fs.writeFileSync(wrapped, `#!/bin/sh\nLD_PRELOAD='${preload}' TABULO_TEST_HOLD_READS='${hold}:.tgz' exec '${binary}' "$@"\n`, { mode: 0o755 });
  return wrapped;
}

async function afterFingerprintUnfinished(client, archive) {
  const notice = await noticeAtStart(client, 'road-notice-fingerprint');
  check('closed while its archive\'s fingerprint was worked out, the next start says the upload cannot be resumed and to upload it again',
    notice.includes(`The upload of ${archive} was stopped before the fingerprint of its archive (its SHA-256) was worked out, so it cannot be resumed: ` +
      'on the Cloud Uploads page, choose the archive under Upload Archive and upload it again.') && !notice.includes('was paused'), notice);
  await d.signInAs(client, USER);
  await client.executeScript('window.location.hash = "#/tabulo/uploads"', []);
  await d.waitForText(client, 'Upload Archive', 20000);
  await d.settled(client);
  const page = await d.textOf(client);
  const listed = await client.executeScript(`const l = document.querySelector('[data-testid="pending-uploads"]'); return l ? l.innerText : '';`, []);
  const kept = await client.executeScript('return localStorage.getItem("pendingS3Uploads") || ""', []);
  check('and the Cloud Uploads page offers no resume of it, keeps no state of it and shows no refused resume',
    !listed.includes(archive) && !kept.includes(archive) && !/cannot be resumed/.test(page), `${listed} | ${kept} | ${page.slice(0, 600)}`);
  await capture(client, 'road-after-fingerprint');
}

// ---- closing during a decryption ----

async function closeWhileDecrypting(client, answers, tmp) {
  // An export with its MRN column encrypted, unpacked from its archive.
  const folder = path.join(tmp, 'sealed');
  await openDialog(client);
  const text = await exportSources(client, answers, folder, ['Ward keys']);
  check('the export of the encrypted column succeeds', text.includes('Export completed successfully'), text.slice(0, 400));
  await closeDialog(client);
  const archive = fs.readdirSync(folder).find((f) => f.endsWith('.tgz'));
  execFileSync('tar', ['-xzf', path.join(folder, archive), '-C', folder]);
  const exported = path.join(folder, fs.readdirSync(folder, { recursive: true }).map(String).find((f) => f.endsWith('Ward_keys.csv')));
  // Its rows five times over: a decryption of some seconds even on a fast machine, so that the
  // window is closed while it runs and not after it.
  const sealed = fs.readFileSync(exported, 'latin1');
  const header = sealed.slice(0, sealed.indexOf('\n') + 1);
  fs.writeFileSync(exported, header + sealed.slice(header.length).repeat(5), 'latin1');
  const output = path.join(path.dirname(exported), 'decrypted', 'Ward_keys.csv');

  await d.pickForDecryption(client, answers, exported);
  await client.executeScript(`for (const l of document.querySelectorAll('[data-testid="decrypt-columns"] label')) if (/_encrypted$/.test(l.innerText.trim())) l.querySelector('input').click();`, []);
  await d.chooseOptionAt(client, '[data-testid="decrypt-dataset"] [role="combobox"]', 'dataset_e2e_road');
  await d.click(client, '[data-testid="decrypt-start"]');
  await d.waitFor(client, "return !!document.querySelector('[data-testid=\"decrypt-result\"]')", { what: 'the first decryption', timeout: 120000 });
  const earlier = fs.readFileSync(output);
  check('the first decryption writes the decrypted file', earlier.length > 1000, `${earlier.length} bytes`);

  // Again, and the window closed while it runs: the earlier decrypted file stays as it was.
  const closer = await armedCloser();
  await d.click(client, '[data-testid="decrypt-start"]');
  await waitUntil(() => stagedSize(path.dirname(output), 'Ward_keys.csv') > 0, 'the second decryption under way', 60000, 5);
  await closer.fire();
  const { asked, question } = await questionText(client);
  if (!check('closing during a decryption asks first', question !== null, 'no question')) return output;
  check('the question says the earlier decrypted file stays as it was',
    /decryption of Ward_keys\.csv stops/.test(question) && question.includes(`the earlier decrypted file ${output} stays as it was`), question);
  await d.answerCloseQuestion(client, true, asked);
  check('"Close anyway" during the decryption ends the program', await programEnds(), `still running: ${programPids().join(', ')}`);
  check('the earlier decrypted file is kept byte for byte, with nothing beside it',
    Buffer.compare(fs.readFileSync(output), earlier) === 0 && fs.readdirSync(path.dirname(output)).join(',') === 'Ward_keys.csv', fs.readdirSync(path.dirname(output)).join(', '));
  return output;
}

async function main() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tabulo-e2e-road-'));
  const pool = await startUserPool({ users: [USER] });
  const backend = await d.startBackendStandIn(binary, path.join(tmp, 'backend'), ['--hold-part', '1']);
  const large = path.join(tmp, 'large.csv');
  writeRows(large, 2_000_000);
  const big = { bytes: fs.statSync(large).size };
  const answers = path.join(tmp, 'dialog-answers');
  fs.writeFileSync(answers, '');
  const payload = path.join(tmp, 'payload.csv');
  writePayload(payload);
  const references = path.join(tmp, 'references.csv');
  writeReferences(references, 600_000);
  const sources = [
    ['ds_road_large', 'Large admissions', large, ['Ward', 'Admitted', 'Notes']],
    ['ds_road_payload', 'Theatre payload', payload, ['Ward', 'Payload']],
    ['ds_road_keys', 'Ward keys', references, ['MRN', 'Ward'], ['MRN']],
    ['ds_road_slow', 'Slow admissions', large, ['Ward', 'Admitted', 'Notes'], [], SLOW_FILTER],
  ];
  const args = [`--test-web-config=${d.writeServiceConfigs(pool, backend, tmp)}`, `--test-dialog-answers=${answers}`];
  const run = (name, body) => d.withProgram({ port, binary, args, outDir, name }, body);
  try {
    let handover;
    await run('road', async (client) => {
      await d.signInAs(client, USER);
      await d.storeDataSetsAndOpenList(client, [dataSet(sources)], DATA_SET);
      await progressKeepsUp(client, answers, tmp, big, 'Large admissions');
      await progressKeepsUp(client, answers, tmp, big, 'Slow admissions');
      handover = await closeAtHandOver(client, answers, tmp, pool);
    });
    const handoverNotice = async (client, name, folder) => {
      const notice = await noticeAtStart(client, `road-notice-${name}`);
      check(`the next start says the export was stopped before its archive, and where its file is (${name})`,
        /export of "Ward returns" was stopped/.test(notice) && notice.includes('Large_admissions.csv') && notice.includes(folder) && /no archive was made/i.test(notice),
        notice);
    };
    let lateHandover;
    await run('road-handover-late', async (client) => {
      await handoverNotice(client, 'handover', handover);
      await d.signInAs(client, USER);
      await d.storeDataSetsAndOpenList(client, [dataSet(sources)], DATA_SET);
      lateHandover = await closeAtHandOver(client, answers, tmp, pool, { late: true });
    });
    let early;
    await run('road-after-handover', async (client) => {
      await handoverNotice(client, 'handover-late', lateHandover);
      await d.signInAs(client, USER);
      await d.storeDataSetsAndOpenList(client, [dataSet(sources)], DATA_SET);
      early = await stopEarly(client, answers, tmp, big);
    });
    let decrypted;
    await run('road-after-early-stop', async (client) => {
      const notice = await noticeAtStart(client, 'road-notice-early');
      check('the next start says the early export was stopped and kept nothing',
        /export of "Ward returns" was stopped/.test(notice) && notice.includes('Slow_admissions.csv') && /nothing of (this|the) export was kept/i.test(notice) && !notice.includes(handover),
        notice);
      await d.signInAs(client, USER);
      await d.storeDataSetsAndOpenList(client, [dataSet(sources)], DATA_SET);
      await pausedUploadAndANewExport(client, answers, tmp, backend);
      decrypted = await closeWhileDecrypting(client, answers, tmp);
    });
    // A backend that holds the first part of the next upload, so that the window closes while it
    // runs, and then the last part of a new one.
    const holding = await d.startBackendStandIn(binary, path.join(tmp, 'backend-2'), ['--hold-part', '1', '--hold-part', '2']);
    let archive, completed;
    try {
      d.writeServiceConfigs(pool, holding, tmp);
      await run('road-after-decryption', async (client) => {
        const notice = await noticeAtStart(client, 'road-notice-decryption');
        check('the next start says the decryption stopped and the earlier decrypted file is still there as it was',
          /decryption of Ward_keys\.csv was stopped/.test(notice) && notice.includes(`the earlier decrypted file ${decrypted} is still there as it was`) && !/left no decrypted file/.test(notice),
          notice);
        await d.signInAs(client, USER);
        await d.storeDataSetsAndOpenList(client, [dataSet(sources)], DATA_SET);
        archive = await closeWhileUploading(client, answers, tmp, holding);
      });
      await run('road-after-upload', async (client) => {
        const notice = await noticeAtStart(client, 'road-notice-upload');
        check('the next start says the upload was paused and where to resume it, by what the Cloud Uploads page shows',
          notice.includes(`The upload of ${archive} was paused: on the Cloud Uploads page, resume it under Pending Uploads; ` +
            'if that page lists no Pending Uploads, choose the archive under Upload Archive there and upload it again.'), notice);
        await d.signInAs(client, USER);
        await client.executeScript('window.location.hash = "#/tabulo/uploads"', []);
        await d.waitForText(client, 'Pending Uploads', 15000);
        const page = await d.textOf(client);
        check('the Cloud Uploads page offers the paused upload to resume', page.includes(archive) && /Resume/.test(page), page.slice(0, 800));
        await capture(client, 'road-upload-pending');
        // A window closed before the page could keep the paused upload: the page shows the section
        // the notice names for that case.
        await client.executeScript('localStorage.removeItem("pendingS3Uploads"); window.location.hash = "#/tabulo";', []);
        await d.onRoute(client, '/tabulo');
        await client.executeScript('window.location.hash = "#/tabulo/uploads"', []);
        await d.waitForText(client, 'Upload Archive', 20000);
        const bare = await d.textOf(client);
        check('without a kept upload the Cloud Uploads page shows Upload Archive, as the notice says', !bare.includes('Pending Uploads') && bare.includes('Upload Archive'), bare.slice(0, 600));
        await client.executeScript('window.location.hash = "#/tabulo"', []);
        await d.onRoute(client, '/tabulo');
        await d.storeDataSetsAndOpenList(client, [dataSet(sources)], DATA_SET);
        completed = await closeOnTheLastPart(client, answers, tmp, holding);
      });
    } finally {
      holding.stop();
    }

    // A backend that stalls once it has taken the upload on: its first part never finishes.
    const stalled = await d.startBackendStandIn(binary, path.join(tmp, 'backend-3'), ['--hold-part', '1']);
    try {
      d.writeServiceConfigs(pool, stalled, tmp);
      let kept;
      await run('road-stalled-part', async (client) => {
        await afterLastPart(client, completed);
        await client.executeScript('window.location.hash = "#/tabulo"', []);
        await d.onRoute(client, '/tabulo');
        await d.storeDataSetsAndOpenList(client, [dataSet(sources)], DATA_SET);
        kept = await closeWhileStalled(client, answers, tmp, 'stalled-part', { taken: true, backendDir: stalled.dir });
      });
      await run('road-after-stalled-part', (client) => afterStalled(client, kept, { taken: true, release: stalled.release }));
    } finally {
      stalled.stop();
    }

    // The window closed while the fingerprint of the upload's archive is being worked out.
    const fingerprinting = await d.startBackendStandIn(binary, path.join(tmp, 'backend-4'), ['--hold-part', '1']);
    const hold = path.join(tmp, 'hold-fingerprint');
    try {
      d.writeServiceConfigs(pool, fingerprinting, tmp);
      let unproven;
      await d.withProgram({ port, binary: heldReadsProgram(tmp, hold), args, outDir, name: 'road-fingerprint' }, async (client) => {
        await d.signInAs(client, USER);
        await d.storeDataSetsAndOpenList(client, [dataSet(sources)], DATA_SET);
        fs.writeFileSync(hold, '');
        unproven = await closeWhileStalled(client, answers, tmp, 'fingerprint', { taken: true, backendDir: fingerprinting.dir, fingerprinting: true });
      });
      fs.rmSync(hold, { force: true });
      await run('road-after-fingerprint', (client) => afterFingerprintUnfinished(client, unproven));
    } finally {
      fs.rmSync(hold, { force: true });
      fingerprinting.stop();
    }

    // A backend that never answers the upload's start: the key service answers, the upload
    // service's address is a port that takes the connection and says nothing.
    let reached = false;
    const hole = net.createServer((socket) => {
      reached = true;
      socket.on('error', () => {});
    });
    await new Promise((r) => hole.listen(0, '127.0.0.1', r));
    try {
      const web = d.writeServiceConfigs(pool, backend, tmp);
      const native = path.join(process.env.XDG_CONFIG_HOME, 'com.kestrowvantel.tabulo', 'config.json');
      for (const file of [web, native]) {
        const config = JSON.parse(fs.readFileSync(file, 'utf8'));
        config.api.uploadEndpoint = `https://127.0.0.1:${hole.address().port}`;
        fs.writeFileSync(file, JSON.stringify(config, null, 2));
      }
      let unstarted;
      await run('road-stalled-start', async (client) => {
        await d.signInAs(client, USER);
        await d.storeDataSetsAndOpenList(client, [dataSet(sources)], DATA_SET);
        unstarted = await closeWhileStalled(client, answers, tmp, 'stalled-start', { taken: false, reached: () => reached });
      });
      await run('road-after-stalled-start', (client) => afterStalled(client, unstarted, { taken: false }));
    } finally {
      hole.close();
    }
    void early;
  } finally {
    await pool.close();
    backend.stop();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

d.runMain(main);
