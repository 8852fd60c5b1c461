// The main road's hand-overs in the real window, through the export dialog as an analyst drives it:
// the progress of a large export keeps up with the file being written.
//   node road.e2e.cjs <driver port> <program> <output folder>
// The backend stand-in is `backend_stand_in` beside the program.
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
  try {
    await d.withProgram({ port, binary, args, outDir, name: 'road' }, async (client) => {
      await d.signInAs(client, USER);
      await d.storeDataSetsAndOpenList(client, [dataSet(sources)], DATA_SET);
      await progressKeepsUp(client, answers, tmp, big);
    });
  } finally {
    await pool.close();
    backend.stop();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

d.runMain(main);
