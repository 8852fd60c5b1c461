// Source editors in the real window: a cancelled file picker is no error; the CSV picker offers
// CSV/TXT and all files and is titled with the program's name and its action; Back asks before it
// discards a source with unsaved changes (and does not ask when nothing changed); the column
// table of a wide source fits a 1024x768 window or scrolls with its header in view, and at
// 1366x768 fills the window's height with the focused row's name in view; a group with
// one differing member says so in the singular; an archive, a workbook, a device or a folder
// previewed as CSV says why once, in the editor's own box, and an empty file is called empty. Photographs
// the editor at 1024x768.
//   node editors.e2e.cjs <driver port> <program> <output folder>
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const d = require('./driver.cjs');
const { startUserPool } = require('../support/user_pool/server.cjs');

const [port, binary, outDir] = process.argv.slice(2);
const { check } = d;
const USER = { username: 'editor', password: 'Editor-pass1', groups: ['Acme-Users'] };
const DATASET = 'dataset_e2e_editors';
const PROGRAM = 'Kestrow Vantel Tabulo';
const SAMPLE = path.resolve(__dirname, '../../scripts/sample_data.py');

// Twelve columns with long names, as an extract from a clinical system has them.
const COLUMNS = ['Patient NHS Number', 'Date Of Admission To Ward', 'Admitting Consultant Specialty', 'Primary Diagnosis Code ICD10',
  'Secondary Diagnosis Description', 'Discharge Destination Description', 'Length Of Stay In Days', 'Ward Name At Discharge',
  'Postcode Of Usual Residence', 'Free Text Clinical Notes', 'Readmission Within Thirty Days', 'Date Of Birth'];

function writeWide(file) {
  const rows = [COLUMNS.join(',')];
  for (let i = 0; i < 20; i++)
    rows.push([9434765919, `2025-03-${String(i + 1).padStart(2, '0')}`, 'Trauma and Orthopaedics', 'S72.0', 'Fracture of neck of femur, closed',
      'Usual place of residence', 4 + i, 'Ward 9 (Orthopaedics)', 'LS1 4AP', 'Seen by physio; mobilising with frame; plan discharge home with package of care',
      i % 2 ? 'Yes' : 'No', '1950-04-08'].join(',').replace('Fracture of neck of femur, closed', '"Fracture of neck of femur, closed"'));
  fs.writeFileSync(file, rows.join('\n') + '\n');
}

// The wide source's column settings: the identifiers protected, so that their pattern controls
// (placeholder lists, extra placeholders, cleaning steps) widen the table.
function wideColumns() {
  const col = (name, o = {}) => ({ name, originalType: 'string', targetType: 'string', shouldImport: true, shouldPseudonymize: false, shouldAnonymize: false, ...o });
  const columns = COLUMNS.map((name) => col(name));
  columns[0] = col(COLUMNS[0], { originalType: 'integer', shouldPseudonymize: true, anonPattern: 'nhs_number', nullPlaceholders: ['TEMP', 'UNKNOWN'] });
  columns[8] = col(COLUMNS[8], { shouldAnonymize: true, anonPattern: 'postcode', anonOptions: { postcodeLevel: 'district' } });
  columns[9] = col(COLUMNS[9], { shouldAnonymize: true, anonPattern: 'generic', anonOptions: { keep: 3 } });
  columns[11] = col(COLUMNS[11], { originalType: 'date', targetType: 'date', shouldAnonymize: true, anonPattern: 'date', anonOptions: { dateGranularity: 'year' } });
  return { columns, totalColumns: 12, importedColumns: 12, pseudonymizedColumns: 1, anonymizedColumns: 3 };
}

