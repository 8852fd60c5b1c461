// `make run` without a deployment: its start-up path (scripts/run.sh --no-open) starts the
// stand-ins, writes the run configuration and the sample data; the local-run program it names
// opens in the real window and the demo account signs in. The sample CSV is exported with its
// NHS-number column pseudonymised (keys from the backend stand-in) and decrypted again, the same
// rows are archived and uploaded to the stand-in, and the update check is answered by the
// stand-in's feed. Export, decryption, archive and upload are driven through the page's command
// bridge with the signed-in session's token, as their pages do. Then the local run starts again in
// the same folder: the page is still signed in and the backend takes the kept sign-in, and signing
// in again is the same user (whose upload history stays on the Cloud Uploads page).
//   node localrun.e2e.cjs <driver port> <build folder> <output folder>
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const d = require('./driver.cjs');

const [port, build, outDir] = process.argv.slice(2);
const { check } = d;
const root = path.resolve(__dirname, '../..');

// Starts the start-up path and resolves to its description line once everything serves.
// The earlier tests leave a user configuration naming the deployment's services (which would
// rightly start no stand-in): the start-up path gets a configuration folder of its own.
function startLocalRun(runDir, configHome) {
  const child = spawn('bash', [path.join(root, 'scripts/run.sh'), build, '--no-open', '--run-dir', runDir], {
    stdio: ['pipe', 'pipe', 'inherit'],
    env: { ...process.env, XDG_CONFIG_HOME: configHome },
  });
  const printed = [];
  const ready = new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: child.stdout });
    lines.on('line', (line) => {
      printed.push(line);
      if (!line.startsWith('{')) return;
      const run = JSON.parse(line);
      if (run.deployment) reject(new Error(`a deployment is configured (${run.deployment}): the local run cannot be tested`));
      else resolve(run);
    });
    child.on('exit', (code) => reject(new Error(`the start-up path ended with ${code}: ${printed.join('\n')}`)));
  });
  return { child, printed, ready };
}

function stop(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null) return resolve(child.exitCode);
    child.on('exit', (code) => resolve(code));
    child.kill('SIGTERM');
  });
}

const portOpen = (url) =>
  new Promise((resolve) => {
    const { hostname, port: p } = new URL(url);
    const s = require('node:net').connect({ host: hostname, port: Number(p) }, () => {
      s.destroy();
      resolve(true);
    });
    s.on('error', () => resolve(false));
  });

function csvColumns(line) {
  return line.split(',');
}

