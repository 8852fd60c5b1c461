// A newcomer's rough edges along the main road, in the real window: a source saved with protected
// columns that have no pattern says what the export will do with them, and the column table says
// the same; the keyboard focus after a data set is deleted from its card (by keyboard and by mouse)
// goes to the data set that took its place, after "Edit Details" to the Name field, and after
// "Create group" by keyboard to the group page's tab; the report's button says at once that the
// report is being made and waits until it is saved; the export's progress of a CSV file whose
// quoted notes hold line breaks counts its records, so it ends at the file's row count, and its
// result says what to do about a field past the header that the editor's preview never read; the
// buttons of the data set list that turn from filled to outlined stay readable while they do; a CSV file
// whose only line is blanks is imported as no table ("the file has no header row"), and integers
// with an empty field as BIGINT. Without a shared template folder, "Save template" and "Load
// template" lead to the setting; a template's review asks no password of a SQLite file. A source
// without a password for this run says so on its card, in the export dialog and in its editor,
// whose test and preview say why they failed; a source file moved away is named with what to do.
// axe, with every impact it reports, on the views those steps show. One table in PostgreSQL,
// MariaDB and SQLite previews with the same column types, the types the export treats its
// columns as.
//   node newcomer.e2e.cjs <driver port> <program> <output folder>
// The backend stand-in is `backend_stand_in` beside the program, the SQL Server stand-in
// `tds_stand_in`; the PostgreSQL and MariaDB servers are named by KV_PG_* and KV_MY_* (as
// tests/support/db-servers.sh prints them).
const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const d = require('./driver.cjs');
const { audit, headingProblems } = require('./axe.cjs');
const { startUserPool } = require('../support/user_pool/server.cjs');

const [port, binary, outDir] = process.argv.slice(2);
const check = (name, ok, detail) => d.check(name, ok, String(detail).replace(/\n/g, ' \u23ce '));
const shot = (client, name) => d.screenshot(client, outDir, `newcomer-${name}`);
const testId = (id) => `[data-testid="${id}"]`;
const USER = { username: 'newcomer', password: 'Newcomer-pass1', groups: ['Acme-Users'] };
const SAMPLE = path.resolve(__dirname, '../../scripts/sample_data.py');
const DATA_SET = 'dataset_e2e_newcomer';
const NOTES_ROWS = 300_000;
const ADMISSIONS_ROWS = 2000;

// Clinic notes whose quoted free text holds line breaks (blank lines too), beside an NHS number to
// protect: many more line feeds than records.
function writeNotes(file) {
  const nhs = ['9434765919', '4010232137', '9434765870', '4857773456'];
  const out = fs.openSync(file, 'w');
  fs.writeSync(out, 'NHS Number,Seen,Notes\n');
  let chunk = [];
  for (let i = 0; i < NOTES_ROWS; i++) {
    const note = i % 3 === 0 ? `"Seen in clinic ${i}.\nReview in six weeks.\n\nNo ""red flags"" noted."` : `Routine visit ${i}`;
    // The last record has a field past the header, in a record the editor's preview never read.
    chunk.push(`${nhs[i % nhs.length]},2025-0${(i % 9) + 1}-1${i % 9},${note}${i === NOTES_ROWS - 1 ? ',follow-up' : ''}`);
    if (chunk.length === 20_000) fs.writeSync(out, chunk.splice(0).join('\n') + '\n');
  }
  if (chunk.length) fs.writeSync(out, chunk.join('\n') + '\n');
  fs.closeSync(out);
}

function dataSets(tmp, lite) {
  const now = new Date();
  const iso = now.toISOString();
  const fy = now.getMonth() >= 3 ? now.getFullYear() : now.getFullYear() - 1;
  const col = (name, o = {}) => ({ name, originalType: 'string', targetType: 'string', shouldImport: true, shouldPseudonymize: false, shouldAnonymize: false, ...o });
  const admissions = ['record_id', 'nhs_number', 'date_of_birth', 'sex', 'postcode', 'admission_date', 'specialty', 'length_of_stay_days', 'notes'].map((name) =>
    name === 'nhs_number' ? col(name, { shouldPseudonymize: true, anonPattern: 'nhs_number' })
      // Protected, but no pattern chosen: the column editor asks for one.
      : name === 'record_id' ? col(name, { shouldPseudonymize: true })
        : col(name));
  const notes = [col('NHS Number', { shouldPseudonymize: true, anonPattern: 'nhs_number' }), col('Seen'), col('Notes')];
  const csv = (id, name, file, columns) => ({ id, name, type: 'csv', isActive: true, createdAt: iso, updatedAt: iso,
    configuration: { filePath: file, delimiter: ',', hasHeader: true, dateLocale: 'uk',
      ...(columns ? { importConfiguration: { columns, totalColumns: columns.length, importedColumns: columns.length, pseudonymizedColumns: 2, anonymizedColumns: 0 } } : {}) } });
  const set = (id, name, sources = [], groups = []) => ({
    id, name, description: '', periodStart: new Date(fy, 3, 1).toISOString(), periodEnd: new Date(fy + 1, 2, 31, 23, 59, 59).toISOString(),
    financialYear: fy, spansMultipleYears: false, clientId: 'Acme', createdAt: iso, updatedAt: iso, dataSources: sources, dataSourceGroups: groups,
  });
  const database = (id, name, configuration) => ({ id, name, type: 'database', isActive: true, createdAt: iso, updatedAt: iso,
    configuration: { tableName: 'admissions', useCustomQuery: false, ...configuration } });
  const server = (dbType, s) => ({ dbType, host: s.host, port: Number(s.port), database: s.database, username: s.user });
  return [
    set(DATA_SET, 'Ward returns', [csv('ds_e2e_admissions', 'Admissions', path.join(tmp, 'patients.csv'), admissions),
      csv('ds_e2e_notes', 'Clinic notes', path.join(tmp, 'notes.csv'), notes),
      database('ds_e2e_pg', 'PostgreSQL admissions', server('postgresql', PG)),
      database('ds_e2e_maria', 'MariaDB admissions', server('mysql', MY)),
      database('ds_e2e_lite', 'SQLite admissions', { dbType: 'sqlite', database: lite })]),
    set('dataset_e2e_stroke', 'Stroke audit', [{ id: 'ds_e2e_linked', name: 'Ward server admissions', type: 'database', isActive: true, createdAt: iso, updatedAt: iso,
      configuration: { connectionId: LINKED.id, tableName: 'admissions', useCustomQuery: false } },
    csv('ds_e2e_moved', 'Moved clinic list', path.join(tmp, 'moved-away.csv'), notes)]),
    set('dataset_e2e_wide', 'Wide audit', [csv('ds_e2e_wide_a', 'Wide April', path.join(tmp, 'wide.csv'), null), csv('ds_e2e_wide_b', 'Wide May', path.join(tmp, 'wide.csv'), null)],
      [wideGroup(iso)]),
    set('dataset_e2e_theatre', 'Theatre list'),
    set('dataset_e2e_clinic', 'Clinic audit'),
  ];
}

// A file of very many columns, and a group of two sources reading it whose mapping names them all.
const WIDE_COLUMNS = 5000;
const wideNames = () => Array.from({ length: WIDE_COLUMNS }, (_, i) => `c${String(i + 1).padStart(4, '0')}`);
function writeWide(file) {
  const names = wideNames();
  fs.writeFileSync(file, [names, names.map((n) => `${n}a`), names.map((n) => `${n}b`)].map((r) => r.join(',')).join('\n') + '\n');
}
const wideGroup = (iso) => ({
  id: 'grp_e2e_wide', name: 'Wide months', sourceType: 'csv', memberSourceIds: ['ds_e2e_wide_a', 'ds_e2e_wide_b'], referenceSourceId: 'ds_e2e_wide_a',
  canonicalSchema: wideNames().map((name) => ({ id: `c_${name}`, canonicalName: name, aliases: [], required: false, targetType: 'string', shouldImport: true, shouldPseudonymize: false, shouldAnonymize: false })),
  memberMappings: {}, sourceColumn: { enabled: true, columnName: '__source', labels: {} }, createdAt: iso, updatedAt: iso,
});