async function seed(client, wide) {
  const now = new Date();
  const iso = now.toISOString();
  const fy = now.getMonth() >= 3 ? now.getFullYear() : now.getFullYear() - 1;
  const csv = (id, name) => ({ id, name, type: 'csv', isActive: true, createdAt: iso, updatedAt: iso, configuration: { filePath: wide, delimiter: ',', hasHeader: true, dateLocale: 'uk' } });
  const ds = {
    id: DATASET, name: 'Orthopaedic discharges', description: '', periodStart: new Date(fy, 3, 1).toISOString(), periodEnd: new Date(fy + 1, 2, 31, 23, 59, 59).toISOString(),
    financialYear: fy, spansMultipleYears: false, clientId: 'Acme', createdAt: iso, updatedAt: iso,
    dataSources: [{ ...csv('ds_e2e_wide', 'Wide extract'), configuration: { filePath: wide, delimiter: ',', hasHeader: true, dateLocale: 'uk', importConfiguration: wideColumns() } },
      csv('ds_e2e_north', 'North site'), csv('ds_e2e_south', 'South site')],
    dataSourceGroups: [{ id: 'grp_e2e_sites', name: 'Both sites', sourceType: 'csv', memberSourceIds: ['ds_e2e_north', 'ds_e2e_south'], canonicalSchema: [], memberMappings: {},
      sourceColumn: { enabled: false, columnName: 'source_site', labels: {} },
      healthSummary: { totalMembers: 2, alignedMembers: 1, blockingMembers: 0, differingMembers: 1, analyzedAt: iso }, createdAt: iso, updatedAt: iso }],
  };
  await client.executeScript('localStorage.setItem("dataSets", arguments[0]); window.beforeReload = true; window.location.reload();', [JSON.stringify([ds])]);
  await d.waitFor(client, "return !window.beforeReload && document.readyState === 'complete' && document.body.innerText.length > 0", { what: 'the reloaded page', timeout: 20000 });
}

async function go(client, route, text) {
  await d.settled(client);
  await client.executeScript(`window.location.hash = ${JSON.stringify(route)}`, []);
  await d.onRoute(client, route);
  if (text) await d.waitForText(client, text, 20000);
}

const sources = async (client) => JSON.parse(await client.executeScript('return localStorage.getItem("dataSets")', []))[0].dataSources.map((s) => s.name);
const confirmShown = (client) => client.executeScript("return !!document.querySelector('[data-testid=\"confirm-dialog\"]')", []);

async function pickerAndBack(client, answers, wide) {
  await go(client, `/tabulo/dataset/${DATASET}`, 'Both sites');
  const badge = await client.executeScript("return document.querySelector('[data-testid=\"group-health\"]')?.innerText ?? ''", []);
  check('one differing member is counted in the singular', badge.trim() === '⚠ 1 differs', badge);
  await d.clickButton(client, 'Add Source');
  await d.click(client, '[data-testid="type-csv"]');
  await d.waitForText(client, 'File Configuration');
  // Cancelling the picker is no error.
  fs.writeFileSync(answers, 'cancel\n');
  const askedBefore = d.dialogsAsked(answers).length;
  await d.clickButton(client, 'Browse');
  // The program has answered the picker once it has taken the answer and noted the question.
  await d.until(() => fs.readFileSync(answers, 'utf8') === '' && d.dialogsAsked(answers).length > askedBefore);
  await d.settled(client);
  const error = await client.executeScript("return document.querySelector('[data-testid=\"editor-error\"]')?.innerText ?? ''", []);
  check('a cancelled file picker shows no error', error === '', error);
  const asked = d.dialogsAsked(answers).pop();
  const filters = JSON.stringify(asked?.filters ?? []);
  check('the CSV picker offers CSV/TXT files and all files', !!asked && /"csv"/.test(filters) && /"txt"/.test(filters) && /"\*"/.test(filters), JSON.stringify(asked));
  check('the CSV picker is titled with the program and its action', !!asked && asked.title.startsWith(PROGRAM) && /Open/.test(asked.title), JSON.stringify(asked));
  // A chosen file makes unsaved changes: Back asks, and staying keeps them.
  fs.writeFileSync(answers, `${wide}\n`);
  await d.clickButton(client, 'Browse');
  await d.waitFor(client, `return document.querySelector('[data-testid="file-path"]').value === ${JSON.stringify(wide)}`, { what: 'the chosen path' });
  await d.click(client, '[data-testid="page-back"]');
  // Back either asks or leaves.
  const leftOrAsked = `return !!document.querySelector('[data-testid="confirm-dialog"]') || !window.location.hash.includes('/datasource/')`;
  await d.waitFor(client, leftOrAsked, { what: 'the question or the data set page' });
  const asks = await confirmShown(client);
  check('Back asks before it discards a source with unsaved changes', asks, 'left without asking');
  if (asks) {
    await d.settled(client);
    await d.screenshot(client, outDir, 'editor-unsaved-back');
    await d.clickButton(client, 'Stay');
    // The question closes (its fade takes a moment on a busy machine).
    const closed = await d.waitFor(client, "return !document.querySelector('[data-testid=\"confirm-dialog\"]')", { what: 'the question closed', timeout: 10000 }).catch(() => false);
    const kept = await client.executeScript('return document.querySelector(\'[data-testid="file-path"]\')?.value', []);
    check('staying keeps the editor as it was', kept === wide && !!closed, `${kept}; question ${closed ? 'closed' : 'still open'}`);
    await d.click(client, '[data-testid="page-back"]');
    await d.click(client, '[data-testid="confirm-yes"]');
  }
  await d.onRoute(client, `/tabulo/dataset/${DATASET}`);
  check('discarding leaves the data set without the new source', (await sources(client)).length === 3, (await sources(client)).join(', '));
  // An existing source left unchanged goes back without a question.
  await go(client, `/tabulo/dataset/${DATASET}/datasource/ds_e2e_wide`, 'File Configuration');
  await d.settled(client);
  await d.click(client, '[data-testid="page-back"]');
  await d.waitFor(client, leftOrAsked, { what: 'the question or the data set page' });
  const askedUnchanged = await confirmShown(client);
  check('Back on an unchanged source does not ask', !askedUnchanged, 'asked');
  if (askedUnchanged) await d.click(client, '[data-testid="confirm-yes"]');
  await d.onRoute(client, `/tabulo/dataset/${DATASET}`);
}

