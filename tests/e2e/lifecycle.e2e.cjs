// The window's life in the real program: pages painted without a GL compositor on a software
// rasteriser; an answer that arrives after the page sat idle for longer than the web view keeps
// its script context; closing the window while an export runs (its writes held meanwhile, so that
// it cannot end first): the question (declined, then accepted), no output left under its name, and
// the next start saying what was interrupted; the
// page's web process killed and the page loaded again with a word about it; a termination signal.
// Screenshots go to the output folder.
//   node lifecycle.e2e.cjs <driver port> <program> <output folder>
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const d = require('./driver.cjs');

const [port, binary, outDir] = process.argv.slice(2);
const { check } = d;
const TITLE = 'Tabulo';
const appDir = (base) => path.join(process.env[base], 'com.kestrowvantel.tabulo');
const appLog = () => path.join(appDir('XDG_DATA_HOME'), 'logs', 'app.log');
const logText = () => (fs.existsSync(appLog()) ? fs.readFileSync(appLog(), 'utf8') : '');

const programPids = () => d.programPids(binary);
const webProcesses = () => programPids().flatMap(d.webProcessesOf);

const threadNames = (pid) => {
  try {
    return fs.readdirSync(`/proc/${pid}/task`).map((t) => d.procText(pid, `task/${t}/comm`).trim());
  } catch {
    return [];
  }
};

const invoke = (client, cmd, args = {}) =>
  d.inPage(client, 'window.__TABULO_INTERNALS__.invoke(args[0], args[1]).then(v => done({ ok: v }), e => done({ err: String(e) }));', cmd, args);

// ---- the checks ----

async function lateAnswer(client, hole) {
  // The native side's connection test waits on a service that accepts and never answers.
  const started = Date.now();
  const answer = await invoke(client, 'test_connection');
  const waited = (Date.now() - started) / 1000;
  check('an answer that comes after the page sat idle reaches it', !!answer.ok && waited > 10, `${JSON.stringify(answer).slice(0, 200)} after ${waited}s`);
  // Longer than the web view keeps an idle script context.
  await d.idle(12000);
  const text = 'z'.repeat(2 * 1024 * 1024);
  const file = path.join(os.homedir(), 'large.txt');
  fs.writeFileSync(file, text);
  const reads = [];
  for (let i = 0; i < 5; i++) reads.push((await invoke(client, 'read_text_file', { filePath: file })).ok?.length);
  await d.idle(12000);
  const version = await invoke(client, 'plugin:app|version');
  check('large answers after idle periods keep the program alive', reads.every((n) => n === text.length) && version.ok === '2.25.0', JSON.stringify({ reads, version }));
  hole.close();
}

function softwareRendering() {
  const pages = webProcesses();
  const names = pages.flatMap(threadNames);
  check('the page runs in a web process of this window', pages.length === 1, `web processes: ${pages.join(', ')}`);
  // Xvfb offers OpenGL only through Mesa's software rasteriser.
  const chosen = logText().split('\n').filter((l) => / page_rendering /.test(l)).pop() ?? '';
  check('the only OpenGL here is a software rasteriser, so the pages are painted without acceleration',
    /accelerated=false/.test(chosen) && /renderer=.*(llvmpipe|softpipe|swrast)/.test(chosen), chosen);
  check('no GL compositor or software GL rasteriser runs for the page',
    names.length > 0 && !names.some((n) => /Compositor|llvmpipe/.test(n)), names.join(', '));
}

// A WebDriver session ends when its page's process dies, so this runs last and watches the log:
// the reloaded page takes the notice and shows it. The program is then ended as the system would.
async function pageProcessKilled() {
  const [program] = programPids();
  const [victim] = webProcesses();
  process.kill(Number(victim), 'SIGKILL');
  const sinceKill = () => {
    const log = logText();
    const at = log.lastIndexOf(' page_process_ended ');
    return at < 0 ? '' : log.slice(at);
  };
  await d.until(() => sinceKill().includes('kind=page_restarted'), { timeout: 30000, every: 200 });
  const after = sinceKill();
  check('the ended web process is in the log', /^ page_process_ended .*reason=crashed/.test(after), logText().split('\n').slice(-5).join('\n'));
  check('the page is loaded again and shows that it restarted',
    /kind=page_restarted.*Program notice shown|Program notice shown.*kind=page_restarted/.test(after), after.slice(0, 800));
  const [again] = webProcesses();
  check('a new web process serves the page of the same program', programPids().includes(program) && !!again && again !== victim, `${victim} -> ${again}`);
  process.kill(Number(program), 'SIGTERM');
  await d.until(() => programPids().length === 0, { timeout: 20000, every: 200 });
  const last = logText().trimEnd().split('\n').pop();
  check('a termination signal ends the program with its exit record', programPids().length === 0 && / app_exit /.test(last), last);
}

