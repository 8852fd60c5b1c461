// The export dialog's edges in the real window: it stays open on a click beside it and while its
// work runs, and Escape closes it when idle; a database source is described by its connection and
// table; a chosen source that pseudonymises nothing is not summarised as pseudonymised; an export
// that wrote no rows ends in a warning; Enter in the password field starts the
// export and the focus stays visible; a folder on a full file system gets the exported files but
// no archive, and the result says so with the cause and where the files are; a disk that fills up
// during the export, a folder that refuses writing and a source file deleted before the export
// each say what happened, to which file or folder, and what to do; Pause during an
// upload shows that the part in flight is finishing, and no part starts after it; an upload that
// fails part-way says so in words, and Retry Upload completes that same upload, leaving nothing to
// resume. Photographs
// the dialog at 1600x900, 1280x800 and 1024x768.
//   node exportdialog.e2e.cjs <driver port> <program> <output folder>
// The backend stand-in is `backend_stand_in` beside the program. The full file system is a small
// tmpfs mounted for the test (skipped, with a note, where mounting is not allowed).
const { execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const d = require('./driver.cjs');
const { startUserPool } = require('../support/user_pool/server.cjs');

const [port, binary, outDir] = process.argv.slice(2);
const { check } = d;
const capture = (client, name) => d.capture(client, outDir, name);
const USER = { username: 'exporter', password: 'Exporter-pass1', groups: ['Acme-Users'] };
const dialog = '[data-testid="export-dialog"]';
const dialogOpen = (client) => client.executeScript(`return !!document.querySelector('${dialog}')`, []);

// Rows of random text: about 15 MB, enough for an archive of two 10 MiB parts (random text barely
// compresses).
function writePayload(file) {
  const rows = ['Ward,Payload'];
  for (let i = 0; i < 60000; i++) rows.push(`${['ICU', 'HDU', 'Ward 9'][i % 3]},${crypto.randomBytes(180).toString('base64')}`);
  fs.writeFileSync(file, rows.join('\n') + '\n');
  return rows.length - 1;
}

const stored = async (client, key) => JSON.parse((await client.executeScript(`return localStorage.getItem(${JSON.stringify(key)})`, [])) || 'null');

async function seed(client, files) {
  const now = new Date();
  const iso = now.toISOString();
  const fy = now.getMonth() >= 3 ? now.getFullYear() : now.getFullYear() - 1;
  const col = (name) => ({ name, originalType: 'string', targetType: 'string', shouldImport: true, shouldPseudonymize: false, shouldAnonymize: false });
  const csv = (id, name, file, columns) => ({
    id, name, type: 'csv', isActive: true, createdAt: iso, updatedAt: iso,
    configuration: { filePath: file, delimiter: ',', hasHeader: true, dateLocale: 'uk', importConfiguration: { columns: columns.map(col), totalColumns: columns.length, importedColumns: columns.length, pseudonymizedColumns: 0, anonymizedColumns: 0 } },
  });
  const ds = {
    id: 'dataset_e2e_dialog', name: 'Theatre returns', description: '', periodStart: new Date(fy, 3, 1).toISOString(), periodEnd: new Date(fy + 1, 2, 31, 23, 59, 59).toISOString(),
    financialYear: fy, spansMultipleYears: false, clientId: 'Acme', createdAt: iso, updatedAt: iso,
    dataSources: [
      csv('ds_e2e_empty', 'Cancelled lists', files.empty, ['Ward', 'Payload']),
      csv('ds_e2e_payload', 'Theatre payload', files.payload, ['Ward', 'Payload']),
      csv('ds_e2e_gone', 'Vanishing list', files.gone, ['Ward', 'Payload']),
      { id: 'ds_e2e_db', name: 'Theatre sessions', type: 'database', isActive: true, createdAt: iso, updatedAt: iso,
        configuration: { connectionId: 'conn_e2e_theatre', schema: 'reporting', tableName: 'theatre_sessions', useCustomQuery: false } },
    ],
  };
  const conn = { id: 'conn_e2e_theatre', name: 'Theatre warehouse', dbType: 'postgresql', host: 'db.trust.example', port: 5432, database: 'theatres', username: 'reader', password: '',
    useConnectionString: false, connectionTimeout: 30, auth_method: 'sql', connection_method: 'tcp', createdAt: iso, updatedAt: iso };
  await client.executeScript('localStorage.setItem("dataSets", arguments[0]); localStorage.setItem("sqlConnections", arguments[1]); localStorage.removeItem("pendingS3Uploads"); window.beforeReload = true; window.location.reload();',
    [JSON.stringify([ds]), JSON.stringify([conn])]);
  await d.waitFor(client, "return !window.beforeReload && document.readyState === 'complete' && (document.body.innerText.includes('Theatre returns') || document.body.innerText.includes('Welcome'))", { what: 'the reloaded page', timeout: 20000 });
  const toList = `if (document.body.innerText.includes('Theatre returns')) return true;
    const extract = document.querySelector('[data-testid="home-entry-/tabulo"]');
    if (extract) extract.click();
    return false;`;
  await d.waitFor(client, toList, { what: 'the data set list', timeout: 20000 });
}

const openDialog = d.openExportDialog;
const choose = d.chooseExportSources;

// A click on the dimmed page beside the dialog.
async function clickBeside(client) {
  const r = JSON.parse(await client.executeScript(`return JSON.stringify(document.querySelector('${dialog} .MuiDialog-paper').getBoundingClientRect())`, []));
  await d.clickAt(client, Math.max(5, r.left / 2), Math.max(5, r.top + 40));
  await d.settled(client);
}

const resultText = (client) =>
  d.waitFor(client, "const e = document.querySelector('[data-testid=\"export-result\"], [data-testid=\"export-error\"]'); return e && !document.querySelector('[data-testid=\"export-progress\"]') ? e.innerText : ''", { what: 'the export result', timeout: 120000 });

async function closingAndSources(client) {
  await openDialog(client);
  const text = await client.executeScript(`return document.querySelector('${dialog}').innerText`, []);
  check('a database source is described by its connection and table, not as mock data',
    /Theatre warehouse/.test(text) && /reporting\.theatre_sessions/.test(text) && !/mock data/i.test(text), text.slice(0, 1200));
  await capture(client, 'export-dialog-sources');
  await d.captureSmall(client, outDir, 'export-dialog-sources');
  await clickBeside(client);
  if (!check('a click beside the dialog leaves it open', await dialogOpen(client), 'the dialog closed')) await openDialog(client);
  await d.click(client, `${dialog} [data-testid="export-password"]`);
  await d.press(client, d.KEYS.escape);
  await d.waitFor(client, `return !document.querySelector('${dialog}')`, { what: 'the dialog closed by Escape' }).then(
    () => check('Escape closes the idle dialog', true),
    () => check('Escape closes the idle dialog', false, 'still open'),
  );
}

async function emptyExportByKeyboard(client, answers, folder) {
  await openDialog(client);
  await choose(client, ['Cancelled lists']);
  const label = await client.executeScript("return document.querySelector('[data-testid=\"export-start\"]').innerText.trim()", []);
  check('one chosen source is counted in the singular', label === 'Start Streaming Export (1 source)', label);
  const summary = await client.executeScript(`return document.querySelector('${dialog}').innerText.match(/Pseudonymization:\\s*(.*)\\n[^]*?Encryption:\\s*(.*)/)?.slice(1).join(' / ') ?? ''`, []);
  check('a chosen source that pseudonymises nothing is not summarised as pseudonymised', /^None/.test(summary) && /Not Required/.test(summary), summary);
  fs.writeFileSync(answers, `${folder}\n`);
  await d.type(client, '[data-testid="export-password"]', 'Seven theatre keys');
  await d.press(client, d.KEYS.enter);
  const started = await d.waitFor(client, "return !!document.querySelector('[data-testid=\"export-progress\"], [data-testid=\"export-result\"], [data-testid=\"export-error\"]')", { what: 'the export to start', timeout: 5000 }).catch(() => false);
  if (!check('Enter in the password field starts the export', !!started, 'nothing started')) await d.click(client, '[data-testid="export-start"]');
  const text = await resultText(client);
  const severity = await client.executeScript("const e = document.querySelector('[data-testid=\"export-result\"]'); return e ? e.className : ''", []);
  check('an export that wrote no rows ends in a warning that says so',
    !text.includes('✅ Export completed successfully!') && /no rows/i.test(text) && /Warning/.test(severity), text.slice(0, 800) + ' ' + severity);
  await d.settled(client);
  const focus = JSON.parse(await client.executeScript(d.focusProbe(), []));
  const inDialog = await client.executeScript(`return !!document.activeElement.closest('${dialog} .MuiDialog-paper') && document.activeElement !== document.querySelector('${dialog} .MuiDialog-paper')`, []);
  check('after the export the focus is on an element of the dialog, with a visible ring', focus.ring && inDialog, JSON.stringify(focus));
  const folderPicker = d.dialogsAsked(answers).filter((a) => a.kind === 'folder').pop();
  check('the folder picker is titled with the program and "Select Folder"', folderPicker?.title === 'Kestrow Vantel Tabulo - Select Folder', JSON.stringify(folderPicker));
  await client.executeScript("document.querySelector('[data-testid=\"export-result\"]').scrollIntoView()", []);
  await capture(client, 'export-dialog-no-rows');
  await d.click(client, '[aria-label="Close export dialog"]');
  await d.waitFor(client, `return !document.querySelector('${dialog}')`, { what: 'dialog closed' });
}

// A tmpfs of `mb` MiB at `dir` (read-only with `readOnly`), or null where mounting is not allowed.
function smallFileSystem(dir, mb, readOnly = false) {
  fs.mkdirSync(dir, { recursive: true });
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', `size=${mb}m${readOnly ? ',ro' : ''}`, 'tmpfs', dir], { stdio: 'pipe' });
    // The program lets go of the folder's files a moment after the dialog closes: unmounting is
    // tried until it succeeds, and its last failure reported.
    return () => {
      let failure = null;
      return d.until(() => {
        try {
          execFileSync('umount', [dir], { stdio: 'pipe' });
          return true;
        } catch (e) {
          failure = e;
          return false;
        }
      }, { timeout: 10000 }).then((done) => {
        if (!done) throw failure;
      });
    };
  } catch (e) {
    console.log(`     (skipped the full-disk export: cannot mount a tmpfs here: ${String(e.stderr || e.message).trim()})`);
    return null;
  }
}

