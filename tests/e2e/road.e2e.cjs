// The main road's hand-overs in the real window, through the export dialog as an analyst drives it:
// the progress of a large export keeps up with the file being written; closing the window while
// the export hands its files to the archive step asks first, and "Stop and close" keeps the
// finished file and says so at the next start; "Stop and close" early in an export stops it and
// leaves nothing under its name, and the next start says that too.
//   node road.e2e.cjs <driver port> <program> <output folder>
// The backend stand-in is `backend_stand_in` beside the program.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const d = require('./driver.cjs');
const { startUserPool } = require('../support/user_pool/server.cjs');

const [port, binary, outDir] = process.argv.slice(2);
const { check } = d;
const capture = (client, name) => d.capture(client, outDir, name);
const USER = { username: 'roadrunner', password: 'Roadrunner-pass1', groups: ['Acme-Users'] };
const dialog = '[data-testid="export-dialog"]';
const DATA_SET = 'Ward returns';

// `rows` admissions, written in pieces.
function writeRows(file, rows) {
  const out = fs.openSync(file, 'w');
  fs.writeSync(out, 'Ward,Admitted,Notes\n');
  let chunk = [];
  for (let i = 0; i < rows; i++) {
    chunk.push(`${['ICU', 'HDU', 'Ward 9'][i % 3]},2024-0${(i % 9) + 1}-1${i % 9},Row ${i} of the admissions`);
    if (chunk.length === 100_000) fs.writeSync(out, chunk.splice(0).join('\n') + '\n');
  }
  if (chunk.length) fs.writeSync(out, chunk.join('\n') + '\n');
  fs.closeSync(out);
}

function dataSet(sources) {
  const now = new Date();
  const iso = now.toISOString();
  const fy = now.getMonth() >= 3 ? now.getFullYear() : now.getFullYear() - 1;
  const col = (name) => ({ name, originalType: 'string', targetType: 'string', shouldImport: true, shouldPseudonymize: false, shouldAnonymize: false });
  const csv = ([id, name, file]) => ({
    id, name, type: 'csv', isActive: true, createdAt: iso, updatedAt: iso,
    configuration: { filePath: file, delimiter: ',', hasHeader: true, dateLocale: 'uk',
      importConfiguration: { columns: ['Ward', 'Admitted', 'Notes'].map(col), totalColumns: 3, importedColumns: 3, pseudonymizedColumns: 0, anonymizedColumns: 0 } },
  });
  return {
    id: 'dataset_e2e_road', name: DATA_SET, description: '', periodStart: new Date(fy, 3, 1).toISOString(), periodEnd: new Date(fy + 1, 2, 31, 23, 59, 59).toISOString(),
    financialYear: fy, spansMultipleYears: false, clientId: 'Acme', createdAt: iso, updatedAt: iso, dataSources: sources.map(csv),
  };
}

async function openDialog(client) {
  await d.clickButton(client, 'Export');
  await d.waitFor(client, `return !!document.querySelector('${dialog}')`, { what: 'export dialog' });
  await d.sleep(300);
}

async function choose(client, names) {
  await d.clickButton(client, 'Select None');
  for (const name of names) await d.click(client, `${dialog} input[aria-label="${name}"]`);
}

const resultText = (client, timeout = 180000) =>
  d.waitFor(client, "const e = document.querySelector('[data-testid=\"export-result\"], [data-testid=\"export-error\"]'); return e && !document.querySelector('[data-testid=\"export-progress\"]') ? e.innerText : ''", { what: 'the export result', timeout });

async function closeDialog(client) {
  await d.click(client, '[aria-label="Close export dialog"]');
  await d.waitFor(client, `return !document.querySelector('${dialog}')`, { what: 'dialog closed' });
}