// A CSV large enough that its export takes a few seconds.
function writeSource(file) {
  const out = fs.openSync(file, 'w');
  fs.writeSync(out, 'id,name,postcode,admitted,notes\n');
  const rows = [];
  for (let i = 0; i < 600_000; i++) {
    rows.push(`${i},Patient ${i},AB${(i % 90) + 10} ${i % 9}CD,2024-0${(i % 9) + 1}-1${i % 9},"Free text about admission ${i}, with details"`);
    if (rows.length === 50_000) fs.writeSync(out, rows.splice(0).join('\n') + '\n');
  }
  fs.closeSync(out);
}

// A filter of many conditions keeps the export busy for some seconds, long enough to close the
// window while it runs.
function exportConfig(source, output) {
  const column = (name) => ({ name, should_import: true, should_pseudonymize: false, should_anonymize: false, column_type: 'string', nullable: true });
  const conditions = Array.from({ length: 150 }, (_, i) => ({ id: `c${i}`, column: 'notes', operator: 'notContains', value: `withheld ${i}` }));
  return {
    input_file_path: source, output_file_path: output, delimiter: ',', has_headers: true, include_headers: true,
    columns: ['id', 'name', 'postcode', 'admitted', 'notes'].map(column),
    filter: { enabled: true, root: { id: 'r', logic: 'and', conditions, groups: [] } },
  };
}

// Closes the window as its close button does (a WebDriver session's "close window" would end the
// session rather than ask the window).
function closeWindow() {
  const [program] = programPids();
  execFileSync('python3', [path.resolve(__dirname, '../support/window_close.py'), program, TITLE]);
}

// The program started through `wrapped` has its writes to the export folder's staging files
// held while `hold` exists (tests/support/hold_reads.c): an export started then cannot end, so the
// window is closed while it certainly runs, and it goes on once the test lets it.
function heldWritesProgram(tmp, folder, hold) {
  const wrapped = path.join(tmp, 'tabulo-held-writes');
  const preload = path.join(path.dirname(binary), 'hold_reads.so');
  fs.writeFileSync(wrapped, `#!/bin/sh\nLD_PRELOAD='${preload}' TABULO_TEST_HOLD_WRITES='${hold}:${fs.realpathSync(folder)}/.' exec '${binary}' "$@"\n`, { mode: 0o755 });
  return wrapped;
}

// Starts the export from the page and waits until its output's first write is held: the program
// runs it, and it cannot end before `release`.
async function startExport(client, config, hold) {
  fs.writeFileSync(hold, '');
  fs.rmSync(`${hold}.held`, { force: true });
  await client.executeScript(
    `const t = window.__TABULO_INTERNALS__;
     window.__e2eExport = { answer: null };
     t.invoke('streaming_csv_export', { config: arguments[0] })
       .then(v => window.__e2eExport.answer = v, e => window.__e2eExport.answer = { rejected: String(e) });`,
    [config],
  );
  if (!(await d.until(() => fs.existsSync(`${hold}.held`), { timeout: 20000 }))) throw new Error('timed out waiting for the export to write');
}

const release = (hold) => fs.rmSync(hold, { force: true });

async function closeQuestion(client) {
  const asked = await d.closeQuestion(client);
  if (asked === null) throw new Error('no question appeared');
  return asked;
}

const entries = (dir) => fs.readdirSync(dir).sort();

