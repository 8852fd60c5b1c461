// Decryption that cannot destroy or mislead, in the real window: a data set is exported with a
// password through the export dialog (keys from the backend stand-in, which takes only the user
// pool's identity tokens), then on the decrypt page the export archive itself is chosen and named
// for what it is, an NDJSON export is recognised with the advice to export as CSV (which the export
// dialog says beside the format), the unpacked CSV file decrypts back to the source, a second run
// with a wrong password fails the file, says so, and leaves the earlier decrypted file byte for byte
// as it was, and "Select All" decrypts the file, naming the plain and hashed columns it left; a
// file moved away before Decrypt is named with its path.
// A PDF chosen as a CSV source is refused by the program's own bridge. Compares files, not only
// page texts, and photographs each stage.
//   node decrypt_safety.e2e.cjs <driver port> <program> <output folder>
const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const d = require('./driver.cjs');
const { startUserPool } = require('../support/user_pool/server.cjs');

const [port, binary, outDir] = process.argv.slice(2);
const { check } = d;
const capture = (client, name) => d.capture(client, outDir, name);
const USER = { username: 'registrar', password: 'Registrar-pass2', groups: ['Acme-Users'] };
const PASSWORD = 'Seven quiet wards 7';
const DATASET = 'dataset_e2e_decrypt_safety';
const ROWS = 240;

// The backend stand-in program, checking bearer tokens against the pool's signing key.
function startBackend(dir, pool) {
  fs.mkdirSync(dir, { recursive: true });
  const key = path.join(dir, '..', 'pool-key.pem');
  fs.writeFileSync(key, pool.signer.publicKeyPem());
  const args = ['--data-dir', dir, '--token-key', key, '--token-issuer', pool.signer.issuer, '--token-audience', pool.clientId];
  const child = spawn(path.join(path.dirname(binary), 'backend_stand_in'), args, { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    child.once('error', reject);
    readline.createInterface({ input: child.stdout }).once('line', (line) => resolve({ ...JSON.parse(line), stop: () => child.kill('SIGTERM') }));
  });
}

// The pool's configuration with the stand-in's services, trusted through the CA-bundle setting.
function writeConfigs(pool, backend, dir) {
  const webFile = d.writeAgreeingConfigs(pool, dir);
  const appConfig = path.join(process.env.XDG_CONFIG_HOME, 'com.kestrowvantel.tabulo');
  for (const file of [webFile, path.join(appConfig, 'config.json')]) {
    const config = JSON.parse(fs.readFileSync(file, 'utf8'));
    config.api = { uploadEndpoint: backend.url, kmsEndpoint: backend.url };
    fs.writeFileSync(file, JSON.stringify(config, null, 2));
  }
  fs.writeFileSync(path.join(appConfig, 'network.json'), JSON.stringify({ caBundlePath: backend.caFile }, null, 2));
  return webFile;
}

// Patient references to protect, with a ward beside each.
function writeSource(file) {
  const rows = Array.from({ length: ROWS }, (_, i) => [`MRN-${String(70000 + i * 13).padStart(7, '0')}`, ['ICU', 'HDU', 'Ward 4'][i % 3]]);
  fs.writeFileSync(file, ['MRN,Ward', ...rows.map((r) => r.join(','))].join('\n') + '\n');
  return rows;
}

// Our own decrypted files hold no quoted fields: one record per line.
const records = (file) => fs.readFileSync(file, 'utf8').trimEnd().split('\n').map((l) => l.split(','));

async function seedDataSet(client, source) {
  const now = new Date();
  const fy = now.getMonth() >= 3 ? now.getFullYear() : now.getFullYear() - 1;
  const iso = now.toISOString();
  const col = (name, o = {}) => ({ name, originalType: 'string', targetType: 'string', shouldImport: true, shouldPseudonymize: false, shouldAnonymize: false, ...o });
  const columns = [col('MRN', { shouldPseudonymize: true }), col('Ward')];
  const ds = {
    id: DATASET, name: 'Decrypt safety', description: '', periodStart: new Date(fy, 3, 1).toISOString(), periodEnd: new Date(fy + 1, 2, 31, 23, 59, 59).toISOString(),
    financialYear: fy, spansMultipleYears: false, clientId: 'Acme', createdAt: iso, updatedAt: iso,
    dataSources: [{ id: 'ds_e2e_wards', name: 'Ward stays', type: 'csv', isActive: true, createdAt: iso, updatedAt: iso,
      configuration: { filePath: source, delimiter: ',', hasHeader: true, dateLocale: 'uk', importConfiguration: { columns, totalColumns: 2, importedColumns: 2, pseudonymizedColumns: 1, anonymizedColumns: 0 } } }],
  };
  await client.executeScript('localStorage.setItem("dataSets", arguments[0]); window.beforeReload = true; window.location.reload();', [JSON.stringify([ds])]);
  await d.waitFor(client, "return !window.beforeReload && document.readyState === 'complete' && (document.body.innerText.includes('Decrypt safety') || document.body.innerText.includes('Welcome'))", { what: 'the reloaded page', timeout: 20000 });
  await d.waitFor(client, `if (document.body.innerText.includes('Decrypt safety')) return true;
    const extract = document.querySelector('[data-testid="home-entry-/tabulo"]');
    if (extract) extract.click();
    return false;`, { what: 'the data set list', timeout: 20000 });
}