async function fullDisk(client, answers, tmp, payload, rows) {
  const folder = path.join(tmp, 'small-disk');
  const size = Math.ceil((fs.statSync(payload).size * 1.45) / (1 << 20));
  const unmount = smallFileSystem(folder, size);
  if (!unmount) return;
  try {
    await openDialog(client);
    await choose(client, ['Theatre payload']);
    fs.writeFileSync(answers, `${folder}\n`);
    await d.click(client, '[data-testid="format-csv"] input');
    await d.click(client, '[data-testid="export-start"]');
    const text = await resultText(client);
    const left = fs.readdirSync(folder);
    const exported = left.find((f) => f.endsWith('.csv'));
    check('the full disk keeps the exported file and leaves no archive or partial file',
      !!exported && left.every((f) => !f.endsWith('.tgz') && !f.includes('partial')), left.join(', '));
    if (exported) {
      const lines = fs.readFileSync(path.join(folder, exported), 'utf8').trimEnd().split('\n');
      const source = fs.readFileSync(payload, 'utf8').trimEnd().split('\n');
      check('the exported file holds every row of the source', lines.length === source.length && lines[1] === source[1] && lines[rows] === source[rows], `${lines.length} lines`);
    }
    check('the result says the files were exported but the archive could not be made, with the cause and the folder',
      !text.includes('✅ Export completed successfully!') && /archive could not be made/i.test(text) && /No space left on device/.test(text) && text.includes(folder) && text.includes(exported ?? '.csv'),
      text.slice(0, 1200));
    const note = await client.executeScript("const e = document.querySelector('[data-testid=\"upload-unavailable\"]'); return e ? e.innerText : ''", []);
    check('the missing upload section is explained', /no archive/i.test(note) && !(await client.executeScript("return !!document.querySelector('[data-testid=\"upload-archive\"]')", [])), note);
    await client.executeScript("document.querySelector('[data-testid=\"export-result\"]').scrollIntoView()", []);
    await capture(client, 'export-dialog-disk-full');
    await d.click(client, '[aria-label="Close export dialog"]');
    await d.waitFor(client, `return !document.querySelector('${dialog}')`, { what: 'dialog closed' });
  } finally {
    await unmount().catch((e) => console.log(`     (could not unmount ${folder}: ${e.message})`));
  }
}