// The lists of one entry per column of a very wide file lay out what is in view, not every column:
// the group's reference preview, the decrypt page's column choice and the CSV import's column list.
async function wideLists(client, answers, tmp) {
  const file = path.join(tmp, 'wide.csv');
  // From the decrypt page, a page of its own, to the root page's route.
  await client.executeScript("window.location.assign('/index.html#/tabulo/dataset/dataset_e2e_wide/group/grp_e2e_wide')", []);
  await d.waitFor(client, `return !!document.querySelector('${testId('reference-preview')}')`, { what: 'the reference preview', timeout: 60000 });
  const preview = await client.executeScript(`const t = document.querySelector('${testId('reference-preview')}');
    return { headers: t.querySelectorAll('[role="columnheader"]').length, count: Number(t.getAttribute('aria-colcount')) }`, []);
  check(`the group's reference preview of ${WIDE_COLUMNS} columns lays out those in view only`,
    preview.count === WIDE_COLUMNS && preview.headers > 0 && preview.headers < 100, JSON.stringify(preview));
  await client.executeScript(`document.querySelector('${testId('reference-preview')}').scrollIntoView({ block: 'center' })`, []);
  await shot(client, 'wide-group-mapping');

  await d.pickForDecryption(client, answers, file);
  const decrypt = await client.executeScript(`return { labels: document.querySelectorAll('${testId('decrypt-columns')} label').length,
    title: document.querySelector('${testId('decrypt-column-card')}').innerText.split('\\n')[0] }`, []);
  check(`the decrypt page's choice of ${WIDE_COLUMNS} columns lays out those in view only`,
    decrypt.title.includes(`of ${WIDE_COLUMNS} selected`) && decrypt.labels > 0 && decrypt.labels < 300, JSON.stringify(decrypt));
  await auditAll(client, 'decrypt page with a very wide file');

  const folder = path.join(tmp, 'wide-import');
  fs.mkdirSync(folder);
  fs.copyFileSync(file, path.join(folder, 'wide.csv'));
  await client.executeScript("window.location.assign('/tabulo/csv-import')", []);
  await d.waitForText(client, 'CSV to SQL Server Import', 30000);
  fs.writeFileSync(answers, `${folder}\n`);
  await d.clickButton(client, 'Select Folder');
  await d.waitFor(client, `return document.querySelector('${testId('csv-folder')}')?.innerText.includes(${JSON.stringify(folder)})`, { what: 'the chosen folder' });
  await d.click(client, testId('scan-folder'));
  await d.waitFor(client, `return document.querySelectorAll('${testId('csv-file')}').length === 1`, { what: 'the scanned file', timeout: 60000 });
  await client.executeScript(`Array.from(document.querySelectorAll('${testId('csv-file')} button')).find((b) => b.innerText.trim() === 'Show Details').click()`, []);
  const listed = await d.waitFor(client, `return document.querySelectorAll('${testId('csv-file-columns')} li[data-list-index]').length`, { what: 'the column list' });
  check(`the CSV import's list of ${WIDE_COLUMNS} columns lays out those in view only`, listed > 0 && listed < 300, String(listed));
  await auditAll(client, 'CSV import with a very wide file');
}

// A saved PostgreSQL connection as it reads after a restart: its password was kept for that run only.
// It signs in as a role of its own, whose password the test changes on the server while the
// program runs.
const LINKED = { id: 'conn_e2e_ward', name: 'Ward server', dbType: 'postgresql', password: '', useConnectionString: false, schema: 'public',
  sslMode: 'prefer', connectionTimeout: 30, auth_method: 'sql', connection_method: 'tcp' };
const WARD_ROLE = { user: 'kv_newcomer_ward', first: 'Ward-one-1', second: 'Ward-two-2' };
function linkedConnection() {
  const iso = new Date().toISOString();
  return { ...LINKED, host: PG.host, port: Number(PG.port), database: PG.database, username: WARD_ROLE.user, createdAt: iso, updatedAt: iso };
}

// The ward role's password on the server, as its administrator sets it.
function wardPassword(password) {
  execFileSync('psql', ['-h', PG.host, '-p', PG.port, '-U', PG.user, '-d', PG.database, '-v', 'ON_ERROR_STOP=1', '-q', '-c',
    `DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = '${WARD_ROLE.user}') THEN CREATE ROLE ${WARD_ROLE.user} LOGIN; END IF; END $$; ` +
      `ALTER ROLE ${WARD_ROLE.user} PASSWORD '${password}'; GRANT SELECT ON admissions TO ${WARD_ROLE.user};`],
  { env: { ...process.env, PGPASSWORD: PG.password }, stdio: 'ignore' });
}

// What a failure shown to the user must not carry: the native side's "db='…' user='…'" and its
// time stamp to the nanosecond.
const RAW_FAILURE = /db='|user='|\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+/;
const focusedTestId = (client) => client.executeScript('const e = document.activeElement; return e ? (e.dataset.testid || e.id || e.tagName) : null', []);

// Types `password` (and `user`, where asked) into the prompt inside `root` and presses Enter; waits
// for the prompt to say whether it worked: the failure's text, or '' when it was accepted.
async function usePassword(client, root, password, user) {
  if (user !== undefined) await d.type(client, `${root} ${testId('run-password-user')}`, user);
  await d.type(client, `${root} ${testId('run-password-field')}`, password);
  await d.pressKeys(client, [d.KEYS.enter]);
  return d.waitFor(client, `const r = document.querySelector('${root} ${testId('run-password-accepted')}');
    const f = document.querySelector('${root} ${testId('run-password-failure')}');
    return r ? 'accepted' : f && !document.querySelector('${root} ${testId('run-password-cancel')}') ? f.innerText : ''`,
  { what: 'the password tried', timeout: 60000 }).then((t) => (t === 'accepted' ? '' : t));
}

// axe with every impact it reports, and the heading outline, on the view shown now.
async function auditAll(client, name) {
  const a = await audit(client);
  check(`${name}: axe finds nothing, whatever the impact`, a.violations.length === 0,
    JSON.stringify(a.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes }))));
  const problems = headingProblems(a);
  check(`${name}: one level-one heading and headings in order`, problems.length === 0, `${problems.join('; ')} in ${JSON.stringify(a.headings)}`);
  await shot(client, `a11y-${name.replace(/[^a-z0-9]+/gi, '-').toLowerCase()}`);
}

const focusedId = (client) => client.executeScript('const e = document.activeElement; return e ? (e.id || e.dataset.testid || e.tagName) : null', []);
const namesOnList = (client) => client.executeScript("return Array.from(document.querySelectorAll('[id^=\"dataset-name-\"]')).map((e) => e.id)", []);

// Deletes `id` from its card, by keyboard (the delete button focused, Enter, Tab to "Delete",
// Enter) or by mouse; the focus goes to the data set that took its place, and Tab goes on inside
// the list.
async function deleteFromCard(client, id, how) {
  const before = await namesOnList(client);
  const at = before.indexOf(`dataset-name-${id}`);
  const expected = before[at + 1] ?? before[at - 1];
  const card = `[aria-labelledby="dataset-name-${id}"]`;
  if (how === 'keyboard') {
    await client.executeScript(`document.querySelector('${card} ${testId('dataset-delete')}').focus()`, []);
    await d.pressKeys(client, [d.KEYS.enter]);
    await d.waitFor(client, `return !!document.querySelector('${testId('confirm-yes')}')`, { what: 'the question' });
    const reached = await d.tabTo(client, 'confirm-yes', 3);
    check('Tab reaches "Delete" in the question', reached.focused, await focusedId(client));
    await d.pressKeys(client, [d.KEYS.enter]);
  } else {
    await d.click(client, `${card} ${testId('dataset-delete')}`);
    await d.click(client, testId('confirm-yes'));
  }
  await d.waitFor(client, `return !document.querySelector('#dataset-name-${id}') && !document.querySelector('${testId('confirm-dialog')}')`, { what: 'the data set gone' });
  const landed = await d.waitFor(client, `const e = document.activeElement; return e && e !== document.body ? (e.id || e.dataset.testid || e.tagName) : ''`,
    { what: 'a focused element', timeout: 5000 }).catch(async () => `nothing (${await focusedId(client)})`);
  check(`after deleting a data set from its card by ${how}, the focus is on the data set that took its place`, landed === expected, `${landed}, expected ${expected}`);
  await d.pressKeys(client, [d.KEYS.tab]);
  const next = await client.executeScript(`const e = document.activeElement; return JSON.stringify({ inList: !!e.closest('${testId('dataset-list')}'), label: e.getAttribute('aria-label') || e.innerText.trim().slice(0, 40) })`, []);
  check(`after deleting by ${how}, the next Tab stays in the list`, JSON.parse(next).inList, next);
}