const decryptableNote = (client) => client.executeScript("const e = document.querySelector('[data-testid=\"format-decryptable\"]'); return e ? e.innerText : ''", []);

// Exports the data set with the password (as CSV unless `ndjson`); answers the archive the export
// made. Beside the format, the dialog says which format can be decrypted here.
async function exportArchive(client, folder, answers, ndjson = false) {
  fs.writeFileSync(answers, `${folder}\n`);
  await d.clickButton(client, 'Export');
  await d.waitFor(client, "return !!document.querySelector('[data-testid=\"export-dialog\"]')", { what: 'export dialog' });
  if (ndjson) {
    await d.click(client, '[data-testid="format-ndjson"] input');
    const note = await decryptableNote(client);
    check('beside NDJSON the export dialog says that only CSV exports can be decrypted here', /reads CSV exports only/.test(note) && /choose CSV/.test(note), note);
  } else {
    await d.click(client, '[data-testid="format-csv"] input');
    const note = await decryptableNote(client);
    check('beside CSV the export dialog says that the export can be decrypted here', /can be decrypted later with Decrypt Data/.test(note), note);
  }
  await d.type(client, '[data-testid="export-password"]', PASSWORD);
  await d.click(client, '[data-testid="export-start"]');
  await d.waitFor(client, "return !!document.querySelector('[data-testid=\"export-result\"], [data-testid=\"export-error\"]')", { what: 'the export result', timeout: 120000 });
  const text = await d.textOf(client);
  const as = ndjson ? ' as NDJSON' : '';
  check(`the export${as} with a password succeeds (keys from the token-checking backend)`, text.includes('✅ Export completed successfully!'), text.slice(0, 1200));
  const archives = fs.readdirSync(folder).filter((f) => f.endsWith('.tgz'));
  check(`the export${as} leaves its archive`, archives.length === 1, fs.readdirSync(folder).join(', '));
  await d.click(client, '[aria-label="Close export dialog"]');
  await d.waitFor(client, "return !document.querySelector('[data-testid=\"export-dialog\"]')", { what: 'dialog closed' });
  return path.join(folder, archives[0]);
}

// The files an archive holds, unpacked beside it.
function unpack(archive, name) {
  const into = path.join(path.dirname(archive), name);
  fs.mkdirSync(into);
  execFileSync('tar', ['-xzf', archive, '-C', into]);
  return fs.readdirSync(into, { recursive: true }).map((f) => path.join(into, String(f)));
}

async function pickAndAnalyze(client, answers, file) {
  fs.writeFileSync(answers, `${file}\n`);
  await d.click(client, '[data-testid="decrypt-browse-files"]');
  await d.waitForText(client, '1 file selected');
  await d.click(client, '[data-testid="decrypt-analyze"]');
  await d.waitFor(client, "return !!document.querySelector('[data-testid=\"decrypt-columns\"], [data-testid=\"decrypt-error\"]')", { what: 'the analysis', timeout: 30000 });
}

async function decryptWith(client, password) {
  await d.type(client, '[data-testid="decrypt-password"]', password);
  await d.waitFor(client, `return document.querySelector('[data-testid="decrypt-password"]').value === ${JSON.stringify(password)}`, { what: 'the password typed' });
  await d.click(client, '[data-testid="decrypt-start"]');
  await d.waitFor(client, "return !!document.querySelector('[data-testid=\"decrypt-result\"]')", { what: 'the decryption result', timeout: 120000 });
  await client.executeScript("document.querySelector('[data-testid=\"decrypt-result\"]').scrollIntoView()", []);
  return d.textOf(client);
}