// Exports `source` into `folder` as CSV; answers the result text.
async function exportInto(client, answers, folder, source) {
  await openDialog(client);
  await choose(client, [source]);
  fs.writeFileSync(answers, `${folder}\n`);
  await d.click(client, '[data-testid="format-csv"] input');
  await d.click(client, '[data-testid="export-start"]');
  return resultText(client);
}

async function closeDialog(client) {
  await d.click(client, '[aria-label="Close export dialog"]');
  await d.waitFor(client, `return !document.querySelector('${dialog}')`, { what: 'dialog closed' });
}

// An export that cannot write its file says what happened, to which file and folder, and what to
// do: a disk that fills up during the export, a folder that refuses writing, a source file deleted
// before the export.
async function failedWrites(client, answers, tmp, payload, gone) {
  const cases = [
    { name: 'a full disk', folder: path.join(tmp, 'tiny-disk'), mb: Math.max(1, Math.floor(fs.statSync(payload).size / 2 / (1 << 20))),
      source: 'Theatre payload', says: [/^❌ Theatre payload: The disk is full: Theatre_payload\.csv could not be written in /m, /No space left on device/, /Free some space/] },
    { name: 'a folder that refuses writing', folder: path.join(tmp, 'read-only'), mb: 1, readOnly: true,
      source: 'Theatre payload', says: [/^❌ Theatre payload: The output folder does not allow writing: Theatre_payload\.csv could not be created in /m, /Read-only file system/, /Choose a folder you can write to/] },
  ];
  for (const c of cases) {
    const unmount = smallFileSystem(c.folder, c.mb, c.readOnly);
    if (!unmount) continue;
    try {
      const text = await exportInto(client, answers, c.folder, c.source);
      check(`${c.name}: the export says what happened, to which file and folder, and what to do`,
        c.says.every((r) => r.test(text)) && text.includes(c.folder) && !/rows dropped|os error 1\)/.test(text), text.slice(0, 1200));
      check(`${c.name}: nothing is left in the folder`, fs.readdirSync(c.folder).length === 0, fs.readdirSync(c.folder).join(', '));
      await client.executeScript("document.querySelector('[data-testid=\"export-error\"], [data-testid=\"export-result\"]').scrollIntoView()", []);
      await d.screenshot(client, outDir, `export-dialog-${c.readOnly ? 'read-only' : 'disk-filled'}`);
      await closeDialog(client);
    } finally {
      await unmount().catch((e) => console.log(`     (could not unmount ${c.folder}: ${e.message})`));
    }
  }
  const folder = path.join(tmp, 'gone-out');
  fs.mkdirSync(folder);
  fs.rmSync(gone, { force: true });
  const text = await exportInto(client, answers, folder, 'Vanishing list');
  check('a source file deleted before the export is named, with what to do',
    text.includes(`❌ Vanishing list: The source file was not found: ${gone}.`) && /choose the file again/.test(text), text.slice(0, 1200));
  await closeDialog(client);
}

