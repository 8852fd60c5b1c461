// The main road in the real window: signs in against the user-pool stand-in, exports a data set
// whose CSV source has an NHS-number column to pseudonymise, with a password, through the export
// dialog (the data key comes from the backend stand-in's key service), uploads the archive, pauses
// the upload while its first part is held by the stand-in and resumes it, checks that the stand-in
// assembled exactly the archive's bytes and that the history lists it, that tampered saved states
// are refused with why (one on load, one by the resume) and offer the archive anew, then decrypts the exported
// file on the decrypt page and compares it with the source. Photographs every stage.
//   node export.e2e.cjs <driver port> <program> <output folder>
// The backend stand-in is `backend_stand_in` beside the program.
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
const USER = { username: 'analyst', password: 'Analyst-pass1', groups: ['Acme-Users'] };
const PASSWORD = 'Lock it: 7 ward keys';

// Valid NHS numbers (mod-11 check digit) and a payload of random text, enough rows for an archive
// of two 10 MiB parts.
function nhsNumber(i) {
  for (let base = 400000000 + i * 7; ; base++) {
    const digits = String(base).padStart(9, '0').split('').map(Number);
    const check = 11 - (digits.reduce((s, x, k) => s + x * (10 - k), 0) % 11);
    if (check === 10) continue;
    return digits.join('') + String(check === 11 ? 0 : check);
  }
}

function writeSource(file) {
  const rows = ['NHS Number,Ward,Payload'];
  for (let i = 0; i < 60000; i++) rows.push(`${nhsNumber(i)},${['ICU', 'HDU', 'Ward 9'][i % 3]},${crypto.randomBytes(180).toString('base64')}`);
  fs.writeFileSync(file, rows.join('\n') + '\n');
  return rows.slice(1).map((r) => r.split(','));
}

const { parseCsv } = d;

const stored = async (client, key) => JSON.parse((await client.executeScript(`return localStorage.getItem(${JSON.stringify(key)})`, [])) || 'null');


async function seedDataSet(client, source) {
  const now = new Date();
  const fy = now.getMonth() >= 3 ? now.getFullYear() : now.getFullYear() - 1;
  const col = (name, o = {}) => ({ name, originalType: 'string', targetType: 'string', shouldImport: true, shouldPseudonymize: false, shouldAnonymize: false, ...o });
  const columns = [col('NHS Number', { shouldPseudonymize: true, anonPattern: 'nhs_number' }), col('Ward'), col('Payload')];
  const iso = now.toISOString();
  const ds = {
    id: 'dataset_e2e_export', name: 'Critical care FY', description: '', periodStart: new Date(fy, 3, 1).toISOString(), periodEnd: new Date(fy + 1, 2, 31, 23, 59, 59).toISOString(),
    financialYear: fy, spansMultipleYears: false, clientId: 'Acme', createdAt: iso, updatedAt: iso,
    dataSources: [{ id: 'ds_e2e_icu', name: 'ICU admissions', type: 'csv', isActive: true, createdAt: iso, updatedAt: iso,
      configuration: { filePath: source, delimiter: ',', hasHeader: true, dateLocale: 'uk', importConfiguration: { columns, totalColumns: 3, importedColumns: 3, pseudonymizedColumns: 1, anonymizedColumns: 0 } } }],
  };
  await client.executeScript('localStorage.setItem("dataSets", arguments[0]); window.beforeReload = true; window.location.reload();', [JSON.stringify([ds])]);
  // The reloaded page may land on home while the sign-in is restored; go to the list from there.
  await d.waitFor(client, "return !window.beforeReload && document.readyState === 'complete' && (document.body.innerText.includes('Critical care FY') || document.body.innerText.includes('Welcome'))", { what: 'the reloaded page', timeout: 20000 });
  const toList = `if (document.body.innerText.includes('Critical care FY')) return true;
    const extract = document.querySelector('[data-testid="home-entry-/tabulo"]');
    if (extract) extract.click();
    return false;`;
  await d.waitFor(client, toList, { what: 'the data set list', timeout: 20000 });
}

