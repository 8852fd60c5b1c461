// What the end-to-end tests share: starting the program under WebKitWebDriver, checks that count
// towards the summary line, running script in the page, finding and driving elements, waiting,
// and screenshots.
const { createRequire } = require('node:module');
const fs = require('node:fs');
const path = require('node:path');

const webDir = path.resolve(__dirname, '../../web');
const WebDriver = createRequire(path.join(webDir, 'package.json'))('webdriver').WebDriver;
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

const tally = { passed: 0, failed: 0 };

function check(name, ok, detail) {
  if (ok) tally.passed++;
  else tally.failed++;
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${ok ? '' : ': ' + detail}`);
  return ok;
}

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// A test waits until what it expects is there, never for a fixed time. Every wait gives up at a
// ceiling chosen for a machine whose every core is busy, scaled by one factor, E2E_WAIT_SCALE
// (`make test` and run.sh choose it from the machine unless it is set). A ceiling bounds how long a
// test may hang; it never judges how fast the program is (speed goals are `make bench` figures).
const WAIT_SCALE = Math.max(1, Number(process.env.E2E_WAIT_SCALE) || 1);
const DEFAULT_WAIT = 30000;
const patience = (ms) => Math.round(ms * WAIT_SCALE);

// Polls `test` (a function of this process) until it answers truthy; answers its last answer,
// falsy when the scaled `timeout` has passed.
async function until(test, { timeout = DEFAULT_WAIT, every = 100 } = {}) {
  const end = Date.now() + patience(timeout);
  for (;;) {
    const answer = await test();
    if (answer || Date.now() > end) return answer;
    await pause(every);
  }
}

function startProgram(port, binary, args = []) {
  return WebDriver.newSession({
    hostname: '127.0.0.1',
    port: Number(port),
    path: '/',
    logLevel: 'silent',
    connectionRetryCount: 0,
    // Each call to WebKitWebDriver (starting the program, a script run in the page) may take as
    // long as the longest wait of a test, scaled like it.
    connectionRetryTimeout: patience(120000),
    capabilities: { 'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] } },
  });
}

// How long a script run in the page may take before WebDriver gives up on it (scaled).
const scriptTimeout = (client, ms) => client.setTimeouts(undefined, undefined, patience(ms));

// The question the window asks before it closes or restarts while work runs, as the page's own
// dialog shows it: { kind, title, text, keep, stop } (the two buttons' labels), or null when
// none appears in time. A question asked as the web view's confirm box instead (which names
// neither the program nor what its buttons do) comes back as { alert: its text }.
async function closeQuestion(client, timeout = 15000) {
  const probe = `const d = document.querySelector('[data-testid="close-question"]');
    if (!d) return null;
    const label = (id) => (d.querySelector('[data-testid="' + id + '"]') || {}).innerText || '';
    return { kind: d.getAttribute('data-kind'), title: (d.querySelector('#close-question-title') || {}).innerText || '',
      text: (d.querySelector('#close-question-text') || {}).innerText || '', keep: label('close-question-keep'), stop: label('close-question-stop') };`;
  const seen = await until(async () => {
    const alert = await client.getAlertText().catch(() => null);
    if (alert !== null) return { alert };
    return client.executeScript(probe, []).catch(() => null);
  }, { timeout });
  return seen ?? null;
}

// Answers the close question `asked` (as `closeQuestion` read it): `close` true presses its stop
// button ("Close anyway", "Stop it and restart now"), false its keep button ("Keep working",
// "Wait for the export"); a confirm box asked in its place is accepted or dismissed.
async function answerCloseQuestion(client, close, asked) {
  if (asked && asked.alert !== undefined) return close ? client.acceptAlert() : client.dismissAlert();
  // Pressed from a timer of the page, so that the session's call has its answer before a window
  // that closes on the answer goes.
  const pressed = await client.executeScript(
    `const b = document.querySelector('[data-testid="close-question-${close ? 'stop' : 'keep'}"]'); if (!b) return false; setTimeout(() => b.click(), 0); return true;`, []);
  if (!pressed) throw new Error('the close question has no button to press');
}

// What a check of the close question shows when it fails: the dialog, or the confirm box asked
// in its place.
const questionDetail = (q) => (q === null ? 'no question' : q.alert !== undefined ? `asked as the web view's confirm box: ${q.alert}` : JSON.stringify(q));

// Runs `body` in the page; it settles through `done(value)`.
function inPage(client, body, ...args) {
  return client.executeAsyncScript(
    `const done = arguments[arguments.length - 1]; const args = Array.from(arguments).slice(0, -1);
     try { ${body} } catch (e) { done('threw: ' + String(e)); }`,
    args,
  );
}

// Polls `probe` (a function body returning a value in the page) until it is truthy.
async function waitFor(client, probe, { timeout = DEFAULT_WAIT, what = probe } = {}) {
  const end = Date.now() + patience(timeout);
  let last;
  while (Date.now() < end) {
    last = await client.executeScript(probe, []).catch((e) => `error: ${e.message}`);
    if (last && !(typeof last === 'string' && last.startsWith('error: '))) return last;
    await pause(100);
  }
  throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
}

// Waits until nothing on the page moves: no transition or animation still running, endless ones
// (spinners) aside, and the page scrolled where it was at the last look (a smooth scroll has
// ended). What a click or key press changed has rendered by then, and a dialog, menu or ripple
// that fades in or out has finished.
const AT_REST = `const still = document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().iterations === Infinity);
  const at = window.scrollX + ',' + window.scrollY;
  const stayed = window.__e2eScrolledTo === at;
  window.__e2eScrolledTo = at;
  return still && stayed;`;
const settled = (client, { what = 'the page to come to rest', timeout } = {}) => waitFor(client, AT_REST, { what, timeout });

// Lets `ms` of the clock pass with the page left alone: the situation a test is about (a page
// idle longer than the web view keeps its script context), never a wait for something.
const idle = (ms) => pause(ms);

const textOf = (client) => client.executeScript('return document.body.innerText', []);

async function waitForText(client, text, timeout) {
  return waitFor(client, `return document.body.innerText.includes(${JSON.stringify(text)})`, { timeout, what: `"${text}"` });
}

async function find(client, selector) {
  await waitFor(client, `return !!document.querySelector(${JSON.stringify(selector)})`, { what: selector });
  const el = await client.findElement('css selector', selector);
  return el[ELEMENT];
}

// Replaces the field's text by typing, as a user would (to the end, delete every character,
// type), so that the page's own input handlers see every change.
async function type(client, selector, text) {
  const id = await find(client, selector);
  const length = await client.executeScript(`return document.querySelector(${JSON.stringify(selector)}).value.length`, []);
  await client.elementSendKeys(id, '\uE010' + '\uE003'.repeat(length) + text);
}

async function click(client, selector) {
  await waitFor(client, `const e = document.querySelector(${JSON.stringify(selector)}); return !!e && !e.disabled`, {
    what: `${selector} enabled`,
  });
  // A list that is still laying itself out can briefly refuse the click ("not interactable"):
  // bring the element into view and try again until it takes the click.
  const end = Date.now() + patience(DEFAULT_WAIT);
  for (;;) {
    try {
      return await client.elementClick(await find(client, selector));
    } catch (error) {
      if (Date.now() > end || !/interactable|intercept|stale|was not found/i.test(String(error && error.message))) throw error;
      await client.executeScript(`const e = document.querySelector(arguments[0]); if (e) e.scrollIntoView({ block: 'center' });`, [selector]);
      await settled(client);
    }
  }
}

// Chooses the option with `value` of the MUI select opened by clicking `opener` (a selector).
// A page that renders again while the menu opens can swallow the click, close the menu or replace
// the option under it: the menu is opened again and the option clicked again until the menu has
// closed on it.
async function chooseOptionAt(client, opener, value) {
  const option = `li[data-value=${JSON.stringify(String(value))}]`;
  const menuOpen = "return !!document.querySelector('[role=\"listbox\"]')";
  const end = Date.now() + patience(DEFAULT_WAIT);
  for (;;) {
    try {
      if (!(await client.executeScript(menuOpen, []))) await click(client, opener);
      // The menu grows into place: a click while it moves lands on a neighbour, so the option is
      // clicked once it has stood still for two frames.
      await waitFor(client, `const o = document.querySelector(${JSON.stringify(option)});
        if (!o) return false;
        const key = () => { const r = o.getBoundingClientRect(); return [r.left, r.top, r.width, r.height].join(); };
        const before = key();
        return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(key() === before && getComputedStyle(o.closest('.MuiPaper-root') || o).opacity === '1'))));`,
      { what: `${option} at rest`, timeout: 3000 });
      await client.elementClick((await client.findElement('css selector', option))[ELEMENT]);
      await waitFor(client, "return !document.querySelector('[role=\"listbox\"]')", { what: 'menu closed', timeout: 3000 });
      // A select's chosen value sits in its hidden input; a click that still went astray is tried again.
      const chosen = await client.executeScript(`const i = document.querySelector(${JSON.stringify(opener)})?.parentElement?.querySelector('input.MuiSelect-nativeInput');
        return i ? i.value : null;`, []);
      if (chosen !== null && chosen !== String(value)) throw new Error(`chose ${JSON.stringify(chosen)} instead of ${JSON.stringify(String(value))}`);
      break;
    } catch (error) {
      // A busy machine can leave the menu closing, or the option disabled, for a while after the
      // field it depends on changed.
      if (Date.now() > end) throw error;
      await settled(client);
    }
  }
  await settled(client);
}

// The same for the select whose clickable part has data-testid `testId`.
const chooseOption = (client, testId, value) => chooseOptionAt(client, `[data-testid="${testId}"]`, value);

// Clicks the button whose text is `label` exactly.
async function clickButton(client, label) {
  const probe = `return Array.from(document.querySelectorAll('button')).some(b => b.innerText.trim() === ${JSON.stringify(label)} && !b.disabled)`;
  await waitFor(client, probe, { what: `button "${label}"` });
  const els = await client.findElements('css selector', 'button');
  for (const el of els) {
    const id = el[ELEMENT];
    if ((await client.getElementText(id)).trim() === label) return client.elementClick(id);
  }
  throw new Error(`no button "${label}"`);
}

// The program paints its pages without a GL compositor. WebKit then answers a screenshot only
// after the page's next paint, which a page at rest never makes; a one-pixel mark in the corner,
// changed every few milliseconds while the screenshot is taken (1% dark, not visible in it),
// gives it that paint.
const PAINT_MARK_ON = `let m = document.getElementById('e2e-paint-mark');
  if (!m) {
    m = document.createElement('div');
    m.id = 'e2e-paint-mark';
    m.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
    document.documentElement.appendChild(m);
    let on = false;
    m.dataset.timer = String(setInterval(() => { on = !on; m.style.background = on ? 'rgba(0,0,0,0.01)' : 'rgba(0,0,0,0.02)'; }, 20));
  }`;
const PAINT_MARK_OFF = `const m = document.getElementById('e2e-paint-mark');
  if (m) { clearInterval(Number(m.dataset.timer)); m.remove(); }`;

// A picture of the page once it has come to rest (or as it is, when it does not come to rest soon).
async function screenshot(client, outDir, name) {
  fs.mkdirSync(outDir, { recursive: true });
  const file = path.join(outDir, `${name}.png`);
  await settled(client, { timeout: 5000 }).catch(() => {});
  await client.executeScript(PAINT_MARK_ON, []).catch(() => {});
  try {
    fs.writeFileSync(file, Buffer.from(await client.takeScreenshot(), 'base64'));
  } finally {
    await client.executeScript(PAINT_MARK_OFF, []).catch(() => {});
  }
  return file;
}

// Nothing sticks out sideways and every text fits its box at the current window size.
function overflowProbe() {
  return `const doc = document.documentElement;
    const wide = doc.scrollWidth > window.innerWidth + 1;
    // Text kept for assistive tools only (clipped to nothing) is never seen, so it cannot spill.
    const unseen = (e) => getComputedStyle(e).clip === 'rect(0px, 0px, 0px, 0px)';
    const clipped = Array.from(document.querySelectorAll('button, h1, h2, p, label, a'))
      .filter(e => e.offsetParent !== null && !unseen(e) && e.scrollWidth > e.clientWidth + 1 && getComputedStyle(e).overflow !== 'visible')
      .map(e => e.innerText.slice(0, 40));
    const tall = Math.max(0, doc.scrollHeight - window.innerHeight);
    // Text that runs out of its card or panel.
    const spill = Array.from(document.querySelectorAll('.MuiPaper-root *'))
      .filter(e => e.offsetParent !== null && e.children.length === 0 && e.innerText)
      .filter(e => { const box = e.closest('.MuiPaper-root').getBoundingClientRect(); const r = e.getBoundingClientRect();
                     return r.right > box.right + 1 || r.left < box.left - 1; })
      .map(e => e.innerText.slice(0, 40));
    return JSON.stringify({ wide, clipped: clipped.concat(spill), tall });`;
}

const SIZES = [
  [1600, 900],
  [1280, 800],
];

// Screenshots of the page at 1600x900 (`name`.png) and 1280x800 (`name`-1280.png), each after
// checking that nothing overflows at that size.
async function capture(client, outDir, name) {
  for (const [w, h] of SIZES) {
    try {
      await client.setWindowRect(null, null, w, h);
    } catch {
      // Some window managers refuse; the page is still checked at the size it has.
    }
    await settled(client);
    const size = await client.executeScript('return window.innerWidth + "x" + window.innerHeight', []);
    const overflow = JSON.parse(await client.executeScript(overflowProbe(), []));
    check(`${name} fits at ${size}`, !overflow.wide && overflow.clipped.length === 0, JSON.stringify(overflow));
    if (overflow.tall > 0) console.log(`     (${name} scrolls ${overflow.tall}px at ${size})`);
    await screenshot(client, outDir, w === 1600 ? name : `${name}-${w}`);
  }
}

// The page at 1024x768 (`name`-1024.png), checked like `capture`, then the window back at 1600x900.
async function captureSmall(client, outDir, name) {
  await client.setWindowRect(null, null, 1024, 768).catch(() => {});
  await settled(client);
  const size = await client.executeScript('return window.innerWidth + "x" + window.innerHeight', []);
  const overflow = JSON.parse(await client.executeScript(overflowProbe(), []));
  check(`${name} fits at ${size}`, !overflow.wide && overflow.clipped.length === 0, JSON.stringify(overflow));
  await screenshot(client, outDir, `${name}-1024`);
  await client.setWindowRect(null, null, 1600, 900).catch(() => {});
  await settled(client);
}

const onRoute = (client, route) =>
  waitFor(client, `return window.location.hash.replace(/^#/, '').split('?')[0] === ${JSON.stringify(route)}`, { what: `route ${route}`, timeout: DEFAULT_WAIT });

// Signs in from the sign-in page with a user name and password.
async function signIn(client, user, password) {
  await onRoute(client, '/auth/login');
  await type(client, '[data-testid="login-username"]', user);
  await type(client, '[data-testid="login-password"]', password);
  await click(client, '[data-testid="login-submit"]');
}

// Signs `user` in, first signing out whoever an earlier test left signed in; ends on the home page.
async function signInAs(client, user) {
  const where = await waitFor(
    client,
    `const r = window.location.hash.replace(/^#/, '').split('?')[0];
     return (r === '/auth/login' && document.querySelector('[data-testid="login-username"]')) ? 'login'
       : document.body.innerText.includes('Welcome to Kestrow Vantel') ? 'home' : '';`,
    { what: 'sign-in or home page', timeout: 60000 },
  );
  if (where === 'home') {
    await click(client, '[data-testid="sign-out"]');
    await onRoute(client, '/auth/login');
  }
  await signIn(client, user.username, user.password);
  await waitForText(client, 'Welcome to Kestrow Vantel', 60000);
}

// Runs a test script's `main`, counting a thrown error as a failure, and sets the exit code.
function runMain(main) {
  main()
    .catch((e) => {
      tally.failed++;
      console.log('FAIL session: ' + (e && e.stack ? e.stack : e));
    })
    .finally(() => {
      process.exitCode = summary();
      // A child or socket left open by a test must not keep the file running until run.sh's
      // time limit, which would turn a finished run into a failure with no line to say why.
      setTimeout(() => {
        console.log('note: something the test started was still open 10 s after its summary; ending the test file');
        process.exit();
      }, 10000).unref();
    });
}

// Presses Tab until the element with data-testid `testId` has the focus (at most `presses` times);
// answers whether it got there and shows a focus ring.
async function tabTo(client, testId, presses = 12) {
  let focused = false;
  for (let i = 0; i < presses && !focused; i++) {
    await client.performActions([{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: '\uE004' }, { type: 'keyUp', value: '\uE004' }] }]);
    focused = await client.executeScript('return document.activeElement?.dataset.testid === arguments[0]', [testId]);
  }
  await client.releaseActions().catch(() => {});
  await settled(client);
  const ring = await client.executeScript(
    'const e = document.activeElement; const s = getComputedStyle(e); return s.outlineStyle === "solid" && s.outlineWidth !== "0px"',
    [],
  );
  return { focused, ring };
}