async function wideTable(client) {
  await go(client, `/tabulo/dataset/${DATASET}/datasource/ds_e2e_wide`, 'File Configuration');
  await d.click(client, '[data-testid="preview-data"]');
  await d.waitFor(client, "return !!document.querySelector('[data-testid=\"column-editor\"] table')", { what: 'the column table', timeout: 30000 });
  const names = await client.executeScript(`return Array.from(document.querySelectorAll('[data-testid="column-editor"] tbody tr'))
    .map(r => [r.cells[1].innerText.trim(), r.querySelector('[data-testid="treatment-name"]')?.innerText ?? ''])`, []);
  const nameOf = (column) => (names.find(([n]) => n.startsWith(column)) ?? [])[1];
  check('the editor names each treatment as the report does',
    nameOf('Patient NHS Number') === 'In the report: Pseudonymised' && nameOf('Date Of Birth') === 'In the report: Generalised' && nameOf('Postcode Of Usual') === 'In the report: Generalised',
    JSON.stringify(names.filter(([, t]) => t)));
  await focusedRowsAt1366(client);
  await client.setWindowRect(null, null, 1024, 768).catch(() => {});
  await d.settled(client);
  // The page scrolled as a user would: the table's top just below the page's own header.
  const toTable = `const b = document.querySelector('[data-testid="column-editor"]'); const bar = document.querySelector('header');
    window.scrollBy(0, b.getBoundingClientRect().top - (bar ? bar.getBoundingClientRect().bottom : 0) - 8);`;
  await client.executeScript(toTable, []);
  await d.settled(client);
  const probe = `const box = document.querySelector('[data-testid="column-editor"]');
    const table = box.querySelector('table');
    const card = box.closest('.MuiPaper-root') || box.parentElement;
    const fits = table.getBoundingClientRect().width <= card.getBoundingClientRect().width + 1 && box.scrollWidth <= box.clientWidth + 1;
    const r = box.getBoundingClientRect();
    const head = box.querySelector('thead th');
    const sticky = !!head && getComputedStyle(head).position === 'sticky';
    const scrollsInView = box.scrollWidth > box.clientWidth && r.height <= window.innerHeight && sticky;
    return JSON.stringify({ fits, scrollsInView, table: Math.round(table.getBoundingClientRect().width), card: Math.round(card.getBoundingClientRect().width), height: Math.round(r.height), window: window.innerHeight, sticky });`;
  const shape = JSON.parse(await client.executeScript(probe, []));
  check('at 1024x768 the column table fits its card, or scrolls with its header and scroll bar in view', shape.fits || shape.scrollsInView, JSON.stringify(shape));
  // Scrolled down inside the table, its header stays in view.
  await client.executeScript("const b = document.querySelector('[data-testid=\"column-editor\"]'); b.scrollTop = b.scrollHeight;", []);
  await d.settled(client);
  const headerSeen = await client.executeScript(`const b = document.querySelector('[data-testid="column-editor"]'); const h = b.querySelector('thead th');
    const bar = document.querySelector('header'); const top = bar ? bar.getBoundingClientRect().bottom : 0;
    if (!h) return 'no header'; const hr = h.getBoundingClientRect(), br = b.getBoundingClientRect();
    return (hr.top >= br.top - 1 && hr.bottom <= br.bottom + 1 && hr.top >= top - 1 && b.scrollTop > 0) || JSON.stringify({ head: hr.top, box: br.top, bar: top, scrolled: b.scrollTop });`, []);
  check('the column table keeps its header in view while its rows scroll', headerSeen === true, String(headerSeen));
  await client.executeScript(`document.querySelector('[data-testid="column-editor"]').scrollTop = 0; ${toTable}`, []);
  await d.settled(client);
  await d.screenshot(client, outDir, 'editor-columns-1024');
  await client.setWindowRect(null, null, 1600, 900).catch(() => {});
  await d.settled(client);
}