// The page notes every percentage it shows, with the time it showed it, and every progress event
// it takes in (`[time, row, total]`).
const WATCH_PROGRESS = `
  window.__e2eShown = [];
  window.__e2eEvents = [];
  const note = () => {
    const box = document.querySelector('[data-testid="export-progress"]');
    const text = box ? box.innerText : '';
    const m = /(\\d+)%/.exec(text);
    const last = window.__e2eShown[window.__e2eShown.length - 1];
    // -2: the progress is gone; -1: it shows another step (the archive)
    const shown = !box ? -2 : /Creating archive/.test(text) ? -1 : m ? Number(m[1]) : 0;
    if (!last || last[1] !== shown) window.__e2eShown.push([Date.now(), shown]);
  };
  new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
  window.__TABULO_INTERNALS__.listen('export-progress', (e) => {
    const p = e.payload;
    if (/Processing row/.test(p.status)) window.__e2eEvents.push([Date.now(), p.current_row, p.total_rows]);
  });`;

// A large export reports its progress every 100 rows: the page shows each step it has been told
// of within half a second (not a quarter of the way through while the file is complete on disk).
async function progressKeepsUp(client, answers, tmp, big) {
  const folder = path.join(tmp, 'progress');
  fs.mkdirSync(folder);
  await openDialog(client);
  await choose(client, ['Large admissions']);
  fs.writeFileSync(answers, `${folder}\n`);
  await d.click(client, '[data-testid="format-csv"] input');
  await client.executeScript(WATCH_PROGRESS, []);
  await d.sleep(200);
  // The file appears under its name when complete (the archive step later packs and removes it).
  let doneAt = 0;
  let size = 0;
  const watcher = fs.watch(folder, (_kind, name) => {
    const file = path.join(folder, String(name));
    if (!doneAt && String(name) === 'Large_admissions.csv' && fs.existsSync(file)) {
      doneAt = Date.now();
      size = fs.statSync(file).size;
    }
  });
  await d.click(client, '[data-testid="export-start"]');
  await resultText(client);
  watcher.close();
  const shown = await client.executeScript('return window.__e2eShown', []);
  const events = await client.executeScript('return window.__e2eEvents', []);
  const shownAt = (t) => shown.filter(([when]) => when <= t).pop()?.[1] ?? 0;
  const behind = events.find(([t, row, total]) => {
    const then = shownAt(t + 500);
    return then >= 0 && then < Math.floor((row / total) * 100) - 1;
  });
  check('every step of a large export is on the page within half a second of reaching it',
    events.length > 1000 && !behind,
    `${events.length} events; told row ${behind?.[1]} at ${behind?.[0]}, showing ${behind ? shownAt(behind[0] + 500) : ''}% half a second later; ` +
      `file complete at ${doneAt}, showing ${shownAt(doneAt)}% then; shown: ${JSON.stringify(shown.slice(0, 12))}`);
  check('the export wrote every row', doneAt > 0 && size > big.bytes * 0.9, `${size} bytes at ${doneAt}; ${fs.readdirSync(folder).join(', ')}`);
  await capture(client, 'road-progress-done');
  await closeDialog(client);
}

// ---- closing the window while the road runs ----

const programPids = () => d.programPids(binary);
const closeWindow = () => execFileSync('python3', [path.resolve(__dirname, '../support/window_close.py'), programPids()[0], 'Tabulo']);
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
  const until = Date.now() + timeout;
  while (!test()) {
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await d.sleep(every);
  }
}

async function questionText(client, timeout = 15000) {
  const until = Date.now() + timeout;
  for (;;) {
    try {
      return await client.getAlertText();
    } catch (e) {
      if (Date.now() > until) return null;
      await d.sleep(100);
    }
  }
}

async function programEnds(timeout = 40000) {
  const until = Date.now() + timeout;
  while (programPids().length > 0 && Date.now() < until) await d.sleep(200);
  return programPids().length === 0;
}

// Starts the large export into `folder` and waits until its staged file holds `fraction` of the
// source's size (a plain CSV copy is about as large as its source).
async function exportUntil(client, answers, folder, big, fraction) {
  await openDialog(client);
  await choose(client, ['Large admissions']);
  fs.writeFileSync(answers, `${folder}\n`);
  await d.click(client, '[data-testid="format-csv"] input');
  await d.click(client, '[data-testid="export-start"]');
  await waitUntil(() => stagedSize(folder, 'Large_admissions.csv') >= big.bytes * fraction, `the export at ${fraction * 100} %`);
}