// The card's Report button says at once that the report is being made, and takes no second press
// until the report is saved.
async function reportBusy(client, answers, pdf) {
  const card = `[aria-labelledby="dataset-name-${DATA_SET}"]`;
  fs.writeFileSync(answers, `${pdf}\n`);
  await client.executeScript(`window.__e2eReport = [];
    const seen = () => {
      const b = Array.from(document.querySelectorAll('${card} button')).find((x) => /Report|report/.test(x.innerText));
      const m = document.querySelector('${testId('main-message')}');
      const now = (b ? b.innerText.trim() + (b.disabled ? ' (disabled)' : '') : 'no button') + ' | ' + (m ? m.innerText.trim() : '');
      if (window.__e2eReport[window.__e2eReport.length - 1] !== now) window.__e2eReport.push(now);
    };
    seen();
    new MutationObserver(seen).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });`, []);
  await d.clickButton(client, 'Report');
  await d.waitFor(client, `return (document.querySelector('${testId('main-message')}')?.innerText ?? '').includes('Saved the report')`, { what: 'the saved report', timeout: 120000 });
  const states = await client.executeScript('return window.__e2eReport', []);
  const busy = states.find((s) => s.startsWith('Making report… (disabled)'));
  check('the Report button says at once that the report is being made, and waits', !!busy && busy.includes('Making the report for "Ward returns"'), JSON.stringify(states));
  const last = states[states.length - 1];
  check('once saved, the button reads "Report" again and the page says where the report went', last.startsWith('Report |') && last.includes(pdf) && fs.existsSync(pdf), JSON.stringify(states));
}

// On the data set page "Edit Details" (by mouse and by keyboard) puts the focus on the Name field,
// so that Enter does not save at once.
async function editDetailsFocus(client) {
  for (const how of ['mouse', 'keyboard']) {
    if (how === 'mouse') await d.click(client, testId('edit-details'));
    else {
      await client.executeScript(`document.querySelector('${testId('edit-details')}').focus()`, []);
      await d.pressKeys(client, [d.KEYS.enter]);
    }
    await d.waitFor(client, `return !!document.querySelector('${testId('details-name')}')`, { what: 'the details form' });
    const focus = await d.focusedTestId(client);
    check(`"Edit Details" by ${how} puts the focus on the Name field`, focus === 'details-name', focus);
    await d.pressKeys(client, [d.KEYS.enter]);
    const still = await client.executeScript(`return !!document.querySelector('${testId('details-name')}')`, []);
    check(`a second Enter after "Edit Details" by ${how} does not save at once`, still, 'the form closed');
    await d.clickButton(client, 'Cancel');
    await d.waitFor(client, `return !document.querySelector('${testId('details-name')}')`, { what: 'the form closed' });
  }
}

// Save on a source whose column table asks for a pattern: the page says what the export will do.
async function saveWithoutPattern(client) {
  await client.executeScript(`window.location.hash = '/tabulo/dataset/${DATA_SET}/datasource/ds_e2e_admissions'`, []);
  await d.waitFor(client, `return !!document.querySelector('${testId('save-source')}')`, { what: 'the source editor' });
  await d.click(client, testId('save-source'));
  await d.waitFor(client, `return document.querySelector('${testId('save-source')}').innerText.includes('Saved!') || !!document.querySelector('${testId('save-notice')}')`, { what: 'the save' });
  const said = await d.waitFor(client, `return document.querySelector('${testId('save-notice')}')?.innerText ?? ''`, { what: 'what the save says', timeout: 10000 })
    .catch(() => 'no notice beside "Saved!"');
  check('a save over protected columns without a pattern says what the export will do with them',
    /"record_id"/.test(said) && /without a pattern/.test(said) && /token/.test(said) && !/"nhs_number"/.test(said), said);
  await shot(client, 'saved-without-pattern');
  // The column table says the same of the column as the save.
  const inTable = await client.executeScript(`return Array.from(document.querySelectorAll('${testId('column-editor')} tbody tr')).find((r) => r.cells[1]?.innerText.trim() === 'record_id')?.innerText ?? 'no record_id row'`, []);
  check('the column table says of a protected column without a pattern what the save says, not that a pattern is required',
    /protected without a pattern/.test(inTable) && /token/.test(inTable) && !/required/.test(inTable), inTable);
}

// One export of both sources to CSV: the notes' progress counts records, not line feeds.
async function exportBoth(client, answers, folder) {
  fs.mkdirSync(folder);
  await client.executeScript(`window.location.hash = '/tabulo/dataset/${DATA_SET}'`, []);
  await d.click(client, testId('export-dataset'));
  await d.waitFor(client, `return !!document.querySelector('${d.EXPORT_DIALOG}')`, { what: 'export dialog' });
  await d.chooseExportSources(client, ['Admissions', 'Clinic notes']);
  await d.click(client, '[data-testid="format-csv"] input');
  fs.writeFileSync(answers, `${folder}\n`);
  // Every progress event the page is sent, and each progress line it shows. Under load the page may
  // take in a file's events only after its last row, and then shows no line for it: the events say
  // what the lines would.
  await client.executeScript(`window.__e2eProgress = []; window.__e2eProgressEvents = [];
    window.__TABULO_INTERNALS__.listen('export-progress', (e) => window.__e2eProgressEvents.push([e.payload.current_row, e.payload.total_rows]));
    new MutationObserver(() => {
      const box = document.querySelector('[data-testid="export-progress"]');
      if (!box) return;
      const line = Array.from(box.querySelectorAll('p, span')).map((e) => e.innerText).filter((t) => /Processing row|Exporting:/.test(t)).join(' | ');
      if (line && window.__e2eProgress[window.__e2eProgress.length - 1] !== line) window.__e2eProgress.push(line);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });`, []);
  await d.click(client, '[data-testid="export-start"]');
  const text = await d.waitFor(client, "const e = document.querySelector('[data-testid=\"export-result\"], [data-testid=\"export-error\"]'); return e && !document.querySelector('[data-testid=\"export-progress\"]') ? e.innerText : ''", { what: 'the export result', timeout: 300000 });
  check('the export of both sources succeeds', /Successful Exports: 2/.test(text) && /Failed Exports: 0/.test(text), text.slice(0, 600));
  check('the export says of the field past the header in a record its preview never read what can be done about it',
    /1 field in 1 record was not exported: it lies past the file's first 3 columns, in Column4/.test(text)
      && /give the file a header row that names every field/.test(text) && !/tick those columns/.test(text), text.slice(0, 1500));
  const lines = await client.executeScript('return window.__e2eProgress', []);
  const notes = lines.filter((l) => l.includes('Exporting: Clinic notes')).map((l) => /Processing row (\d+) of (\d+)/.exec(l)).filter(Boolean)
    .map((m) => [Number(m[1]), Number(m[2])]);
  // The notes' events: those that give a total (the first of a file may not know it yet), another
  // than the admissions' (ADMISSIONS_ROWS rows).
  const events = (await client.executeScript('return window.__e2eProgressEvents', [])).filter(([, total]) => total > 0 && total !== ADMISSIONS_ROWS);
  const totals = [...new Set([...notes, ...events].map(([, total]) => total))];
  const beyond = [...notes, ...events].filter(([row]) => row > NOTES_ROWS).length;
  check('the progress of a CSV file whose quoted notes hold line breaks counts its records, so it can reach the end',
    events.length > 0 && totals.length === 1 && totals[0] === NOTES_ROWS && beyond === 0,
    `totals ${JSON.stringify(totals)} of ${notes.length} lines and ${events.length} events, e.g. ${JSON.stringify(lines.slice(-3))}`);
  const archive = fs.readdirSync(folder).find((f) => f.endsWith('.tgz'));
  return archive ? path.join(folder, archive) : null;
}

// The upload of the export's archive, paused: the dialog as assistive tools read it.
async function pausedUpload(client, backend) {
  await d.waitFor(client, `return !!document.querySelector('${testId('upload-archive')}')`, { what: 'the upload offer' });
  await d.uploadAndPause(client, backend);
  await client.executeScript(`document.querySelector('${testId('upload-progress')}').scrollIntoView()`, []);
  await auditAll(client, 'export dialog with a paused upload');
  await d.click(client, testId('upload-cancel'));
  await d.waitFor(client, `return !document.querySelector('${testId('upload-progress')}')`, { what: 'the upload cancelled', timeout: 30000 });
  await d.click(client, '[aria-label="Close export dialog"]');
  await d.waitFor(client, `return !document.querySelector('${d.EXPORT_DIALOG}')`, { what: 'dialog closed' });
}