async function exportAndUpload(client, tmp, backend, answers) {
  const outFolder = path.join(tmp, 'exports');
  fs.mkdirSync(outFolder);
  fs.writeFileSync(answers, `${outFolder}\n`);
  await d.clickButton(client, 'Export');
  await d.waitFor(client, "return !!document.querySelector('[data-testid=\"export-dialog\"]')", { what: 'export dialog' });
  await d.click(client, '[data-testid="format-csv"] input');
  await d.type(client, '[data-testid="export-password"]', '   ');
  const blocked = await client.executeScript("return document.querySelector('[data-testid=\"export-start\"]').disabled", []);
  check('a password of spaces only cannot start the export', blocked === true, 'the start button is enabled');
  await d.type(client, '[data-testid="export-password"]', PASSWORD);
  await capture(client, 'export-dialog');
  await d.click(client, '[data-testid="export-start"]');
  await d.waitFor(client, "return !!document.querySelector('[data-testid=\"export-result\"], [data-testid=\"export-error\"]')", { what: 'the export result', timeout: 120000 });
  const text = await d.textOf(client);
  check('the export succeeds', text.includes('✅ Export completed successfully!') && /ICU admissions: 60,?000 rows exported/.test(text), text.slice(0, 1500));
  check('the result names the NHS numbers it checked', /NHS Number \(NHS number\): 60,000 valid, 0 invalid/.test(text), text.slice(0, 1500));
  const ds = (await stored(client, 'dataSets'))[0];
  check('the data key from the key service is stored on the data set', typeof ds.encryptedDataKey === 'string' && ds.encryptedDataKey.length > 20, JSON.stringify(ds).slice(0, 300));
  const archives = fs.readdirSync(outFolder).filter((f) => f.endsWith('.tgz'));
  check('the folder holds the archive, which took in the exported file', archives.length === 1 && /^Critical_care_FY_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.tgz$/.test(archives[0]), fs.readdirSync(outFolder).join(', '));
  // The analyst unpacks the archive to decrypt what it holds.
  const unpacked = path.join(tmp, 'unpacked');
  fs.mkdirSync(unpacked);
  execFileSync('tar', ['-xzf', path.join(outFolder, archives[0]), '-C', unpacked]);
  const entries = fs.readdirSync(unpacked, { recursive: true }).map(String);
  check('the archive holds the CSV export and its schema', entries.some((e) => e.endsWith('ICU_admissions.csv')) && entries.some((e) => e.endsWith('schema.json')), entries.join(', '));
  const exported = path.join(unpacked, entries.find((e) => e.endsWith('ICU_admissions.csv')) ?? 'ICU_admissions.csv');
  await d.waitFor(client, "return !!document.querySelector('[data-testid=\"upload-archive\"]')", { what: 'the upload offer' });
  await client.executeScript("document.querySelector('[data-testid=\"export-result\"]').scrollIntoView()", []);
  await capture(client, 'export-result');

  // ---- upload, paused while the stand-in holds part 1, then resumed ----
  await d.uploadAndPause(client, backend);
  await d.waitFor(client, "return (JSON.parse(localStorage.getItem('pendingS3Uploads') || '[]')).length > 0", { what: 'the saved state', timeout: 30000 });
  const pending = await stored(client, 'pendingS3Uploads');
  check('the paused upload’s state is saved for a resume', pending?.length === 1 && pending[0].total_parts === 2 && pending[0].client_id === 'Acme-Users', JSON.stringify(pending));
  await client.executeScript("document.querySelector('[data-testid=\"upload-progress\"]').scrollIntoView()", []);
  await capture(client, 'upload-paused');
  await d.click(client, '[data-testid="upload-resume"]');
  await d.waitFor(client, "return !!document.querySelector('[data-testid=\"upload-completed\"]')", { what: 'the completed upload', timeout: 60000 });
  await client.executeScript("document.querySelector('[data-testid=\"upload-completed\"]').scrollIntoView()", []);
  await capture(client, 'upload-completed');
  const id = pending[0].upload_id;
  const archive = path.join(outFolder, archives[0]);
  const same = fs.existsSync(backend.object(id)) && Buffer.compare(fs.readFileSync(backend.object(id)), fs.readFileSync(archive)) === 0;
  check('the stand-in assembled exactly the archive', same, `object ${backend.object(id)}`);
  check('nothing is left to resume', ((await stored(client, 'pendingS3Uploads')) ?? []).length === 0, 'a saved state remains');
  return { exported, uploadId: id, paused: pending[0], archive };
}