// The page is busy for a moment (a slow machine) just as the export finishes, so that its answer
// waits while the archive step has not started yet; the window is closed in that gap.
async function closeAtHandOver(client, answers, tmp, big) {
  const folder = path.join(tmp, 'handover');
  fs.mkdirSync(folder);
  await exportUntil(client, answers, folder, big, 0.5);
  const busy = client.executeScript('const until = Date.now() + 2500; while (Date.now() < until) {} return true;', []).catch(() => false);
  await waitUntil(() => fs.existsSync(path.join(folder, 'Large_admissions.csv')), 'the exported file');
  await d.sleep(300);
  closeWindow();
  await busy;
  const question = await questionText(client);
  const asked = check('closing while the export hands over to the archive step asks first', question !== null && programPids().length > 0,
    `no question; the program ${programPids().length ? 'still runs' : 'closed at once'}`);
  if (!asked) return folder;
  check('the question says the exported file stays and no archive is made',
    /export of "Ward returns"/.test(question) && question.includes('Large_admissions.csv') && question.includes(folder) && /no archive is made/i.test(question) && question.endsWith('Close anyway?'),
    question);
  await client.acceptAlert();
  check('"Stop and close" ends the program', await programEnds(), `still running: ${programPids().join(', ')}`);
  check('the finished export stays, with no archive and no partial file', entries(folder).join(',') === 'Large_admissions.csv', entries(folder).join(', '));
  return folder;
}

// "Stop and close" at 5 % of the export: the export stops and nothing stays under its name.
async function stopEarly(client, answers, tmp, big) {
  const folder = path.join(tmp, 'early');
  fs.mkdirSync(folder);
  await exportUntil(client, answers, folder, big, 0.05);
  closeWindow();
  const question = await questionText(client);
  if (!check('closing at 5 % of an export asks first', question !== null, 'no question')) return folder;
  check('the question says the file being written is not kept and nothing of the export stays',
    /export of "Ward returns"/.test(question) && /Large_admissions\.csv/.test(question) && /not kept/.test(question) && /nothing of (this|the) export is kept/i.test(question),
    question);
  await client.acceptAlert();
  check('"Stop and close" at 5 % ends the program within the time it promises', await programEnds(), `still running: ${programPids().join(', ')}`);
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

async function main() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tabulo-e2e-road-'));
  const pool = await startUserPool({ users: [USER] });
  const backend = await d.startBackendStandIn(binary, path.join(tmp, 'backend'));
  const large = path.join(tmp, 'large.csv');
  writeRows(large, 2_000_000);
  const big = { bytes: fs.statSync(large).size };
  const answers = path.join(tmp, 'dialog-answers');
  fs.writeFileSync(answers, '');
  const sources = [['ds_road_large', 'Large admissions', large]];
  const args = [`--test-web-config=${d.writeServiceConfigs(pool, backend, tmp)}`, `--test-dialog-answers=${answers}`];
  const run = (name, body) => d.withProgram({ port, binary, args, outDir, name }, body);
  try {
    let handover;
    await run('road', async (client) => {
      await d.signInAs(client, USER);
      await d.storeDataSetsAndOpenList(client, [dataSet(sources)], DATA_SET);
      await progressKeepsUp(client, answers, tmp, big);
      handover = await closeAtHandOver(client, answers, tmp, big);
    });
    let early;
    await run('road-after-handover', async (client) => {
      const notice = await noticeAtStart(client, 'road-notice-handover');
      check('the next start says the export was stopped before its archive, and where its file is',
        /export of "Ward returns" was stopped/.test(notice) && notice.includes('Large_admissions.csv') && notice.includes(handover) && /no archive was made/i.test(notice),
        notice);
      await d.signInAs(client, USER);
      await d.storeDataSetsAndOpenList(client, [dataSet(sources)], DATA_SET);
      early = await stopEarly(client, answers, tmp, big);
    });
    await run('road-after-early-stop', async (client) => {
      const notice = await noticeAtStart(client, 'road-notice-early');
      check('the next start says the early export was stopped and kept nothing',
        /export of "Ward returns" was stopped/.test(notice) && notice.includes('Large_admissions.csv') && /nothing of (this|the) export was kept/i.test(notice) && !notice.includes(handover),
        notice);
    });
    void early;
  } finally {
    await pool.close();
    backend.stop();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

d.runMain(main);