async function decryptPage(client, answers, archive, source, ndjsonArchive) {
  await client.executeScript('window.location.hash = "#/tabulo/decrypt"', []);
  await d.waitForText(client, 'Input CSV Files');

  // The archive itself, chosen by mistake: named for what it is, with what to do.
  await pickAndAnalyze(client, answers, archive);
  const refused = await client.executeScript("const e = document.querySelector('[data-testid=\"decrypt-error\"]'); return e ? e.innerText : ''", []);
  check('the export archive is named, not read as CSV',
    refused.includes('No columns found') && refused.includes(`${path.basename(archive)}: This is an export archive (.tgz): unpack it and choose the CSV files inside`), refused);
  check('no column list is offered for the archive', !(await client.executeScript("return !!document.querySelector('[data-testid=\"decrypt-columns\"]')", [])), 'columns shown');
  await capture(client, 'decrypt-archive-refused');

  // An NDJSON export is recognised, and the page says that decryption reads CSV exports.
  const ndjsonFile = unpack(ndjsonArchive, 'unpacked-ndjson').find((f) => f.endsWith('.ndjson')) ?? 'missing.ndjson';
  await pickAndAnalyze(client, answers, ndjsonFile);
  const ndjsonRefused = await client.executeScript("const e = document.querySelector('[data-testid=\"decrypt-error\"]'); return e ? e.innerText : ''", []);
  check('an NDJSON export is named as such, with the advice to export as CSV, and no columns are offered',
    ndjsonRefused.includes(`${path.basename(ndjsonFile)}: This is an NDJSON export: decryption reads CSV exports.`) && /again with the CSV format/.test(ndjsonRefused) &&
      !(await client.executeScript("return !!document.querySelector('[data-testid=\"decrypt-columns\"]')", [])),
    ndjsonRefused);
  await d.screenshot(client, outDir, 'decrypt-ndjson-refused');

  // The CSV file inside it decrypts back to the source.
  const exported = unpack(archive, 'unpacked').find((f) => f.endsWith('.csv')) ?? 'missing.csv';
  await pickAndAnalyze(client, answers, exported);
  const header = records(exported)[0];
  const sealed = header.find((h) => h.endsWith('_encrypted'));
  check('the export holds an encrypted MRN column', !!sealed && !header.includes('MRN'), header.join(','));
  await client.executeScript(
    `for (const l of document.querySelectorAll('[data-testid="decrypt-columns"] label')) if (l.innerText.trim() === arguments[0]) l.querySelector('input').click();`,
    [sealed],
  );
  await d.chooseOptionAt(client, '[data-testid="decrypt-dataset"] [role="combobox"]', DATASET);
  let text = await decryptWith(client, PASSWORD);
  check('the right password decrypts every row', text.includes(`Decrypted ${ROWS} rows across 1 file`), text.slice(0, 800));
  const output = path.join(path.dirname(exported), 'decrypted', path.basename(exported));
  const rows = records(output);
  const s = rows[0].indexOf(sealed), w = rows[0].indexOf('Ward');
  const bad = rows.slice(1).findIndex((r, i) => r[s] !== source[i][0] || r[w] !== source[i][1]);
  check('the decrypted file matches the source row for row', rows.length === ROWS + 1 && bad === -1, `row ${bad}: ${JSON.stringify(rows[bad + 1])}`);
  await capture(client, 'decrypt-safety-good');

  // A wrong password: the file fails, the page says so, and the earlier output is kept whole.
  const before = fs.readFileSync(output);
  text = await decryptWith(client, 'Not the password 1');
  const progress = await client.executeScript("const e = document.querySelector('[data-testid=\"decrypt-progress\"]'); return e ? e.innerText : ''", []);
  check('a wrong password shows failure, not completion',
    !text.includes('Decryption complete!') && !text.includes('100.0%') && progress.includes('Decryption failed: 1 of 1 file could not be decrypted') &&
      text.includes('Some files failed to decrypt') && text.includes('Wrong password or key: none of the encrypted cells could be decrypted'),
    `${progress} | ${text.slice(0, 1200)}`);
  check('the earlier decrypted file is kept byte for byte', Buffer.compare(fs.readFileSync(output), before) === 0, 'the file changed');
  check('nothing new is left beside it', fs.readdirSync(path.dirname(output)).join(',') === path.basename(output), fs.readdirSync(path.dirname(output)).join(','));
  await capture(client, 'decrypt-safety-wrong-password');

  // "Select All": the encrypted column is decrypted; the plain and hashed columns are named as left
  // as they were; the file is reported as decrypted, with its path; the progress ends at the last row.
  await d.clickButton(client, 'Select All');
  text = await decryptWith(client, PASSWORD);
  const shown = JSON.parse(await client.executeScript(`const t = (s) => document.querySelector(s)?.innerText ?? '';
    return JSON.stringify({ progress: t('[data-testid="decrypt-progress"]'), result: t('[data-testid="decrypt-result"]'), unchanged: t('[data-testid="decrypt-unchanged"]') });`, []));
  const others = header.filter((h) => h !== sealed);
  check('"Select All" decrypts the file and reports it as decrypted, with its path',
    text.includes(`Decrypted ${ROWS} rows across 1 file`) && !text.includes('Some files failed') && shown.result.includes(`Decrypted file: ${output}`), `${shown.result} | ${text.slice(0, 600)}`);
  check('"Select All" names the plain and hashed columns as left as they were',
    /left as (it was|they were) \(not encrypted in this file\)/.test(shown.unchanged) && others.every((c) => shown.unchanged.includes(c)) && !shown.unchanged.includes(sealed), `${others.join(',')} | ${shown.unchanged}`);
  check('"Select All": the progress ends at the last row',
    shown.progress.includes(`Row ${ROWS.toLocaleString('en-GB')} of ${ROWS.toLocaleString('en-GB')}`) && shown.progress.includes('100.0%') && !shown.progress.includes('failed'), shown.progress);
  const again = records(output);
  const wrong = again.slice(1).findIndex((r, i) => r[s] !== source[i][0] || r[w] !== source[i][1]);
  check('"Select All" writes the same decrypted rows', again.length === ROWS + 1 && wrong === -1, `row ${wrong}`);
  await capture(client, 'decrypt-select-all');

  // The chosen file moved away before Decrypt: the result names it with its path and says what to do.
  const away = `${exported}.away`;
  fs.renameSync(exported, away);
  try {
    await decryptWith(client, PASSWORD);
    const result = await client.executeScript("return document.querySelector('[data-testid=\"decrypt-result\"]')?.innerText ?? ''", []);
    check('a file moved away before Decrypt is named with its path and what to do',
      result.includes(`The file was not found: ${exported}.`) && /choose it again/.test(result), result);
    await capture(client, 'decrypt-file-gone');
  } finally {
    fs.renameSync(away, exported);
  }
}