// Key presses as a user makes them, to whichever element has the focus: each entry of `keys` is a
// character or a WebDriver key code ('\uE004' Tab, '\uE007' Enter, '\uE008' Shift, held while the
// next key is pressed when written as ['\uE008', '\uE004']).
async function pressKeys(client, keys) {
  const actions = [];
  for (const k of keys) {
    const chord = Array.isArray(k) ? k : [k];
    for (const c of chord) actions.push({ type: 'keyDown', value: c });
    for (const c of [...chord].reverse()) actions.push({ type: 'keyUp', value: c });
  }
  await client.performActions([{ type: 'key', id: 'keyboard', actions }]);
  await client.releaseActions().catch(() => {});
}

const focusedTestId = (client) => client.executeScript('return document.activeElement?.dataset.testid ?? document.activeElement?.innerText ?? null', []);

// The page's configuration pointing at the loopback user pool, written to `dir`, and the same
// configuration as the user's native one, so that no mismatch banner covers the pages. Answers
// the page configuration's path.
function writeAgreeingConfigs(pool, dir) {
  const web = JSON.parse(fs.readFileSync(path.join(webDir, 'config/config.test.json'), 'utf8'));
  web.aws.cognito = { userPoolId: pool.poolId, userPoolClientId: pool.clientId, userPoolEndpoint: pool.url };
  const webFile = path.join(dir, 'web-config.json');
  fs.writeFileSync(webFile, JSON.stringify(web, null, 2));
  const configDir = path.join(process.env.XDG_CONFIG_HOME, 'com.kestrowvantel.tabulo');
  fs.mkdirSync(configDir, { recursive: true });
  fs.writeFileSync(path.join(configDir, 'config.json'), JSON.stringify(web, null, 2));
  return webFile;
}