async function uploadsPage(client, uploadId) {
  await client.executeScript('window.location.hash = "#/tabulo/uploads"', []);
  await d.waitForText(client, 'No uploads in progress');
  await capture(client, 'uploads');
  await d.click(client, '[data-testid="tab-history"]');
  await d.waitFor(client, "return document.querySelectorAll('[data-testid=\"history-row\"]').length === 1", { what: 'one history row' });
  const text = await d.textOf(client);
  check('the history lists the completed upload', text.includes(uploadId.slice(0, 8)) && text.includes('Completed') && text.includes('2/2'), text.slice(0, 800));
  await capture(client, 'uploads-history');
}

// Saved states are input when they come back: one whose upload id would leave its place in the
// service's addresses is refused when the page loads it, and one that names another file is
// refused by the resume, before anything is sent; each says why and offers the archive anew.
async function tamperedStates(client, paused, archive, tmp) {
  const other = path.join(tmp, 'other.tgz');
  const bytes = fs.readFileSync(archive);
  bytes[5] ^= 1;
  fs.writeFileSync(other, bytes);
  const states = [{ ...paused, upload_id: '../../admin/secrets?q=' }, { ...paused, upload_id: `${paused.upload_id}-b`, archive_path: other }];
  await client.executeScript('localStorage.setItem("pendingS3Uploads", arguments[0]); window.location.hash = "#/"', [JSON.stringify(states)]);
  await client.executeScript('window.location.hash = "#/tabulo/uploads"', []);
  await d.waitFor(client, "return !!document.querySelector('[data-testid=\"refused-uploads\"]')", { what: 'the refused paused upload' });
  let text = await d.textOf(client);
  check('a saved state with an upload id of other characters is refused on load, with why',
    text.includes('This paused upload cannot be resumed: the upload id holds a character other than letters, digits'), text.slice(0, 1200));
  await client.executeScript(`for (const b of document.querySelectorAll('[data-testid="pending-uploads"] button')) if (b.innerText.trim() === 'Resume') { b.click(); break; }`, []);
  await d.waitFor(client, "return document.querySelectorAll('[data-testid=\"refused-uploads\"] .MuiAlert-root').length === 2", { what: 'the refused resume' });
  text = await d.textOf(client);
  check('a saved state naming another file is refused by the resume, with why', text.includes('Archive file was modified after the upload began. Cannot resume.'), text.slice(0, 1200));
  await capture(client, 'uploads-refused');
  check('the refused states are no longer kept', ((await stored(client, 'pendingS3Uploads')) ?? []).length === 0, 'a refused state remains');
  await client.executeScript(`const all = document.querySelectorAll('[data-testid="refused-uploads"] .MuiAlert-root'); for (const b of all[all.length - 1].querySelectorAll('button')) if (b.innerText.trim() === 'Upload again') { b.click(); break; }`, []);
  const chosen = await client.executeScript("return document.querySelector('input[placeholder=\"No file selected\"]')?.value ?? ''", []);
  check('"Upload again" puts the archive into the upload form', chosen === other, chosen);
}