// The admissions' export decrypted on the decrypt page: its result as assistive tools read it, and
// which columns it decrypted.
async function decryptResult(client, answers, archive, tmp) {
  const into = path.join(tmp, 'unpacked');
  fs.mkdirSync(into);
  execFileSync('tar', ['-xzf', archive, '-C', into]);
  const exported = fs.readdirSync(into, { recursive: true }).map((f) => path.join(into, String(f))).find((f) => f.endsWith('Admissions.csv'));
  await d.pickForDecryption(client, answers, exported);
  const sealed = fs.readFileSync(exported, 'utf8').split('\n')[0].split(',').filter((h) => h.endsWith('_encrypted'));
  await client.executeScript(
    `for (const l of document.querySelectorAll('[data-testid="decrypt-columns"] label')) if (arguments[0].includes(l.innerText.trim())) l.querySelector('input').click();`, [sealed]);
  await d.chooseOptionAt(client, '[data-testid="decrypt-dataset"] [role="combobox"]', DATA_SET);
  await d.click(client, testId('decrypt-start'));
  await d.waitFor(client, `return !!document.querySelector('${testId('decrypt-result')}')`, { what: 'the decryption result', timeout: 120000 });
  const said = await client.executeScript(`return document.querySelector('${testId('decrypt-result')}').innerText`, []);
  check('the decryption result says which columns it decrypted, under their exported names',
    sealed.length > 0 && sealed.every((c) => said.includes(c)) && /keep/.test(said), `${sealed.join(', ')} | ${said}`);
  await client.executeScript(`document.querySelector('${testId('decrypt-result')}').scrollIntoView()`, []);
  await auditAll(client, 'decrypt page with its result');
}

// The decrypt page loaded while the sign-in is renewed (the user pool holding its answer): the
// loading spinner is a page assistive tools can read.
async function decryptSpinner(client, pool) {
  pool.hold();
  try {
    // The stored tokens read as expired: the page renews them before it shows anything.
    await client.executeScript("for (const k of Object.keys(localStorage)) if (k.endsWith('.clockDrift')) localStorage.setItem(k, String(24 * 3600 * 1000));", []);
    await client.executeScript("window.location.assign('/tabulo/decrypt')", []);
    await d.waitFor(client, "return document.readyState === 'complete' && !!document.querySelector('[role=\"progressbar\"]') && !document.body.innerText.includes('Input CSV Files')", { what: 'the loading spinner', timeout: 30000 });
    await auditAll(client, 'decrypt page while it loads');
  } finally {
    pool.release();
  }
  await d.waitForText(client, 'Input CSV Files', 60000);
}

// The servers tests/support/db-servers.sh started for this run.
const PG = { host: process.env.KV_PG_HOST, port: process.env.KV_PG_PORT, user: process.env.KV_PG_USER, password: process.env.KV_PG_PASSWORD, database: process.env.KV_PG_DATABASE };
const MY = { host: process.env.KV_MY_HOST, port: process.env.KV_MY_PORT, user: process.env.KV_MY_USER, password: process.env.KV_MY_PASSWORD, database: process.env.KV_MY_DATABASE };

// One table of admissions in PostgreSQL, MariaDB and SQLite: an identifier of numbers, a code with
// leading zeros, a ward, a day, a length of stay, free text and JSON.
function admissionsInEveryEngine(tmp) {
  const rows = "INSERT INTO admissions VALUES (1, '000123', 'ICU', '2024-01-15', 3, 'Seen twice', '[1, 2]'), (2, '004567', 'HDU', '2024-02-01', 12, 'Discharged home', '[3]');";
  execFileSync('psql', ['-h', PG.host, '-p', PG.port, '-U', PG.user, '-d', PG.database, '-v', 'ON_ERROR_STOP=1', '-q', '-c',
    `DROP TABLE IF EXISTS admissions; CREATE TABLE admissions (record_id int, code varchar(10), ward varchar(20), admitted date, stay_days int, notes text, details json); ${rows}`],
  { env: { ...process.env, PGPASSWORD: PG.password }, stdio: 'ignore' });
  execFileSync('mariadb', ['--no-defaults', '-h', MY.host, '-P', MY.port, '-u', MY.user, `-p${MY.password}`, MY.database, '-e',
    `DROP TABLE IF EXISTS admissions; CREATE TABLE admissions (record_id INT, code VARCHAR(10), ward VARCHAR(20), admitted DATE, stay_days INT, notes TEXT, details JSON); ${rows}`], { stdio: 'ignore' });
  const lite = path.join(tmp, 'admissions.sqlite');
  execFileSync('sqlite3', [lite, `CREATE TABLE admissions (record_id INTEGER, code TEXT, ward TEXT, admitted TEXT, stay_days INTEGER, notes TEXT, details TEXT); ${rows}`]);
  return lite;
}

// The column types each engine's preview gives the same table, as the column editor shows them
// (original and target), and the "Original:" lines under the preview's values.
async function previewTypes(client, lite) {
  const seen = {};
  const sources = [['ds_e2e_pg', 'PostgreSQL', PG.password], ['ds_e2e_maria', 'MariaDB', MY.password], ['ds_e2e_lite', 'SQLite', null]];
  for (const [id, engine, password] of sources) {
    seen[engine] = await previewTypesOf(client, id, engine, password).catch((e) => JSON.stringify({ failed: String(e.message).slice(0, 300) }));
    await shot(client, `preview-types-${engine.toLowerCase()}`);
  }
  const parsed = Object.fromEntries(Object.entries(seen).map(([k, v]) => [k, JSON.parse(v)]));
  const first = JSON.stringify(parsed.PostgreSQL?.types);
  check('one table previews with the same column types in PostgreSQL, MariaDB and SQLite',
    Object.values(parsed).every((p) => JSON.stringify(p.types) === first) && /notes:string>string/.test(first) && /details:string>string/.test(first), JSON.stringify(parsed));
  check('no engine shows an "Original:" line under its values', Object.values(parsed).every((p) => p.originals === 0), JSON.stringify(parsed));
}

// One database source's preview: its column types and "Original:" lines (JSON).
async function previewTypesOf(client, id, engine, password) {
  await client.executeScript(`window.location.hash = '/tabulo/dataset/${DATA_SET}/datasource/${id}'`, []);
  await d.waitFor(client, `return !!document.querySelector('${testId('preview-data')}')`, { what: `the ${engine} editor` });
  if (password) {
    const field = await client.executeScript("return Array.from(document.querySelectorAll('label')).find((l) => l.innerText.replace('*', '').trim() === 'Password')?.htmlFor", []);
    await d.type(client, `[id="${field}"]`, password);
  }
  await client.executeScript("Array.from(document.querySelectorAll('button')).find((b) => b.innerText.trim() === 'Test Connection').scrollIntoView({ block: 'center' })", []);
  await d.clickButton(client, 'Test Connection');
  await d.click(client, testId('preview-data'));
  await d.waitFor(client, `return document.querySelectorAll('${testId('column-editor')} tbody tr').length === 7 && !!document.querySelector('${testId('data-preview')}')`, { what: `the ${engine} preview`, timeout: 60000 });
  return client.executeScript(`const rows = Array.from(document.querySelectorAll('${testId('column-editor')} tbody tr'));
    return JSON.stringify({ types: rows.map((r) => r.cells[1].innerText.trim() + ':' + r.cells[2].innerText.trim() + '>' + (r.cells[3].querySelector('input')?.value ?? '')),
      originals: (document.querySelector('${testId('data-preview')}').innerText.match(/Original:/g) ?? []).length });`, []);
}

// The SQL Server stand-in beside the program, insisting on TLS with a self-signed certificate,
// logging the requests it serves to `log`.
function startSqlServer(log) {
  const child = spawn(path.join(path.dirname(binary), 'tds_stand_in'), ['--encryption-required', '--log', log], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    child.once('error', reject);
    readline.createInterface({ input: child.stdout }).once('line', (line) => resolve({ port: Number(line), stop: () => child.kill('SIGTERM') }));
  });
}