async function main() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tabulo-e2e-localrun-'));
  const runDir = path.join(tmp, 'run');
  const local = startLocalRun(runDir, path.join(tmp, 'config'));
  let client;
  let walked = null;
  try {
    const run = await local.ready;
    const said = local.printed.join('\n');
    check('the start-up path says what it started and the demo sign-in',
      said.includes(run.userPool) && said.includes(run.backend) && said.includes(`user name "${run.demo.username}"`), said);
    check('the run configuration sits beside the local-run program, in a folder of its own', fs.existsSync(path.join(runDir, 'program', 'config.json')) &&
      path.dirname(run.program) === path.join(runDir, 'program'), run.program);
    const sample = run.sampleData['patients.csv'];
    check('the sample data exists', Object.values(run.sampleData).every((f) => fs.statSync(f).size > 10000), JSON.stringify(run.sampleData));

    // The session's token under the local run's own client: a window that earlier tests drove may
    // still hold tokens of other user pools, which the backend stand-in rightly refuses.
    const webConfigFile = run.args.find((a) => a.startsWith('--local-web-config=')).slice('--local-web-config='.length);
    const tokenPrefix = `CognitoIdentityServiceProvider.${JSON.parse(fs.readFileSync(webConfigFile, 'utf8')).aws.cognito.userPoolClientId}.`;
    client = await d.startProgram(port, run.program, run.args);
    await d.scriptTimeout(client, 60000);
    await d.signIn(client, run.demo.username, run.demo.password);
    await d.waitForText(client, 'Welcome to Kestrow Vantel', 20000);
    const home = await d.textOf(client);
    check('the demo account signs in at the stand-in and reaches home', /Client:\s*Demo/.test(home), home.slice(0, 300));
    await d.screenshot(client, outDir, 'localrun-home');

    // The export, through the bridge with the session's own token.
    const out = path.join(tmp, 'patients-protected.csv');
    const header = fs.readFileSync(sample, 'utf8').split(/\r?\n/, 1)[0];
    const columns = csvColumns(header).map((name) => ({
      name,
      should_import: true,
      should_pseudonymize: name === 'nhs_number',
      should_anonymize: false,
      ...(name === 'nhs_number' ? { anon_pattern: 'nhs_number' } : {}),
      column_type: 'string',
      nullable: true,
    }));
    const config = { input_file_path: sample, output_file_path: out, delimiter: ',', has_headers: true, include_headers: true, columns };
    const answer = await d.inPage(
      client,
      `const key = Object.keys(localStorage).find(k => k.startsWith(args[1]) && k.endsWith('.idToken'));
       if (!key) return done('no id token in the session');
       window.__TABULO_INTERNALS__.invoke('streaming_csv_export', { config: { ...args[0], id_token: localStorage.getItem(key) } })
         .then(v => done(JSON.stringify(v)), e => done('rejected: ' + String(e)));`,
      config, tokenPrefix,
    );
    check('the export succeeds', !answer.startsWith('rejected') && !answer.startsWith('no id token') && answer.includes('5000'), answer);
    const source = fs.readFileSync(sample, 'utf8').split(/\r?\n/).filter(Boolean);
    const written = fs.existsSync(out) ? fs.readFileSync(out, 'utf8') : '';
    const lines = written.split(/\r?\n/).filter(Boolean);
    const outHeader = csvColumns(lines[0] ?? '');
    check('every row is exported', lines.length === source.length, `${lines.length} of ${source.length}`);
    check('the NHS-number column is written only in protected form',
      !outHeader.includes('nhs_number') && outHeader.some((c) => c.startsWith('nhs_number_')), lines[0]);
    const numbers = source.slice(1).map((l) => l.split(',')[1]).filter((n) => /^\d{10}$/.test(n));
    const leaked = numbers.filter((n) => written.includes(n));
    check('no NHS number of the source appears in the export', numbers.length > 4000 && leaked.length === 0,
      `${leaked.length} leaked, e.g. ${leaked.slice(0, 3)}`);
    check('the other columns are kept', outHeader.includes('postcode') && written.includes(source[1].split(',')[4]), lines[1]);

    // ... and back through decryption with the data key the backend stand-in wrapped.
    const keyInfo = JSON.parse(answer).encryption_key_info ?? {};
    const decrypted = path.join(tmp, 'patients-decrypted.csv');
    const encryptedColumns = outHeader.filter((c) => c.endsWith('_encrypted'));
    const decryptConfig = {
      input_file_path: out, output_file_path: decrypted, delimiter: ',', has_headers: true,
      columns_to_decrypt: encryptedColumns, encrypted_data_key: keyInfo.encrypted_key_base64 ?? '', encrypted_data_key_history: [],
    };
    const undone = await d.inPage(
      client,
      `const key = Object.keys(localStorage).find(k => k.startsWith(args[1]) && k.endsWith('.idToken'));
       window.__TABULO_INTERNALS__.invoke('decrypt_csv', { config: { ...args[0], id_token: localStorage.getItem(key) } })
         .then(v => done(JSON.stringify(v)), e => done('rejected: ' + String(e)));`,
      decryptConfig, tokenPrefix,
    );
    const plain = fs.existsSync(decrypted) ? fs.readFileSync(decrypted, 'utf8') : '';
    const missing = numbers.filter((n) => !plain.includes(n));
    check('the export decrypts back to the source NHS numbers', encryptedColumns.length === 1 && missing.length === 0,
      `${undone}; columns ${encryptedColumns}; ${missing.length} missing`);

    // The same rows as NDJSON, packed into a data set archive and uploaded to the stand-in.
    const bridge = (command, argsObject) => d.inPage(
      client,
      `const key = Object.keys(localStorage).find(k => k.startsWith(args[2]) && k.endsWith('.idToken'));
       const token = localStorage.getItem(key);
       const a = JSON.parse(args[0]);
       if (a.config && a.config.output_file_path) a.config.id_token = token;
       if ('authToken' in a) a.authToken = token;
       window.__TABULO_INTERNALS__.invoke(args[1], a).then(v => done(JSON.stringify(v)), e => done('rejected: ' + String(e)));`,
      JSON.stringify(argsObject), command, tokenPrefix);
    const ndjson = path.join(tmp, 'patients.ndjson');
    const exported = await bridge('streaming_ndjson_export', { config: { ...config, output_file_path: ndjson } });
    const archive = path.join(tmp, 'sample.tar.gz');
    const packed = await bridge('create_dataset_archive', { config: { dataset_name: 'sample', archive_path: archive,
      ndjson_files: [{ file_path: ndjson, entry_name: 'patients.ndjson', source_name: 'patients.csv', columns }] } });
    const uploaded = await bridge('upload_to_s3_via_backend_api', { apiUrl: run.backend, authToken: '', archivePath: archive,
      clientId: 'Demo', datasetName: 'sample', datasetFolder: null });
    const uploadId = uploaded.startsWith('{') ? JSON.parse(uploaded).upload_id : '';
    const stored = path.join(runDir, 'stand-ins', 'backend', 'uploads', String(uploadId), 'object');
    check('the archive uploads to the backend stand-in',
      fs.existsSync(stored) && fs.statSync(stored).size === fs.statSync(archive).size, `${exported}\n${packed}\n${uploaded}`);

    // The updater asks the stand-in's feed, which offers nothing newer.
    const update = await d.inPage(client, "window.__TABULO_INTERNALS__.invoke('check_for_update').then(v => done(JSON.stringify(v)), e => done('rejected: ' + String(e)));");
    check("the update check reaches the stand-in's feed", update === 'null', update);
    walked = { tokenPrefix };
  } catch (e) {
    if (client) {
      await d.screenshot(client, outDir, 'localrun-failure').catch(() => {});
      console.log('--- page at failure: ' + (await d.textOf(client).catch(() => '?')).replace(/\s+/g, ' ').slice(0, 600));
    }
    throw e;
  } finally {
    if (client) await client.deleteSession().catch(() => {});
    const run = await local.ready.catch(() => null);
    const code = await stop(local.child);
    if (run) {
      check('the start-up path ends cleanly when stopped', code === 0, String(code));
      check('the stand-ins end with it', !(await portOpen(run.userPool)) && !(await portOpen(run.backend)), 'a port still answers');
      check('the run configuration goes with it', !fs.existsSync(path.join(runDir, 'program', 'config.json')), 'config.json left');
    }
    if (walked) await restartKeepsSignIn(runDir, path.join(tmp, 'config'), walked.tokenPrefix);
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

// The identity token the page keeps, and its user.
const keptToken = (client, tokenPrefix) => client.executeScript(
  `const key = Object.keys(localStorage).find(k => k.startsWith(arguments[0]) && k.endsWith('.idToken'));
   const token = key ? localStorage.getItem(key) : '';
   return { token, sub: token ? JSON.parse(atob(token.split('.')[1].replace(/-/g, '+').replace(/_/g, '/'))).sub : '' };`, [tokenPrefix]);

// A second start of the local run in the same folder, with the page's storage of the first.
async function restartKeepsSignIn(runDir, configHome, tokenPrefix) {
  const local = startLocalRun(runDir, configHome);
  let client;
  try {
    const run = await local.ready;
    client = await d.startProgram(port, run.program, run.args);
    await d.scriptTimeout(client, 60000);
    await d.waitForText(client, 'Welcome to Kestrow Vantel', 20000);
    const kept = await keptToken(client, tokenPrefix);
    const key = await d.inPage(client,
      "window.__TABULO_INTERNALS__.invoke('generate_dataset_key', { idToken: args[0], clientId: 'Demo' }).then(v => done(typeof v === 'string' && v.length > 0 ? 'ok' : JSON.stringify(v)), e => done('rejected: ' + String(e)));",
      kept.token);
    check('after a restart the page is still signed in and the backend takes its kept sign-in', kept.token !== '' && key === 'ok', key);
    await d.click(client, '[data-testid="sign-out"]');
    await d.onRoute(client, '/auth/login');
    await d.signIn(client, run.demo.username, run.demo.password);
    await d.waitForText(client, 'Welcome to Kestrow Vantel', 20000);
    const again = await keptToken(client, tokenPrefix);
    check('signing in again after a restart is the same user', again.sub !== '' && again.sub === kept.sub, `${kept.sub} then ${again.sub}`);
  } finally {
    if (client) await client.deleteSession().catch(() => {});
    await stop(local.child);
  }
}

d.runMain(main);