async function decryptPage(client, answers, exported, source) {
  await d.pickForDecryption(client, answers, exported);
  const header = parseCsv(fs.readFileSync(exported, 'utf8').split('\n', 1)[0])[0];
  const encrypted = header.find((h) => h.endsWith('_encrypted'));
  check('the export holds an encrypted NHS-number column', !!encrypted && !header.includes('NHS Number'), header.join(','));
  await client.executeScript(
    `for (const l of document.querySelectorAll('[data-testid="decrypt-columns"] label')) if (l.innerText.trim() === arguments[0]) l.querySelector('input').click();`,
    [encrypted],
  );
  await d.chooseOptionAt(client, '[data-testid="decrypt-dataset"] [role="combobox"]', 'dataset_e2e_export');
  await d.type(client, '[data-testid="decrypt-password"]', PASSWORD);
  await capture(client, 'decrypt');
  await d.click(client, '[data-testid="decrypt-start"]');
  await d.waitFor(client, "return !!document.querySelector('[data-testid=\"decrypt-result\"]')", { what: 'the decryption result', timeout: 120000 });
  const text = await d.textOf(client);
  check('the page reports every row decrypted', /Decrypted 60,?000 rows across 1 file/.test(text), text.slice(0, 800));
  await capture(client, 'decrypt-result');
  const outFile = path.join(path.dirname(exported), 'decrypted', path.basename(exported));
  const rows = parseCsv(fs.readFileSync(outFile, 'utf8'));
  const h = rows[0];
  const [n, w, p] = [h.indexOf(encrypted), h.indexOf('Ward'), h.indexOf('Payload')];
  const bad = rows.slice(1).findIndex((r, i) => r[n] !== source[i][0] || r[w] !== source[i][1] || r[p] !== source[i][2]);
  check('the decrypted file matches the source row for row', rows.length === source.length + 1 && bad === -1, `row ${bad}: ${JSON.stringify(rows[bad + 1])}`);
}

async function main() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tabulo-e2e-export-'));
  const pool = await startUserPool({ users: [USER] });
  const backend = await d.startBackendStandIn(binary, path.join(tmp, 'backend'), ['--hold-part', '1']);
  const sourceFile = path.join(tmp, 'icu_admissions.csv');
  const source = writeSource(sourceFile);
  const answers = path.join(tmp, 'dialog-answers');
  fs.writeFileSync(answers, '');
  const client = await d.startProgram(port, binary, [`--test-web-config=${d.writeServiceConfigs(pool, backend, tmp)}`, `--test-dialog-answers=${answers}`]);
  try {
    await d.scriptTimeout(client, 15000);
    await client.setWindowRect(null, null, 1600, 900).catch(() => {});
    await d.signInAs(client, USER);
    await seedDataSet(client, sourceFile);
    const { exported, uploadId, paused, archive } = await exportAndUpload(client, tmp, backend, answers);
    await uploadsPage(client, uploadId);
    await tamperedStates(client, paused, archive, tmp);
    await decryptPage(client, answers, exported, source);
    const everything = await client.executeScript('return JSON.stringify(Object.assign({}, localStorage, sessionStorage))', []);
    check('the export password is in no web storage', !everything.includes(PASSWORD), 'the password is stored');
  } catch (e) {
    await d.screenshot(client, outDir, 'failure-export').catch(() => {});
    console.log('--- page at failure: ' + (await d.textOf(client).catch(() => '?')).replace(/\s+/g, ' ').slice(0, 1200));
    throw e;
  } finally {
    await client.deleteSession().catch(() => {});
    await pool.close();
    backend.stop();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

// The soak test (soak.cjs) walks the same road again and again.
if (require.main === module) d.runMain(main);
// The backend stand-in holding the first PUT of part 1 until `release` is written.
const startBackend = (dir, args = []) => d.startBackendStandIn(binary, dir, ['--hold-part', '1', ...args]);
module.exports = { PASSWORD, USER, decryptPage, exportAndUpload, seedDataSet, startBackend, writeConfigs: d.writeServiceConfigs, writeSource };