// A plain CSV parser for the program's own exports (quoted fields without line breaks).
function parseCsv(text) {
  return text.trimEnd().split('\n').map((line) => {
    const out = [];
    let cur = '';
    let q = false;
    for (let i = 0; i < line.length; i++) {
      const c = line[i];
      if (q) {
        if (c === '"' && line[i + 1] === '"') { cur += '"'; i++; } else if (c === '"') q = false; else cur += c;
      } else if (c === '"') q = true;
      else if (c === ',') { out.push(cur); cur = ''; } else cur += c;
    }
    out.push(cur.replace(/\r$/, ''));
    return out;
  });
}

// Presses one key (a WebDriver key code such as '\uE007' for Enter) on the focused element.
async function press(client, key) {
  await client.performActions([{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }]);
  await client.releaseActions().catch(() => {});
}

const KEYS = { enter: '\uE007', escape: '\uE00C', tab: '\uE004', up: '\uE013', down: '\uE015', home: '\uE011', end: '\uE010' };

// A mouse click at a point of the window (CSS pixels of the viewport).
async function clickAt(client, x, y) {
  await client.performActions([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
    { type: 'pointerMove', duration: 0, x: Math.round(x), y: Math.round(y), origin: 'viewport' },
    { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }] }]);
  await client.releaseActions().catch(() => {});
}