// A PDF chosen as a CSV source: the preview command of the real program refuses it by its bytes.
async function pdfAsCsv(client, dir) {
  const pdf = path.join(dir, 'referrals.csv');
  fs.writeFileSync(pdf, '%PDF-1.3\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog >>\nendobj\n', 'latin1');
  const answer = await d.inPage(client,
    "window.__TABULO_INTERNALS__.invoke('preview_csv_data', { filePath: args[0] }).then(v => done('ok: ' + JSON.stringify(v)), e => done('rejected: ' + String(e)));", pdf);
  check('a PDF is refused as a CSV source, not previewed as columns', answer.includes('This is a PDF document, not a CSV file') && !answer.includes('%PDF-1.3"'), answer.slice(0, 300));
}

async function main() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tabulo-e2e-decrypt-'));
  const pool = await startUserPool({ users: [USER] });
  const backend = await startBackend(path.join(tmp, 'backend'), pool);
  const sourceFile = path.join(tmp, 'ward_stays.csv');
  const source = writeSource(sourceFile);
  const answers = path.join(tmp, 'dialog-answers');
  fs.writeFileSync(answers, '');
  const exports = path.join(tmp, 'exports');
  fs.mkdirSync(exports);
  const client = await d.startProgram(port, binary, [`--test-web-config=${writeConfigs(pool, backend, tmp)}`, `--test-dialog-answers=${answers}`]);
  try {
    await d.scriptTimeout(client, 15000);
    await client.setWindowRect(null, null, 1600, 900).catch(() => {});
    await d.signInAs(client, USER);
    await seedDataSet(client, sourceFile);
    const archive = await exportArchive(client, exports, answers);
    const ndjsonExports = path.join(tmp, 'exports-ndjson');
    fs.mkdirSync(ndjsonExports);
    const ndjsonArchive = await exportArchive(client, ndjsonExports, answers, true);
    await decryptPage(client, answers, archive, source, ndjsonArchive);
    await pdfAsCsv(client, tmp);
  } catch (e) {
    await d.screenshot(client, outDir, 'failure-decrypt-safety').catch(() => {});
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