// At 1366x768 the column table uses the window's height below the page's header (not a box of a
// few rows), and while Tab walks through a row's controls the row's name stays whole in view: not
// scrolled away to the left, not under the table's header or the page's.
async function focusedRowsAt1366(client) {
  await client.setWindowRect(null, null, 1366, 768).catch(() => {});
  await d.settled(client);
  await client.executeScript(`const b = document.querySelector('[data-testid="column-editor"]'); const bar = document.querySelector('header');
    b.scrollTop = 0; window.scrollBy(0, b.getBoundingClientRect().top - (bar ? bar.getBoundingClientRect().bottom : 0) - 8);`, []);
  await d.settled(client);
  const size = JSON.parse(await client.executeScript(`const b = document.querySelector('[data-testid="column-editor"]');
    const rows = Array.from(b.querySelectorAll('tbody tr')); const r = b.getBoundingClientRect();
    const seen = rows.filter((row) => { const q = row.getBoundingClientRect(); return q.top >= r.top && q.bottom <= r.bottom; }).length;
    return JSON.stringify({ box: Math.round(r.height), table: Math.round(b.querySelector('table').getBoundingClientRect().height), window: window.innerHeight, rows: rows.length, seen });`, []));
  check('at 1366x768 the column table is as tall as the window allows, not a box of five rows',
    size.box >= Math.min(size.table, size.window - 150), JSON.stringify(size));
  const cut = await client.executeScript("return Array.from(document.querySelectorAll('[data-testid=\"column-editor\"] thead th')).filter((h) => h.scrollWidth > h.clientWidth + 1).map((h) => h.innerText)", []);
  check('at 1366x768 every heading of the column table is whole', cut.length === 0, cut.join(', '));
  // Tab through the controls of the rows from the sixth on.
  await client.executeScript("document.querySelectorAll('[data-testid=\"column-editor\"] tbody tr')[5].querySelector('input').focus()", []);
  const hidden = [];
  for (let i = 0; i < 14; i++) {
    await d.pressKeys(client, [d.KEYS.tab]);
    await d.settled(client);
    const seen = await client.executeScript(`const e = document.activeElement; const row = e.closest('[data-testid="column-editor"] tbody tr');
      if (!row) return 'outside';
      const name = row.cells[1]; const n = name.getBoundingClientRect(); const b = name.closest('[data-testid="column-editor"]').getBoundingClientRect();
      const head = name.closest('table').querySelector('thead').getBoundingClientRect(); const bar = document.querySelector('header')?.getBoundingClientRect().bottom ?? 0;
      const whole = n.left >= b.left - 1 && n.right <= b.right + 1 && n.top >= Math.max(head.bottom, bar) - 1 && n.bottom <= Math.min(b.bottom, window.innerHeight) + 1;
      const onTop = name.contains(document.elementFromPoint(n.left + Math.min(20, n.width / 2), n.top + n.height / 2));
      return whole && onTop ? 'ok' : name.innerText.trim() + ' ' + JSON.stringify({ n: [n.left, n.top, n.right, n.bottom].map(Math.round), box: [b.left, b.top, b.right, b.bottom].map(Math.round), head: Math.round(head.bottom), onTop });`, []);
    if (seen === 'outside') break;
    if (seen !== 'ok') hidden.push(seen);
  }
  check('at 1366x768 the focused row’s name stays whole in view while Tab walks its controls', hidden.length === 0, hidden.slice(0, 3).join(' | '));
  await d.screenshot(client, outDir, 'editor-columns-1366');
}