// Bytes the stand-in received for an upload (its parts are staged one after the other).
function bytesStored(backendDir, id) {
  const dir = path.join(backendDir, 'uploads', id);
  if (!fs.existsSync(dir)) return 0;
  return fs.readdirSync(dir).filter((f) => f === 'staging' || f.startsWith('part-')).reduce((n, f) => n + fs.statSync(path.join(dir, f)).size, 0);
}

async function pauseUpload(client, answers, tmp, backend) {
  const folder = path.join(tmp, 'out');
  fs.mkdirSync(folder, { recursive: true });
  await openDialog(client);
  await choose(client, ['Theatre payload']);
  fs.writeFileSync(answers, `${folder}\n`);
  await d.click(client, '[data-testid="export-start"]');
  await resultText(client);
  await d.click(client, '[data-testid="upload-archive"]');
  await d.waitFor(client, "return !!document.querySelector('[data-testid=\"upload-pause\"]')", { what: 'the upload progress', timeout: 30000 });
  // Pause is offered from the upload's first progress, sent before its first part: pressed only
  // once the part is on its way (held at the stand-in), it lets that part finish.
  if (!(await d.until(() => backend.held(1), { timeout: 60000 }))) throw new Error('timed out waiting for the first part held at the backend stand-in');
  // The stand-in holds part 1: the upload is working, so the dialog must stay.
  await clickBeside(client);
  await d.press(client, d.KEYS.escape);
  await d.settled(client);
  if (!check('while the upload runs neither a click beside the dialog nor Escape closes it', await dialogOpen(client), 'the dialog closed')) {
    backend.release();
    return;
  }
  await d.click(client, '[data-testid="upload-pause"]');
  const pausing = await d.waitFor(client, "const e = document.querySelector('[data-testid=\"upload-progress\"]'); return e && /Pausing/.test(e.innerText) ? e.innerText : ''", { what: 'the pausing note', timeout: 5000 }).catch(() => '');
  check('after Pause the page shows that it is pausing until the part in flight ends', /Pausing/.test(pausing) && /part/i.test(pausing), pausing);
  await client.executeScript("document.querySelector('[data-testid=\"upload-progress\"]').scrollIntoView()", []);
  await d.screenshot(client, outDir, 'export-dialog-pausing');
  backend.release();
  await d.waitForText(client, 'Upload Paused', 30000);
  await d.waitFor(client, "return (JSON.parse(localStorage.getItem('pendingS3Uploads') || '[]')).length > 0", { what: 'the saved state', timeout: 30000 });
  const pending = await stored(client, 'pendingS3Uploads');
  const id = pending[0].upload_id;
  await d.until(() => bytesStored(backend.dir, id) >= 10 * 1024 * 1024);
  const bytes = bytesStored(backend.dir, id);
  check('no part starts after Pause: only the part in flight reached the stand-in', pending[0].total_parts >= 2 && bytes === 10 * 1024 * 1024, `${bytes} bytes of ${pending[0].total_parts} parts`);
  await d.click(client, '[data-testid="upload-resume"]');
  await d.waitFor(client, "return !!document.querySelector('[data-testid=\"upload-completed\"]')", { what: 'the completed upload', timeout: 60000 });
  await d.click(client, '[aria-label="Close export dialog"]');
  await d.waitFor(client, `return !document.querySelector('${dialog}')`, { what: 'dialog closed' });
}