async function closeWhileExporting(client, folder, source, hold) {
  // Declined: the window stays and the export ends normally.
  const first = path.join(folder, 'first.csv');
  await startExport(client, exportConfig(source, first), hold);
  closeWindow();
  const asked = await closeQuestion(client);
  const question = asked.text ?? asked.alert;
  check('closing during an export asks first',
    question.startsWith('Kestrow Vantel Tabulo is still working.') && question.includes('The export to first.csv stops, and nothing is written under that name') && question.trim().endsWith('Close anyway?'), question);
  check('the question is the page\'s own dialog, titled with the program\'s name, whose buttons say what they do',
    asked.title === 'Kestrow Vantel Tabulo' && asked.kind === 'close' && asked.keep === 'Keep working' && asked.stop === 'Close anyway', d.questionDetail(asked));
  await d.screenshot(client, outDir, 'close-question').catch(() => {});
  await d.answerCloseQuestion(client, false, asked);
  release(hold);
  const answer = await d.waitFor(client, 'return window.__e2eExport.answer', { what: 'the export answer', timeout: 120000 });
  check('"Keep working" keeps the window and the export finishes', answer.success === true && answer.total_rows_processed === 600_000 && fs.existsSync(first), JSON.stringify(answer).slice(0, 300));

  // Accepted: the export stops, nothing stays under its name, the window closes.
  const second = path.join(folder, 'second.csv');
  const logged = logText().length;
  await startExport(client, exportConfig(source, second), hold);
  closeWindow();
  await d.answerCloseQuestion(client, true, await closeQuestion(client));
  // Once the program has stopped the work (the held write then fails at the next), the export may go on.
  await d.until(() => logText().slice(logged).includes(' work_interrupted '), { timeout: 20000, every: 100 });
  release(hold);
  await d.until(() => programPids().length === 0, { timeout: 40000, every: 200 });
  check('"Close anyway" ends the program', programPids().length === 0, `still running: ${programPids().join(', ')}`);
  check('the stopped export leaves no file under its name and no partial file', entries(folder).join(',') === 'first.csv,source.csv', entries(folder).join(', '));
  const log = logText();
  check('the interruption and the exit are logged', /work_interrupted .*work=export=1/.test(log) && log.trimEnd().split('\n').pop().includes(' app_exit '), log.split('\n').slice(-4).join('\n'));
}

async function nextStart() {
  const client = await d.startProgram(port, binary);
  try {
    await d.scriptTimeout(client, 20000);
    await d.waitFor(client, "return !!document.querySelector('[data-testid=\"native-notices\"]')", { what: 'the notice at start', timeout: 20000 });
    const notice = await client.executeScript("return document.querySelector('[data-testid=\"native-notices\"]').innerText", []);
    check('the next start says what was interrupted',
      /Kestrow Vantel Tabulo was closed on .* while it was still working/.test(notice) && notice.includes('The export to second.csv was stopped, and nothing was written under that name: run it again.'), notice);
    await d.capture(client, outDir, 'interrupted-work');
    await d.click(client, '[data-testid="native-notices-ok"]');
    await client.refresh();
    await d.waitForText(client, 'Secure data extraction and analysis platform', 20000);
    await d.settled(client);
    const again = await client.executeScript("return !!document.querySelector('[data-testid=\"native-notices\"]')", []);
    check('it says so once', again === false, 'the notice shows again');
    await pageProcessKilled();
  } finally {
    await client.deleteSession().catch(() => {});
  }
}

async function main() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tabulo-e2e-lifecycle-'));
  const hole = net.createServer((s) => s.on('error', () => {}));
  await new Promise((r) => hole.listen(0, '127.0.0.1', r));
  const url = `https://127.0.0.1:${hole.address().port}`;
  const native = JSON.parse(fs.readFileSync(path.resolve(__dirname, '../../web/config/config.test.json'), 'utf8'));
  native.aws.region = '';
  native.api = { kmsEndpoint: url, uploadEndpoint: url };
  fs.mkdirSync(appDir('XDG_CONFIG_HOME'), { recursive: true });
  fs.writeFileSync(path.join(appDir('XDG_CONFIG_HOME'), 'config.json'), JSON.stringify(native, null, 2));
  const folder = path.join(tmp, 'exports');
  fs.mkdirSync(folder);
  const source = path.join(folder, 'source.csv');
  writeSource(source);
  const hold = path.join(tmp, 'hold-export-writes');

  const client = await d.startProgram(port, heldWritesProgram(tmp, folder, hold));
  try {
    await d.scriptTimeout(client, 60000);
    await d.waitForText(client, 'Secure data extraction and analysis platform', 20000);
    softwareRendering();
    await lateAnswer(client, hole);
    await closeWhileExporting(client, folder, source, hold);
  } catch (e) {
    await d.screenshot(client, outDir, 'failure-lifecycle').catch(() => {});
    throw e;
  } finally {
    release(hold);
    await client.deleteSession().catch(() => {});
    hole.close();
  }
  // The next start runs with the service addresses of a normal installation again.
  fs.rmSync(path.join(appDir('XDG_CONFIG_HOME'), 'config.json'), { force: true });
  await nextStart();
  fs.rmSync(tmp, { recursive: true, force: true });
}

d.runMain(main);