// A column's cleaning steps and the period filter, on the previewed wide source: a step added in
// the dialog is shown as a step, Cancel takes it back and Done keeps it; a date range asks for its
// start and end columns and offers the coverage columns; Back then asks, and discarding leaves.
async function cleaningAndPeriod(client) {
  const stepsShown = "return document.querySelectorAll('[data-testid=\"cleaning-step\"]').length";
  const buttonShown = (label) => `return Array.from(document.querySelectorAll('button')).some((b) => b.innerText.trim() === ${JSON.stringify(label)})`;
  await d.clickButton(client, 'Advanced: clean the value first…');
  await d.waitForText(client, 'Clean Patient NHS Number before tokenising', 10000);
  await d.clickButton(client, '+ Add step');
  await d.waitFor(client, `${stepsShown} === 1`, { what: 'the added step' });
  await d.settled(client);
  const dialog = await client.executeScript("return document.querySelector('[role=\"dialog\"]')?.innerText ?? ''", []);
  check('an added step shows what it makes of the sample', /9434765919 → 4765919/.test(dialog), dialog.replace(/\s+/g, ' '));
  await d.screenshot(client, outDir, 'editor-cleaning-steps');
  await d.clickButton(client, 'Cancel');
  await d.waitFor(client, "return !document.querySelector('[role=\"dialog\"]')", { what: 'the dialog closed', timeout: 10000 });
  check('Cancel in the cleaning steps dialog takes the added step back', !(await client.executeScript(buttonShown('Edit cleaning steps…'), [])), 'a step was kept');
  await d.clickButton(client, 'Advanced: clean the value first…');
  await d.clickButton(client, '+ Add step');
  await d.waitFor(client, `${stepsShown} === 1`, { what: 'the added step' });
  await d.clickButton(client, 'Done');
  await d.waitFor(client, "return !document.querySelector('[role=\"dialog\"]')", { what: 'the dialog closed', timeout: 10000 });
  check('Done keeps the step: the column offers to edit its cleaning steps', await client.executeScript(buttonShown('Edit cleaning steps…'), []), 'no step kept');

  const period = 'section[aria-label="Dataset period date filter"]';
  await d.chooseOptionAt(client, `${period} [role="combobox"]`, 'range');
  const shown = await d.waitFor(client, `const t = document.querySelector(${JSON.stringify(period)})?.innerText ?? '';
    return /Start date column/.test(t) && /End date column/.test(t) ? t : null;`, { what: 'the date range fields' });
  check('a date range asks for its start and end columns and offers the coverage columns',
    /Add coverage columns/.test(shown) && /Expand to daily records/.test(shown), shown.replace(/\s+/g, ' '));
  await d.settled(client);
  await d.screenshot(client, outDir, 'editor-period-range');
  await d.click(client, '[data-testid="page-back"]');
  await d.waitFor(client, "return !!document.querySelector('[data-testid=\"confirm-dialog\"]')", { what: 'the question about unsaved changes' });
  await d.click(client, '[data-testid="confirm-yes"]');
  await d.onRoute(client, `/tabulo/dataset/${DATASET}`);
}