// An upload whose part 2 fails every attempt ends in words with what to do and the program's text
// under Details; "Retry Upload" takes up the same upload (the stand-in completes that one, and no
// second upload of the archive starts), and nothing is left to resume, neither in the dialog nor
// on the Cloud Uploads page.
async function retriedUpload(client, answers, tmp, backend) {
  const folder = path.join(tmp, 'retry-out');
  fs.mkdirSync(folder, { recursive: true });
  backend.failPart(2);
  await d.until(() => !backend.failPending());
  await openDialog(client);
  await choose(client, ['Theatre payload']);
  fs.writeFileSync(answers, `${folder}\n`);
  await d.click(client, '[data-testid="export-start"]');
  await resultText(client);
  const before = fs.readdirSync(path.join(backend.dir, 'uploads')).length;
  await d.click(client, '[data-testid="upload-archive"]');
  const failed = await d.waitFor(client, "const e = document.querySelector('[data-testid=\"upload-failed\"]'); return e ? e.innerText : ''", { what: 'the failed upload', timeout: 90000 });
  check('a failed upload says what happened in words and what to do, the transport text kept under Details',
    failed.includes('The upload service refused part of the upload.') && failed.includes('Try the upload again') && failed.includes('Details') && !/^PUT failed/m.test(failed), failed);
  await client.executeScript("document.querySelector('[data-testid=\"upload-failed\"]').scrollIntoView()", []);
  await capture(client, 'export-dialog-upload-failed');
  const pending = (await stored(client, 'pendingS3Uploads')) || [];
  const failedId = pending.length ? pending[pending.length - 1].upload_id : '';
  await client.executeScript(`for (const b of document.querySelectorAll('[data-testid="upload-failed"] button')) if (b.innerText.trim() === 'Retry Upload') { b.click(); break; }`, []);
  await d.waitFor(client, "return !!document.querySelector('[data-testid=\"upload-completed\"]')", { what: 'the retried upload completed', timeout: 90000 });
  await capture(client, 'export-dialog-upload-retried');
  const uploads = fs.readdirSync(path.join(backend.dir, 'uploads')).length - before;
  check('Retry Upload completes the failed upload itself: one upload of the archive reached the stand-in',
    !!failedId && fs.existsSync(backend.object(failedId)) && uploads === 1, `failed upload ${failedId}, ${uploads} uploads started`);
  check('nothing of the retried upload is left to resume', ((await stored(client, 'pendingS3Uploads')) || []).length === 0,
    JSON.stringify(await stored(client, 'pendingS3Uploads')));
  await d.click(client, '[aria-label="Close export dialog"]');
  await d.waitFor(client, `return !document.querySelector('${dialog}')`, { what: 'dialog closed' });
  await client.executeScript('window.location.hash = "#/tabulo/uploads"', []);
  await d.waitForText(client, 'Cloud Uploads', 15000);
  await d.settled(client);
  const page = await d.textOf(client);
  check('Cloud Uploads lists no pending upload of the retried archive', !page.includes('Pending Uploads'), page.replace(/\s+/g, ' ').slice(0, 400));
  await capture(client, 'uploads-after-retry');
  await client.executeScript('window.location.hash = "#/tabulo"', []);
}