// Scans `folder` on the CSV import page and imports it into the SQL Server stand-in: the scanned
// files' texts and the import's outcome.
async function importFolder(client, answers, folder, sql, files) {
  await client.executeScript("window.location.assign('/tabulo/csv-import')", []);
  await d.waitForText(client, 'CSV to SQL Server Import', 30000);
  fs.writeFileSync(answers, `${folder}\n`);
  await d.clickButton(client, 'Select Folder');
  await d.waitFor(client, `return document.querySelector('${testId('csv-folder')}')?.innerText.includes(${JSON.stringify(folder)})`, { what: 'the chosen folder' });
  await d.click(client, testId('scan-folder'));
  await d.waitFor(client, `return document.querySelectorAll('${testId('csv-file')}').length === ${files}`, { what: 'the scanned files', timeout: 30000 });
  const listed = await client.executeScript(`return Array.from(document.querySelectorAll('${testId('csv-file')}')).map((e) => e.innerText)`, []);
  const field = (label) => `return Array.from(document.querySelectorAll('label')).find(l => l.innerText.replace('*', '').trim() === ${JSON.stringify(label)})?.htmlFor`;
  for (const [label, value] of [['Host', '127.0.0.1'], ['Port', String(sql.port)], ['Database', 'warehouse'], ['Username', 'sa'], ['Password', 'StandIn1!']]) {
    const id = await client.executeScript(field(label), []);
    await d.type(client, `[id="${id}"]`, value);
  }
  await d.click(client, `${testId('import-trust-certificate')} input`);
  await client.executeScript(`document.querySelector('${testId('start-import')}').scrollIntoView({ block: 'center' })`, []);
  await d.click(client, testId('start-import'));
  const outcome = await d.waitFor(client, `return document.querySelector('${testId('import-results')}')?.innerText`, { what: 'the import', timeout: 120000 });
  await client.executeScript(`document.querySelector('${testId('import-results')}').scrollIntoView({ block: 'center' })`, []);
  return { listed, outcome };
}

// A folder with a good file and one whose only line is blanks, imported: the blank one is listed
// with its problem and gets no table.
async function importBlankHeader(client, answers, folder, sql, log) {
  fs.mkdirSync(folder);
  fs.writeFileSync(path.join(folder, 'wards.csv'), 'ward,beds\nA,3\nB,4\n');
  fs.writeFileSync(path.join(folder, 'blanks.csv'), '  \n');
  const { listed, outcome } = await importFolder(client, answers, folder, sql, 2);
  const blanks = listed.find((t) => t.includes('blanks.csv')) ?? '';
  check('a CSV file whose only line is blanks is listed as having no header row', /no header row/.test(blanks) && /Cannot be imported/.test(blanks), blanks);
  const created = fs.readFileSync(log, 'utf8').split('\n').filter((l) => /CREATE TABLE/i.test(l));
  check('the file of blanks is not imported, and says why; no table is made for it',
    /Imported 1 of 2 files/.test(outcome) && /Failed to import blanks\.csv: the file has no header row/.test(outcome) && created.every((l) => !/blanks/i.test(l)) && created.some((l) => /wards/i.test(l)),
    `${outcome} | ${created.join(' / ')}`);
  await shot(client, 'import-blank-header');
}

// Ten counts, one of them a quoted empty field: the scan lists the column as integers and the
// import stores it as BIGINT with a NULL, as dates with a blank already are.
async function importBlankCount(client, answers, folder, sql, log) {
  fs.mkdirSync(folder);
  const counts = ['5', '""', '7', '12', '3', '9', '1', '4', '6', '8', '2'];
  fs.writeFileSync(path.join(folder, 'clinic_counts.csv'), `clinic,seen\n${counts.map((c, i) => `C${i},${c}`).join('\n')}\n`);
  const { outcome } = await importFolder(client, answers, folder, sql, 1);
  await client.executeScript(`Array.from(document.querySelectorAll('${testId('csv-file')} button')).find((b) => b.innerText.trim() === 'Show Details')?.click()`, []);
  const listed = [await d.waitFor(client, `const e = document.querySelector('${testId('csv-file')}'); return e && /Hide Details/.test(e.innerText) ? e.innerText : ''`, { what: 'the column types' })];
  const created = fs.readFileSync(log, 'utf8').split('\n').filter((l) => /CREATE TABLE/i.test(l) && /clinic_counts/i.test(l));
  check('integers with an empty field are listed as integers and stored as BIGINT',
    /seen\s+integer/i.test(listed[0] ?? '') && /Successfully imported 1 files? with 11 total rows/.test(outcome) && created.some((l) => /\[seen\] BIGINT/i.test(l)) && !created.some((l) => /\[seen\] FLOAT/i.test(l)),
    `${JSON.stringify(listed)} | ${outcome} | ${created.join(' / ')}`);
  await shot(client, 'import-blank-count');
}