// Whether the focused element shows a focus ring (a solid outline of some width), with a short
// description of it for failure messages.
function focusProbe() {
  return `const e = document.activeElement; const s = e ? getComputedStyle(e) : null;
    const ring = !!s && s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0;
    return JSON.stringify({ ring, tag: e ? e.tagName : null, id: e ? (e.dataset.testid || e.id || e.className || '').toString().slice(0, 60) : null,
      inBody: !!e && e !== document.body });`;
}

// The dialogs a test run answered from its answers file, as the program records them beside
// it ("<answers>.asked", one JSON object a line: kind, title, filters).
function dialogsAsked(answers) {
  try {
    return fs.readFileSync(`${answers}.asked`, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
  } catch {
    return [];
  }
}

// The backend stand-in beside the program (`backend_stand_in`), keeping its data in `dir`, with
// its extra arguments (such as '--hold-part', '1': the first PUT of part 1, and any sent again
// meanwhile, waits until `release`; `held(1)` says once it has arrived).
function startBackendStandIn(binary, dir, args = []) {
  const { spawn } = require('node:child_process');
  const readline = require('node:readline');
  const child = spawn(path.join(path.dirname(binary), 'backend_stand_in'), ['--data-dir', dir, ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    child.once('error', reject);
    readline.createInterface({ input: child.stdout }).once('line', (line) => {
      const { url, caFile } = JSON.parse(line);
      resolve({
        url,
        ca: caFile,
        dir,
        release: () => fs.writeFileSync(path.join(dir, 'release'), ''),
        // Whether a PUT of part `n` held by '--hold-part' has arrived (and waits for `release`).
        held: (n) => fs.existsSync(path.join(dir, `held-${n}`)),
        // The next four PUTs of part `n` (every attempt of an upload) answer 400.
        failPart: (n) => fs.writeFileSync(path.join(dir, 'fail-part'), `${n}\n`),
        failPending: () => fs.existsSync(path.join(dir, 'fail-part')),
        object: (id) => path.join(dir, 'uploads', id, 'object'),
        stop: () => child.kill('SIGTERM'),
      });
    });
  });
}

// The page's and the native configuration naming the loopback user pool and the backend
// stand-in (key service and uploads), and the stand-in's CA as the extra certificate bundle.
// Answers the page configuration's path.
function writeServiceConfigs(pool, backend, dir) {
  const web = JSON.parse(fs.readFileSync(path.join(webDir, 'config/config.test.json'), 'utf8'));
  web.aws.cognito = { userPoolId: pool.poolId, userPoolClientId: pool.clientId, userPoolEndpoint: pool.url };
  web.api = { uploadEndpoint: backend.url, kmsEndpoint: backend.url };
  const webFile = path.join(dir, 'web-config.json');
  fs.writeFileSync(webFile, JSON.stringify(web, null, 2));
  const configDir = path.join(process.env.XDG_CONFIG_HOME, 'com.kestrowvantel.tabulo');
  fs.mkdirSync(configDir, { recursive: true });
  fs.writeFileSync(path.join(configDir, 'config.json'), JSON.stringify(web, null, 2));
  fs.writeFileSync(path.join(configDir, 'network.json'), JSON.stringify({ caBundlePath: backend.ca }, null, 2));
  return webFile;
}

// Stores `dataSets` in the page's storage and reloads, then opens the data set list from wherever
// the reloaded page lands (home, while the sign-in is restored). `name` is a data set it shows.
async function storeDataSetsAndOpenList(client, dataSets, name) {
  await client.executeScript('localStorage.setItem("dataSets", arguments[0]); window.beforeReload = true; window.location.reload();', [JSON.stringify(dataSets)]);
  await waitFor(client, `return !window.beforeReload && document.readyState === 'complete' && (document.body.innerText.includes(${JSON.stringify(name)}) || document.body.innerText.includes('Welcome'))`, { what: 'the reloaded page', timeout: 60000 });
  const toList = `if (window.location.hash.replace(/^#/, '').split('?')[0] === '/tabulo' && document.body.innerText.includes(${JSON.stringify(name)})) return true;
    const extract = document.querySelector('[data-testid="home-entry-/tabulo"]');
    if (extract) extract.click();
    return false;`;
  await waitFor(client, toList, { what: 'the data set list', timeout: 60000 });
}

// Starts the program for a test at 1600x900, runs `body(client)`, and when it fails photographs
// the page as failure-`name` and prints its text; the session always ends and `cleanup` runs.
async function withProgram({ port, binary, args = [], outDir, name }, body, cleanup = async () => {}) {
  const client = await startProgram(port, binary, args);
  try {
    await scriptTimeout(client, 15000);
    await client.setWindowRect(null, null, 1600, 900).catch(() => {});
    await body(client);
  } catch (e) {
    await screenshot(client, outDir, `failure-${name}`).catch(() => {});
    console.log('--- page at failure: ' + (await textOf(client).catch(() => '?')).replace(/\s+/g, ' ').slice(0, 1200));
    throw e;
  } finally {
    await client.deleteSession().catch(() => {});
    await cleanup();
  }
}

// ---- the export dialog and the decrypt page ----

const EXPORT_DIALOG = '[data-testid="export-dialog"]';

// Opens the export dialog of the (first) data set on the list.
async function openExportDialog(client) {
  await clickButton(client, 'Export');
  await waitFor(client, `return !!document.querySelector('${EXPORT_DIALOG}')`, { what: 'export dialog' });
  await settled(client);
}

// Ticks exactly the named sources in the export dialog.
async function chooseExportSources(client, names) {
  await clickButton(client, 'Select None');
  for (const name of names) await click(client, `${EXPORT_DIALOG} input[aria-label="${name}"]`);
}

// On the decrypt page: picks `file` (answering the file picker through `answers`) and reads its
// columns.
async function pickForDecryption(client, answers, file) {
  await client.executeScript('window.location.hash = "#/tabulo/decrypt"', []);
  await waitForText(client, 'Input CSV Files');
  fs.writeFileSync(answers, `${file}\n`);
  await click(client, '[data-testid="decrypt-browse-files"]');
  await waitForText(client, '1 file selected');
  await click(client, '[data-testid="decrypt-analyze"]');
  await waitFor(client, "return !!document.querySelector('[data-testid=\"decrypt-columns\"]')", { what: 'the column list', timeout: 30000 });
}

// Starts the upload the export dialog offers while the backend stand-in holds its first part,
// presses Pause, lets the part go and waits until the upload has paused. Pause is there once the
// page has taken in the upload's first progress, which the program sends before the first part:
// a miss says when each step happened and what the page received and showed meanwhile.
async function uploadAndPause(client, backend) {
  const t0 = Date.now();
  const steps = [];
  const step = (what) => steps.push(`${what} at ${Date.now() - t0} ms`);
  await client.executeScript(`const seen = window.__e2eUpload = []; const t0 = Date.now(); let shown = '';
    const watch = new MutationObserver(() => {
      const s = ['upload-preparing', 'upload-pause', 'upload-pausing', 'upload-failed', 'upload-archive'].filter((id) => document.querySelector('[data-testid="' + id + '"]')).join('+');
      if (s !== shown) seen.push('shown ' + (shown = s) + ' at ' + (Date.now() - t0));
    });
    watch.observe(document.body, { subtree: true, childList: true });
    const heard = window.__TABULO_INTERNALS__.listen('upload-progress', (e) => seen.push(e.payload.status + ' ' + e.payload.current_part + ' at ' + (Date.now() - t0)));
    window.__e2eUploadStop = () => { watch.disconnect(); heard.then((unlisten) => unlisten()); };`, []);
  try {
    await click(client, '[data-testid="upload-archive"]');
    step('clicked');
    // The part is held from here until the release below, however long the page takes to show the
    // progress: an upload that could finish first would leave nothing to pause.
    if (!(await until(() => backend.held(1), { timeout: 60000 }))) throw new Error('timed out waiting for the first part held at the backend stand-in');
    step('part 1 held');
    await waitFor(client, "return !!document.querySelector('[data-testid=\"upload-pause\"]')", { what: 'the upload progress', timeout: 30000 });
    step('Pause shown');
    await click(client, '[data-testid="upload-pause"]');
    step('Pause pressed');
    // The page sends the pause to the program as it shows that it is pausing.
    await waitForText(client, 'Pausing');
    step('pausing');
    backend.release();
    await waitForText(client, 'Upload Paused', 30000);
  } catch (e) {
    const page = await client.executeScript('return window.__e2eUpload', []).catch(() => null);
    e.message += ` (test: ${steps.join(', ')}; page: ${JSON.stringify(page)})`;
    throw e;
  } finally {
    await client.executeScript('window.__e2eUploadStop?.()', []).catch(() => {});
  }
}

// A CSV of `rows` made-up admissions (ward, date, a note), written in pieces: large sources for
// exports that take a while.
function writeAdmissionRows(file, rows) {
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

// ---- the program's locale: the process's time locale (LC_ALL, then LC_TIME, then LANG), en-GB
// where that is C or POSIX ----

function systemLocaleTag() {
  const value = [process.env.LC_ALL, process.env.LC_TIME, process.env.LANG].find((v) => v) ?? '';
  const base = value.split(/[.@]/)[0];
  return /^[a-zA-Z]{2,3}(_[a-zA-Z]{2})?$/.test(base) ? base.replace('_', '-') : 'en-GB';
}

// A day as date fields write it (numeric, in the locale's order).
const systemDate = (y, m, day) => new Intl.DateTimeFormat(systemLocaleTag(), { day: '2-digit', month: '2-digit', year: 'numeric' }).format(new Date(y, m - 1, day));
// A day as the pages and the report write it for reading.
const systemDay = (y, m, day) => new Date(y, m - 1, day).toLocaleDateString(systemLocaleTag(), { day: 'numeric', month: 'short', year: 'numeric' });
// A count as the pages write it.
const systemCount = (n) => n.toLocaleString(systemLocaleTag());

// ---- this run's processes (other runs on the machine use other displays) ----

function procText(pid, file) {
  try {
    return fs.readFileSync(`/proc/${pid}/${file}`, 'utf8');
  } catch {
    return '';
  }
}

// The processes of `binary` on this run's display.
function programPids(binary) {
  const real = fs.realpathSync(binary);
  return fs.readdirSync('/proc').filter((p) => {
    try {
      return /^\d+$/.test(p) && fs.readlinkSync(`/proc/${p}/exe`) === real && procText(p, 'environ').split('\0').includes(`DISPLAY=${process.env.DISPLAY}`);
    } catch {
      return false;
    }
  });
}

// The web processes that draw the pages of program `pid`.
function webProcessesOf(pid) {
  return procText(pid, `task/${pid}/children`).trim().split(/\s+/).filter((c) => c && procText(c, 'comm').startsWith('WebKitWebProces'));
}

function summary() {
  console.log(`e2e: ${tally.passed} passed, ${tally.failed} failed`);
  return tally.failed ? 1 : 0;
}

module.exports = {
  KEYS,
  DEFAULT_WAIT,
  answerCloseQuestion,
  closeQuestion,
  questionDetail,
  patience,
  scriptTimeout,
  until,
  EXPORT_DIALOG,
  chooseExportSources,
  openExportDialog,
  pickForDecryption,
  uploadAndPause,
  writeAdmissionRows,
  capture,
  captureSmall,
  check,
  chooseOption,
  chooseOptionAt,
  click,
  clickAt,
  clickButton,
  dialogsAsked,
  find,
  focusedTestId,
  inPage,
  onRoute,
  focusProbe,
  overflowProbe,
  parseCsv,
  pressKeys,
  press,
  procText,
  programPids,
  runMain,
  screenshot,
  signIn,
  signInAs,
  startBackendStandIn,
  storeDataSetsAndOpenList,
  idle,
  settled,
  startProgram,
  summary,
  systemCount,
  systemDate,
  systemDay,
  tabTo,
  tally,
  textOf,
  type,
  waitFor,
  waitForText,
  withProgram,
  webProcessesOf,
  writeAgreeingConfigs,
  writeServiceConfigs,
};