async function main() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tabulo-e2e-dialog-'));
  const pool = await startUserPool({ users: [USER] });
  const backend = await d.startBackendStandIn(binary, path.join(tmp, 'backend'), ['--hold-part', '1']);
  const files = { empty: path.join(tmp, 'cancelled.csv'), payload: path.join(tmp, 'payload.csv'), gone: path.join(tmp, 'vanishing.csv') };
  fs.writeFileSync(files.empty, 'Ward,Payload\n');
  fs.writeFileSync(files.gone, 'Ward,Payload\nICU,1\n');
  const rows = writePayload(files.payload);
  const answers = path.join(tmp, 'dialog-answers');
  fs.writeFileSync(answers, '');
  const client = await d.startProgram(port, binary, [`--test-web-config=${d.writeServiceConfigs(pool, backend, tmp)}`, `--test-dialog-answers=${answers}`]);
  try {
    await d.scriptTimeout(client, 15000);
    await client.setWindowRect(null, null, 1600, 900).catch(() => {});
    await d.signInAs(client, USER);
    await seed(client, files);
    await closingAndSources(client);
    const out = path.join(tmp, 'empty-out');
    fs.mkdirSync(out);
    await emptyExportByKeyboard(client, answers, out);
    await fullDisk(client, answers, tmp, files.payload, rows);
    await failedWrites(client, answers, tmp, files.payload, files.gone);
    await pauseUpload(client, answers, tmp, backend);
    await retriedUpload(client, answers, tmp, backend);
  } catch (e) {
    await d.screenshot(client, outDir, 'failure-exportdialog').catch(() => {});
    console.log('--- page at failure: ' + (await d.textOf(client).catch(() => '?')).replace(/\s+/g, ' ').slice(0, 1200));
    throw e;
  } finally {
    await client.deleteSession().catch(() => {});
    await pool.close();
    backend.stop();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

d.runMain(main);