// A source whose password was kept for an earlier run only: its card, the export dialog and its
// editor say so and offer the field. A password given is tried on the server at once: a wrong one
// is refused in place, in words, and asked again with the focus in the field; a right one says so
// and holds the focus. When the server's password changes meanwhile, the export's failure says so in
// words and the dialog asks again, in place, for the user name and password. A preview and a
// connection test without the password say why they failed in words; a custom query the program's
// check refuses shows its line with a caret under the query.
async function passwordForThisRun(client, answers, tmp) {
  const stroke = '/tabulo/dataset/dataset_e2e_stroke';
  await client.executeScript(`window.location.hash = '${stroke}'`, []);
  await d.waitForText(client, 'Data Sources for "Stroke audit"', 15000);
  const said = (root) => client.executeScript(`return Array.from(document.querySelectorAll('${root} ${testId('run-password')}')).map((e) => e.innerText).join(' / ')`, []);
  const onCard = await said(testId('source-card'));
  const field = await client.executeScript(`return !!document.querySelector('${testId('source-card')} ${testId('run-password-field')}')`, []);
  check('a source card says that its connection has no password for this run, and offers the field',
    /No password for this run/.test(onCard) && /Ward server/.test(onCard) && field, onCard || 'nothing said');
  await auditAll(client, 'data set page with a source lacking its password');
  await d.click(client, testId('export-dataset'));
  await d.waitFor(client, `return !!document.querySelector('${d.EXPORT_DIALOG}')`, { what: 'export dialog' });
  const inDialog = await said(d.EXPORT_DIALOG);
  check('the export dialog says which chosen source has no password for this run, and offers the field',
    /No password for this run/.test(inDialog) && /Ward server/.test(inDialog), inDialog || 'nothing said');
  await auditAll(client, 'export dialog with a source lacking its password');
  await d.click(client, '[aria-label="Close export dialog"]');
  await d.waitFor(client, `return !document.querySelector('${d.EXPORT_DIALOG}')`, { what: 'dialog closed' });

  // A wrong password on the card, by keyboard: refused in place, in words, and asked again.
  const card = testId('source-card');
  const wrong = await usePassword(client, card, 'not-the-password');
  check('a wrong password is tried at once and refused in place, in words',
    /refused the password of the user "kv_newcomer_ward"/.test(wrong) && !RAW_FAILURE.test(wrong) && (await said(card)).length > 0, wrong || 'accepted');
  check('after a refused password the focus is back in the password field', (await focusedTestId(client)) === 'run-password-field', await focusedTestId(client));
  await shot(client, 'password-refused-on-card');
  const right = await usePassword(client, card, WARD_ROLE.first);
  check('the right password is accepted, and the card says so', right === '', right);
  check('after "Use password" by keyboard the focus is on what says it worked, not the page', (await focusedTestId(client)) === 'run-password-accepted', await focusedTestId(client));
  await auditAll(client, 'data set page with a password accepted');

  // The server's password changes while the program runs: the export fails, says so in words, and
  // the dialog asks again for the user name and password; with the new one the export runs.
  wardPassword(WARD_ROLE.second);
  const folder = path.join(tmp, 'stroke-out');
  fs.mkdirSync(folder);
  const exportStroke = async () => {
    await d.chooseExportSources(client, ['Ward server admissions']);
    fs.writeFileSync(answers, `${folder}\n`);
    await d.click(client, testId('export-start'));
    return d.waitFor(client, "const e = document.querySelector('[data-testid=\"export-result\"], [data-testid=\"export-error\"]'); return e && !document.querySelector('[data-testid=\"export-progress\"]') ? e.innerText : ''", { what: 'the export result', timeout: 120000 });
  };
  await d.click(client, testId('export-dataset'));
  await d.waitFor(client, `return !!document.querySelector('${d.EXPORT_DIALOG}')`, { what: 'export dialog' });
  const failed = await exportStroke();
  check('an export the server refuses the password of says so in words, without the raw connection text or time stamp',
    /Ward server admissions: .*Could not connect to the database "[^"]+" on 127\.0\.0\.1:\d+: the server refused the password of the user "kv_newcomer_ward"\./.test(failed) && !RAW_FAILURE.test(failed), failed);
  const asked = await d.waitFor(client, `return document.querySelector('${d.EXPORT_DIALOG} ${testId('run-password')}')?.innerText ?? ''`, { what: 'the prompt again' }).catch(() => '');
  const user = await client.executeScript(`return document.querySelector('${d.EXPORT_DIALOG} ${testId('run-password-user')}')?.value ?? null`, []);
  check('the dialog asks again, in place, for the user name and password the server refused',
    /The server refused the password/.test(asked) && user === WARD_ROLE.user, `${asked} [user field: ${user}]`);
  await auditAll(client, 'export dialog asking again for a refused password');
  const again = await usePassword(client, d.EXPORT_DIALOG, WARD_ROLE.second);
  check('the new password is accepted in the dialog', again === '', again);
  const exported = await exportStroke();
  check('with the new password the export runs', /Export completed successfully/.test(exported), exported.slice(0, 400));
  await d.click(client, '[aria-label="Close export dialog"]');
  await d.waitFor(client, `return !document.querySelector('${d.EXPORT_DIALOG}')`, { what: 'dialog closed' });

  // A new start of the page: passwords were for that page's run only.
  await client.executeScript('window.beforeReload = true; window.location.reload()', []);
  await d.waitFor(client, `return !window.beforeReload && document.readyState === 'complete'`, { what: 'the reloaded page', timeout: 60000 });
  await client.executeScript(`window.location.hash = '${stroke}/datasource/ds_e2e_linked'`, []);
  await d.waitFor(client, `return !!document.querySelector('${testId('preview-data')}')`, { what: 'the editor' });
  const inEditor = await said('');
  check('the source editor says that the connection has no password for this run', /No password for this run/.test(inEditor), inEditor || 'nothing said');
  await client.executeScript(`document.querySelector('${testId('preview-data')}').scrollIntoView({ block: 'center' })`, []);
  await d.click(client, testId('preview-data'));
  const previewFailed = await d.waitFor(client, `return document.querySelector('${testId('editor-error')}')?.innerText ?? ''`, { what: 'the failed preview', timeout: 60000 });
  check('a preview without the password says that none was entered for this run', /No password was entered for this run/.test(previewFailed), previewFailed);
  await client.executeScript("Array.from(document.querySelectorAll('button')).find((b) => b.innerText.trim() === 'Test Connection').scrollIntoView({ block: 'center' })", []);
  await d.clickButton(client, 'Test Connection');
  const status = await d.waitFor(client, `const e = document.querySelector('${testId('connection-status')}'); return e ? e.innerText : ''`, { what: 'the test', timeout: 60000 });
  check('a failed connection test says why in words, once, without the raw connection text',
    /^Could not connect to the database "[^"]+" on 127\.0\.0\.1:\d+ as "kv_newcomer_ward": no password was given/.test(status) && !RAW_FAILURE.test(status) && !/Connection failed/.test(status), status);
  await auditAll(client, 'source editor with a failed test for want of a password');
  await shot(client, 'password-for-this-run-editor');
  const inEditorUsed = await usePassword(client, '', WARD_ROLE.second);
  check('the password entered in the editor is accepted, and holds the focus', inEditorUsed === '' && (await focusedTestId(client)) === 'run-password-accepted', `${inEditorUsed} [${await focusedTestId(client)}]`);
  // The first test's status stays until the second has begun: only a status in its place answers.
  await client.executeScript(`document.querySelector('${testId('connection-status')}')?.setAttribute('data-e2e-before', '')`, []);
  await d.clickButton(client, 'Test Connection');
  const after = await d.waitFor(client, `const e = document.querySelector('${testId('connection-status')}');
    return e && !(e.hasAttribute('data-e2e-before') && e.innerText === ${JSON.stringify(status)}) && /Connected|Could not/.test(e.innerText) ? e.innerText : ''`, { what: 'the second test', timeout: 60000 });
  check('with the password entered, the connection works', /Connected/.test(after), after);

  // A custom query the server cannot read: its own words, with the line and a caret under the
  // place, stand right under the query.
  await client.executeScript("Array.from(document.querySelectorAll('label')).find((l) => l.innerText.trim() === 'Use custom SQL query').querySelector('input').click()", []);
  const query = `SELECT record_id, ward${d.KEYS.enter}FROM admissions WHERE ward = = 1`;
  await d.type(client, 'textarea[placeholder^="SELECT"]', query);
  await d.click(client, testId('preview-data'));
  const refusal = await d.waitFor(client, `return document.querySelector('${testId('query-failure')}')?.innerText ?? ''`, { what: 'the query\'s refusal', timeout: 60000 }).catch(() => '');
  const lines = refusal.split('\n');
  const echo = lines.findIndex((l) => l.startsWith('LINE 2: FROM admissions WHERE ward = = 1'));
  const caret = echo >= 0 ? lines[echo + 1] ?? '' : '';
  check('a query the server cannot read echoes its line with a caret under the place, as the server does',
    /line 2, column 30/.test(refusal) && echo > 0 && /^ +\^$/.test(caret) && caret.length === 'LINE 2: FROM admissions WHERE ward = '.length + 1, refusal);
  const near = await client.executeScript(`const q = document.querySelector('textarea[placeholder^="SELECT"]').getBoundingClientRect();
    const a = document.querySelector('${testId('query-failure')}')?.getBoundingClientRect();
    return a ? Math.round(a.top - q.bottom) : null`, []);
  check('the refusal stands right under the query box', near !== null && near >= 0 && near < 80, String(near));
  await auditAll(client, 'source editor with a refused custom query');
  await shot(client, 'query-refused-with-caret');
  await d.type(client, 'textarea[placeholder^="SELECT"]', '');
  await client.executeScript("Array.from(document.querySelectorAll('label')).find((l) => l.innerText.trim() === 'Use custom SQL query').querySelector('input').click()", []);
}

// A CSV source whose file was moved away: its editor's preview names the file and says what to do,
// as the export does.
async function movedFilePreview(client, tmp) {
  await client.executeScript("window.location.hash = '/tabulo/dataset/dataset_e2e_stroke/datasource/ds_e2e_moved'", []);
  await d.waitFor(client, `return !!document.querySelector('${testId('preview-data')}')`, { what: 'the CSV editor' });
  await d.click(client, testId('preview-data'));
  const said = await d.waitFor(client, `return document.querySelector('${testId('editor-error')}')?.innerText ?? ''`, { what: 'the failed preview', timeout: 30000 });
  check('the preview of a file moved away names it and says what to do, as the export does',
    said.includes(`The source file was not found: ${path.join(tmp, 'moved-away.csv')}`) && /moved, renamed or deleted/.test(said) && !/os error/.test(said), said);
  await auditAll(client, 'CSV editor whose file was moved away');
}