// Files that are not CSV text (and an empty file), typed in as a CSV source's file and previewed: each failure is said
// once, in the editor's own error box beside the form, one box at a time (the page opens no
// native message box, which would pile up over the window), and a folder is named as a folder.
async function notCsvPreviews(client, tmp) {
  execFileSync('python3', [SAMPLE, tmp, '--rows', '20'], { stdio: 'ignore' });
  // A tar.gz of CSV files that this program did not make: named for its compression, not as an export archive.
  const archive = path.join(tmp, 'extracts.tgz');
  execFileSync('tar', ['-czf', archive, '-C', tmp, 'patients.csv']);
  const folder = path.join(tmp, 'extracts');
  fs.mkdirSync(folder);
  const empty = path.join(tmp, 'empty.csv');
  fs.writeFileSync(empty, '');
  await go(client, `/tabulo/dataset/${DATASET}/datasource/ds_e2e_north`, 'File Configuration');
  await client.executeScript('window.__e2eAlerts = []; const native = window.alert; window.alert = (m) => { window.__e2eAlerts.push(String(m)); native(m); };', []);
  const cases = [
    ['a tar.gz of CSV files', archive, /gzip-compressed tar archive: unpack it/],
    ['a workbook', path.join(tmp, 'patients.xlsx'), /Excel workbook/],
    ['a device', '/dev/zero', /character device/],
    ['a folder', folder, /This is a folder/],
    ['an empty file', empty, new RegExp(`${empty} holds no data: not even a header line`), 'The file is empty'],
  ];
  // The box the case before left is marked, so that only the box of this case's preview answers it.
  const fresh = `Array.from(document.querySelectorAll('[data-testid="editor-error"]')).filter((e) => !e.hasAttribute('data-e2e-before'))`;
  for (const [what, file, reason, title = 'Failed to preview CSV data'] of cases) {
    await d.type(client, '[data-testid="file-path"]', file);
    // The page has taken the typed path (the button previews what the field holds) and stands still.
    await d.waitFor(client, `return document.querySelector('[data-testid="file-path"]').value === ${JSON.stringify(file)}`, { what: `the path of ${what} in the field` });
    await d.settled(client);
    await client.executeScript(`document.querySelectorAll('[data-testid="editor-error"]').forEach((e) => e.setAttribute('data-e2e-before', ''));`, []);
    await d.click(client, '[data-testid="preview-data"]');
    await d.waitFor(client, `return !document.querySelector('[data-testid="preview-data"]').disabled && (${fresh}.length > 0 || window.__e2eAlerts.length > 0)`,
      { what: `the preview of ${what}`, timeout: 20000 }).catch(async (e) => {
      const state = await client.executeScript(`const b = document.querySelector('[data-testid="preview-data"]');
        return JSON.stringify({ path: document.querySelector('[data-testid="file-path"]').value, button: b.innerText, disabled: b.disabled,
          boxes: Array.from(document.querySelectorAll('[data-testid="editor-error"]')).map((x) => (x.hasAttribute('data-e2e-before') ? 'before: ' : '') + x.innerText) });`, []).catch(() => '?');
      throw new Error(`${e.message}; the page: ${state}`);
    });
    await d.settled(client);
    const seen = JSON.parse(await d.waitFor(client, `const b = document.querySelector('[data-testid="preview-data"]');
      // In view: not under the page's header, and the box itself at the point where its text begins.
      const seen = (e) => { const r = e.getBoundingClientRect(); const bar = document.querySelector('header')?.getBoundingClientRect().bottom ?? 0;
        return r.top >= bar && r.bottom <= window.innerHeight && e.contains(document.elementFromPoint(r.left + r.width / 2, r.top + 12)); };
      const boxes = Array.from(document.querySelectorAll('[data-testid="editor-error"]'));
      if (b.disabled || (!${fresh}.length && !window.__e2eAlerts.length)) return null;
      return JSON.stringify({ boxes: boxes.map(e => e.innerText), inView: boxes.every(seen), alerts: window.__e2eAlerts });`,
    { what: `the preview of ${what}`, timeout: 20000 }));
    const text = seen.boxes.join('\n');
    check(`previewing ${what} as CSV says why once, in one box of the page, in view`,
      seen.alerts.length === 0 && seen.boxes.length === 1 && text.split(title).length === 2 && reason.test(text) && !/os error/.test(text) && seen.inView,
      JSON.stringify(seen));
    if (what === 'a folder') await d.screenshot(client, outDir, 'editor-preview-folder');
  }
}

async function main() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tabulo-e2e-editors-'));
  const pool = await startUserPool({ users: [USER] });
  const wide = path.join(tmp, 'orthopaedic_discharges.csv');
  writeWide(wide);
  const answers = path.join(tmp, 'dialog-answers');
  fs.writeFileSync(answers, '');
  const client = await d.startProgram(port, binary, [`--test-web-config=${d.writeAgreeingConfigs(pool, tmp)}`, `--test-dialog-answers=${answers}`]);
  try {
    await d.scriptTimeout(client, 15000);
    await client.setWindowRect(null, null, 1600, 900).catch(() => {});
    await d.signInAs(client, USER);
    await seed(client, wide);
    await pickerAndBack(client, answers, wide);
    await wideTable(client);
    await cleaningAndPeriod(client);
    await notCsvPreviews(client, tmp);
  } catch (e) {
    await d.screenshot(client, outDir, 'failure-editors').catch(() => {});
    console.log('--- page at failure: ' + (await d.textOf(client).catch(() => '?')).replace(/\s+/g, ' ').slice(0, 1200));
    throw e;
  } finally {
    await client.deleteSession().catch(() => {});
    await pool.close();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

d.runMain(main);