// A group made by keyboard: after "Create group" the focus is on the group page's selected tab,
// not lost to the page's body; the Differences tab of an empty schema names the tab that seeds it.
async function groupByKeyboard(client) {
  await client.executeScript("window.location.hash = '/tabulo/dataset/dataset_e2e_stroke'", []);
  await d.waitForText(client, 'Data Sources for "Stroke audit"', 15000);
  await client.executeScript(`document.querySelector('${testId('new-group')}').focus()`, []);
  await d.pressKeys(client, [d.KEYS.enter]);
  await d.waitFor(client, `return !!document.querySelector('${testId('group-name')}')`, { what: 'the new group dialog' });
  await d.type(client, testId('group-name'), 'Clinic lists');
  await client.executeScript(`Array.from(document.querySelectorAll('${testId('pick-member')}')).find((l) => l.innerText.includes('Moved clinic list')).querySelector('input').click()`, []);
  await client.executeScript(`document.querySelector('${testId('create-group')}').focus()`, []);
  await d.pressKeys(client, [d.KEYS.enter]);
  await d.waitFor(client, `return !!document.querySelector('${testId('tab-mapping')}')`, { what: 'the group page' });
  const landed = await d.waitFor(client, `const e = document.activeElement; return e && e !== document.body ? (e.id || e.dataset.testid || e.tagName) : ''`,
    { what: 'a focused element', timeout: 5000 }).catch(async () => `nothing (${await focusedId(client)})`);
  check('after "Create group" by keyboard, the focus is on the group page\'s selected tab', landed === 'group-tab-mapping', landed);
  await auditAll(client, 'group page just made');
  await d.click(client, testId('tab-differences'));
  const said = await d.waitFor(client, "return document.querySelector('[role=\"tabpanel\"]')?.innerText ?? ''", { what: 'the Differences tab' });
  check('the Differences tab of an empty schema sends the user to the tab by its name', /in the Mapping tab/.test(said) && !/Canonical Schema tab/.test(said), said.slice(0, 300));
  check('the group page says of a member whose file was moved away what the editor says', /The source file was not found: .*moved-away\.csv/.test(said) && !/os error/.test(said), said.slice(0, 400));
}

// The lowest contrast between the text and the fill of the button `selector` while a click on it
// changes its variant (contained and outlined in turn): every frame for 600 ms, the fill laid over
// the white page where it lets it through.
const contrastThroughClick = (client, selector) => d.inPage(client, `const el = document.querySelector(args[0]);
  const rgb = (s) => { const [r, g, b, a = 1] = s.match(/[\\d.]+/g).map(Number); return [r, g, b, a]; };
  const over = (top, under) => [0, 1, 2].map((i) => top[i] * top[3] + under[i] * (1 - top[3]));
  const lum = (c) => c.map((v) => (v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4).reduce((s, v, i) => s + v * [0.2126, 0.7152, 0.0722][i], 0);
  const ratio = () => { const cs = getComputedStyle(el); const bg = over(rgb(cs.backgroundColor), [255, 255, 255]);
    const [hi, lo] = [lum(over(rgb(cs.color), bg)), lum(bg)].sort((a, b) => b - a); return (hi + 0.05) / (lo + 0.05); };
  el.click();
  let low = ratio();
  const start = performance.now();
  const step = () => { low = Math.min(low, ratio()); if (performance.now() - start < 600) requestAnimationFrame(step); else done(low.toFixed(2)); };
  requestAnimationFrame(step);`, selector);

// "Create New" (Cancel once open) and the quick-create year buttons change from filled to outlined
// and back: their text stays readable (4.5:1) at every moment of the change, not only at its end.
async function createButtonsContrast(client) {
  await client.executeScript("window.location.hash = '/tabulo'", []);
  await d.waitFor(client, `return !!document.querySelector('${testId('create-new')}')`, { what: 'the data set list' });
  // The focus the deletions above left on a card's button shows its tooltip: no part of this view.
  await client.executeScript('document.activeElement?.blur()', []);
  await d.waitFor(client, "return !document.querySelector('[role=\"tooltip\"]')", { what: 'no tooltip shown' });
  const quick = '[data-testid^="quick-"]';
  for (const [what, selector] of [['"Create New" opening the panel', testId('create-new')], ['a quick-create year chosen', quick], ['"Cancel" closing the panel', testId('create-new')]]) {
    if (selector === quick) await d.waitFor(client, `return !!document.querySelector('${quick}')`, { what: 'the quick-create years' });
    const low = Number(await contrastThroughClick(client, selector));
    check(`${what}: the button's text stays at 4.5:1 or more while its colours change`, low >= 4.5, `lowest ${low}:1`);
    if (selector === quick) await auditAll(client, 'data set list creating a data set');
  }
}

// With no shared template folder, "Save template" and "Load template" are there all the same and
// lead to the setting: the save says "Set a shared template folder in Settings first." with a way
// to Settings, the load dialog says so and offers it too; both open the "Shared templates" tab.
async function templatesWithoutFolder(client) {
  await client.executeScript("window.location.hash = '/tabulo'", []);
  await d.waitFor(client, `return !!document.querySelector('${testId('dataset-list')}') && !!document.querySelector('#dataset-name-${DATA_SET}')`, { what: 'the data set list' });
  const buttons = await client.executeScript(`const card = document.querySelector('[aria-labelledby="dataset-name-${DATA_SET}"]');
    const named = (root, t) => Array.from(root.querySelectorAll('button')).some((b) => b.innerText.trim() === t);
    return JSON.stringify({ load: named(document, 'Load template'), save: !!card && named(card, 'Save template') });`, []);
  check('with no shared template folder, "Load template" and the card\'s "Save template" are shown', buttons === '{"load":true,"save":true}', buttons);
  if (buttons !== '{"load":true,"save":true}') return;
  const settingsOnTemplates = async (how) => {
    const shown = await d.waitFor(client, `return !!document.querySelector('${testId('settings-panel-templates')}')`, { what: 'the "Shared templates" tab', timeout: 10000 })
      .then(() => '').catch(() => client.executeScript("return document.querySelector('[role=\"dialog\"]')?.innerText ?? 'no dialog'", []));
    check(`${how} opens Settings on "Shared templates"`, shown === '', shown);
  };
  await client.executeScript(`Array.from(document.querySelectorAll('[aria-labelledby="dataset-name-${DATA_SET}"] button')).find((b) => b.innerText.trim() === 'Save template').click()`, []);
  const said = await d.waitFor(client, `return document.querySelector('${testId('main-message')}')?.innerText ?? ''`, { what: 'what the save says' });
  // The focus the deletions above left on a card's button shows its tooltip: no part of this view.
  await client.executeScript('document.activeElement?.blur()', []);
  await d.waitFor(client, "return !document.querySelector('[role=\"tooltip\"]')", { what: 'no tooltip shown' });
  const offered = await client.executeScript(`return Array.from(document.querySelectorAll('${testId('main-message')} button')).map((b) => b.innerText.trim()).join('|')`, []);
  check('"Save template" without a folder says "Set a shared template folder in Settings first." and offers Settings',
    said.includes('Set a shared template folder in Settings first.') && offered.includes('Open Settings'), `${said} [${offered}]`);
  await auditAll(client, 'data set list asking for a template folder');
  if (offered.includes('Open Settings')) {
    await client.executeScript(`Array.from(document.querySelectorAll('${testId('main-message')} button')).find((b) => b.innerText.trim() === 'Open Settings').click()`, []);
    await settingsOnTemplates('the save\'s "Open Settings"');
    await auditAll(client, 'settings opened on the shared template folder');
    await d.click(client, testId('close-settings'));
    await d.waitFor(client, `return !document.querySelector('${testId('settings-dialog')}')`, { what: 'the settings closed' });
  }
  await d.clickButton(client, 'Load template');
  await d.waitFor(client, `return !!document.querySelector('${testId('load-template-dialog')}')`, { what: 'the load dialog' });
  const dialog = await client.executeScript(`return document.querySelector('${testId('load-template-dialog')}').innerText`, []);
  const lead = await client.executeScript(`return !!document.querySelector('${testId('template-open-settings')}')`, []);
  check('"Load template" without a folder says so and offers Settings', /No shared template folder is configured/.test(dialog) && lead, dialog);
  await auditAll(client, 'load template without a folder');
  await shot(client, 'load-template-without-folder');
  if (lead) {
    await d.click(client, testId('template-open-settings'));
    await settingsOnTemplates('the load dialog\'s "Open Settings"');
    await d.click(client, testId('close-settings'));
    await d.waitFor(client, `return !document.querySelector('${testId('settings-dialog')}')`, { what: 'the settings closed' });
  } else {
    await d.pressKeys(client, [d.KEYS.escape]);
  }
}

// A template from another machine's folder bringing a SQLite connection and a PostgreSQL one,
// reviewed before its import: no user name or password is asked for the file, and the review's
// headings are in order. Imported, the PostgreSQL source's card asks for what the template left
// out, the user name as well as the password, and the right ones sign in.
async function templateReview(client, folder, lite) {
  fs.mkdirSync(folder);
  const iso = new Date().toISOString();
  const fy = new Date().getMonth() >= 3 ? new Date().getFullYear() : new Date().getFullYear() - 1;
  const source = (id, name, connectionId) => ({ id, name, type: 'database', isActive: true, configuration: { connectionId, tableName: 'admissions', useCustomQuery: false } });
  fs.writeFileSync(path.join(folder, 'ward-file.kwx-template.json'), JSON.stringify({
    formatVersion: 1, name: 'Ward file', description: '', exportedAt: iso, appVersion: '0',
    payload: {
      dataSets: [{ id: 'dataset_e2e_template', name: 'Ward file', description: '', periodStart: new Date(fy, 3, 1).toISOString(), periodEnd: new Date(fy + 1, 2, 31).toISOString(),
        dataSources: [source('ds_e2e_template', 'Ward file admissions', 'conn_e2e_file'), source('ds_e2e_theatre', 'Theatre admissions', 'conn_e2e_theatre')] }],
      sqlConnections: [
        { id: 'conn_e2e_file', name: 'Ward file', dbType: 'sqlite', host: '', port: 0, database: lite, useConnectionString: false, connectionTimeout: 30, auth_method: 'sql', connection_method: 'tcp' },
        { id: 'conn_e2e_theatre', name: 'Theatre server', dbType: 'postgresql', host: PG.host, port: Number(PG.port), database: PG.database, useConnectionString: false, connectionTimeout: 30, auth_method: 'sql', connection_method: 'tcp' }],
    },
  }));
  await client.executeScript("window.location.hash = '/tabulo'", []);
  await d.waitFor(client, `return !!document.querySelector('${testId('dataset-list')}')`, { what: 'the data set list' });
  // The folder as Settings keeps it; the page reads it again when the window gains the focus.
  await client.executeScript("localStorage.setItem('sharedTemplateFolder', arguments[0]); window.dispatchEvent(new Event('focus'))", [folder]);
  await d.clickButton(client, 'Load template');
  await d.waitFor(client, `return !!document.querySelector('${testId('template-entry')}')`, { what: 'the template listed' });
  await d.click(client, testId('template-entry'));
  await d.waitFor(client, `return !!document.querySelector('${testId('template-review')}')`, { what: 'the review' });
  const review = await client.executeScript(`return document.querySelector('${testId('template-review')}').innerText`, []);
  const asks = /Needs credentials after import[\s\S]*/.exec(review)?.[0] ?? '';
  check('the review asks for a user name and password for the server, not for the SQLite file',
    /Theatre server/.test(asks) && !/Ward file/.test(asks), review);
  await auditAll(client, 'template review');
  await d.clickButton(client, 'Import');
  await d.waitFor(client, `return !document.querySelector('${testId('load-template-dialog')}')`, { what: 'the template imported' });

  await client.executeScript("window.location.hash = '/tabulo/dataset/dataset_e2e_template'", []);
  await d.waitForText(client, 'Data Sources for "Ward file"', 15000);
  // The card that asks, marked so that it is still found once it no longer asks.
  const card = '[data-e2e="asking"]';
  const asked = await d.waitFor(client, `const c = document.querySelector('${testId('run-password')}')?.closest('${testId('source-card')}');
    if (c) c.setAttribute('data-e2e', 'asking'); return c ? c.innerText : ''`, { what: 'the card asking' }).catch(() => '');
  const fields = await client.executeScript(`return Array.from(document.querySelectorAll('${card} input')).map((i) => i.dataset.testid).join(',')`, []);
  check('the imported connection without a user name asks for the user name and the password',
    /Theatre server/.test(asked) && /no user name/.test(asked) && fields === 'run-password-user,run-password-field', `${asked} [${fields}]`);
  await auditAll(client, 'imported template asking for a user name and password');
  const used = await usePassword(client, card, PG.password, PG.user);
  check('with the user name and password entered, the imported connection signs in', used === '', used);
  const kept = await client.executeScript("return JSON.parse(localStorage.getItem('sqlConnections')).find((c) => c.id === 'conn_e2e_theatre')", []);
  check('the user name is kept with the connection, the password is not stored', kept?.username === PG.user && !kept?.password, JSON.stringify(kept));
  await client.executeScript("window.location.hash = '/tabulo'", []);
  await d.waitFor(client, `return !!document.querySelector('${testId('dataset-list')}')`, { what: 'the data set list' });
}

// Runs one part of the walk; a part that throws fails by itself, and the walk goes on with the
// next part from the page it loads.
async function part(client, name, body) {
  try {
    await body();
  } catch (e) {
    check(`${name} runs to its end`, false, e && e.stack ? e.stack.split('\n').slice(0, 3).join(' / ') : e);
    await shot(client, `failure-${name.replace(/[^a-z0-9]+/gi, '-')}`).catch(() => {});
    await d.pressKeys(client, [d.KEYS.escape]).catch(() => {});
  }
}

async function main() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tabulo-e2e-newcomer-'));
  execFileSync('python3', [SAMPLE, tmp, '--rows', String(ADMISSIONS_ROWS)], { stdio: 'ignore' });
  writeNotes(path.join(tmp, 'notes.csv'));
  writeWide(path.join(tmp, 'wide.csv'));
  const lite = admissionsInEveryEngine(tmp);
  wardPassword(WARD_ROLE.first);
  const pool = await startUserPool({ users: [USER] });
  const backend = await d.startBackendStandIn(binary, path.join(tmp, 'backend'), ['--hold-part', '1']);
  const sqlLog = path.join(tmp, 'tds.log');
  const sql = await startSqlServer(sqlLog);
  const answers = path.join(tmp, 'dialog-answers');
  fs.writeFileSync(answers, '');
  const args = [`--test-web-config=${d.writeServiceConfigs(pool, backend, tmp)}`, `--test-dialog-answers=${answers}`];
  const cleanup = async () => {
    pool.release();
    await pool.close();
    backend.stop();
    sql.stop();
    fs.rmSync(tmp, { recursive: true, force: true });
  };
  await d.withProgram({ port, binary, args, outDir, name: 'newcomer' }, async (client) => {
    await client.setWindowRect(null, null, 1366, 768).catch(() => {});
    await d.signInAs(client, USER);
    await client.executeScript('localStorage.setItem("sqlConnections", arguments[0])', [JSON.stringify([linkedConnection()])]);
    await d.storeDataSetsAndOpenList(client, dataSets(tmp, lite), 'Ward returns');
    await part(client, 'deleting from the cards', async () => {
      await deleteFromCard(client, 'dataset_e2e_theatre', 'keyboard');
      await deleteFromCard(client, 'dataset_e2e_clinic', 'mouse');
    });
    await part(client, 'the create panel\'s buttons', () => createButtonsContrast(client));
    await part(client, 'templates without a folder', () => templatesWithoutFolder(client));
    await part(client, 'a template\'s review', () => templateReview(client, path.join(tmp, 'templates'), lite));
    await part(client, 'the report', () => reportBusy(client, answers, path.join(tmp, 'Ward returns.pdf')));
    await part(client, 'the data set page', async () => {
      await client.executeScript(`window.location.hash = '/tabulo/dataset/${DATA_SET}'`, []);
      await d.waitForText(client, 'Data Sources for "Ward returns"', 15000);
      await auditAll(client, 'data set page with its sources');
    });
    await part(client, '"Edit Details"', () => editDetailsFocus(client));
    await part(client, 'a password for this run', () => passwordForThisRun(client, answers, tmp));
    await part(client, 'a moved file\'s preview', () => movedFilePreview(client, tmp));
    await part(client, 'a group made by keyboard', () => groupByKeyboard(client));
    await part(client, 'saving without a pattern', () => saveWithoutPattern(client));
    await part(client, 'the engines\' types', () => previewTypes(client, lite));
    await part(client, 'the export, its upload and its decryption', async () => {
      const archive = await exportBoth(client, answers, path.join(tmp, 'out'));
      check('the export leaves its archive', !!archive, 'no archive');
      if (!archive) return;
      await pausedUpload(client, backend);
      await decryptResult(client, answers, archive, tmp);
    });
    await part(client, 'the decrypt page loading', () => decryptSpinner(client, pool));
    await part(client, 'the lists of a very wide file', () => wideLists(client, answers, tmp));
    await part(client, 'the CSV import', () => importBlankHeader(client, answers, path.join(tmp, 'import'), sql, sqlLog));
    await part(client, 'the CSV import of counts with a blank', () => importBlankCount(client, answers, path.join(tmp, 'import-counts'), sql, sqlLog));
  }, cleanup);
}

d.runMain(main);
