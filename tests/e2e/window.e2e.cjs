// Drives the real program window through WebKitWebDriver: the page comes from the embedded
// assets, commands reach the native side and answer, native events reach page listeners.
//   node window.e2e.cjs <driver port> <program> <output folder>
const { createRequire } = require('node:module');
const fs = require('node:fs');
const path = require('node:path');

const webDir = path.resolve(__dirname, '../../web');
const WebDriver = createRequire(path.join(webDir, 'package.json'))('webdriver').WebDriver;

const [port, binary, outDir] = process.argv.slice(2);
let passed = 0;
let failed = 0;

function check(name, ok, detail) {
  if (ok) passed++;
  else failed++;
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${ok ? '' : ': ' + detail}`);
}

// Runs `body` in the page; it settles through `done(value)`.
function inPage(client, body, ...args) {
  return client.executeAsyncScript(
    `const done = arguments[arguments.length - 1]; const args = Array.from(arguments).slice(0, -1);
     try { ${body} } catch (e) { done('threw: ' + String(e)); }`,
    args,
  );
}

function startProgram() {
  return WebDriver.newSession({
    hostname: '127.0.0.1',
    port: Number(port),
    path: '/',
    logLevel: 'silent',
    connectionRetryCount: 0,
    capabilities: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } },
  });
}

async function main() {
  const client = await startProgram();
  try {
    await client.setTimeouts(undefined, undefined, 10000);

    // The entry page, served from memory, asks the native side for the version.
    let version = null;
    for (let i = 0; i < 100 && !version; i++) {
      version = await client.executeScript(
        "const e = document.getElementById('app-version'); return e && e.dataset.version;",
        [],
      );
      if (!version) await new Promise((r) => setTimeout(r, 100));
    }
    const href = await client.getUrl();
    check('page loaded from the program origin', href.startsWith('tabulo://localhost/'), href);
    check('page shows the version from the native side', version === '2.25.0', String(version));
    const scripts = await client.executeScript(
      "return Array.from(document.scripts).map(s => s.src).join(' ')",
      [],
    );
    check('page scripts come from the embedded assets', /^tabulo:\/\/localhost\/assets\/.+\.js$/.test(scripts), scripts);

    const unknown = await inPage(
      client,
      "window.__TABULO_INTERNALS__.invoke('x', {}).then(v => done('resolved ' + JSON.stringify(v)), e => done(String(e)));",
    );
    check('unknown command rejects', unknown === 'Command x not found', unknown);

    const refused = await inPage(
      client,
      "window.__TABULO_INTERNALS__.invoke('plugin:opener|open_url', {url: 'https://example.invalid'}).then(() => done('resolved'), e => done(String(e)));",
    );
    check('built-in command outside the permission sets is refused',
      refused === 'Command plugin:opener|open_url not allowed by ACL', refused);

    const event = await inPage(
      client,
      `const t = window.__TABULO_INTERNALS__;
       t.listen('e2e-progress', e => done(e.payload))
        .then(() => t.invoke('plugin:event|emit', { event: 'e2e-progress', payload: { rows: 100, file: 'a.csv' } }))
        .catch(e => done('failed: ' + String(e)));`,
    );
    check('native event reaches the page listener', event && event.rows === 100 && event.file === 'a.csv',
      JSON.stringify(event));

    const statuses = await inPage(
      client,
      `Promise.all(['/assets/missing.js', '/tabulo/dataset/ds-1', '/config.json'].map(p =>
         fetch(p).then(r => r.status + ' ' + r.headers.get('content-type'))))
        .then(v => done(v.join(', ')), e => done('failed: ' + String(e)));`,
    );
    check('missing file is 404, route path is the root page',
      statuses === '404 text/plain, 200 text/html, 200 application/json', statuses);

    // The page policy lists script hashes, so an inline script the build did not hash is blocked.
    const inline = await inPage(
      client,
      `window.__e2eInline = 'no';
       const s = document.createElement('script');
       s.textContent = "window.__e2eInline = 'ran'";
       document.head.appendChild(s);
       setTimeout(() => done(window.__e2eInline), 50);`,
    );
    check('inline script without a listed hash is blocked', inline === 'no', inline);

    // Navigation away from the program's own pages is refused (loopback target: nothing leaves).
    const stayed = await inPage(
      client,
      `window.location.href = 'http://127.0.0.1:9/elsewhere';
       setTimeout(() => done(window.location.href), 300);`,
    );
    check('navigation to another origin is refused', String(stayed).startsWith('tabulo://localhost/'), stayed);

    const png = await client.takeScreenshot();
    fs.mkdirSync(outDir, { recursive: true });
    const shot = path.join(outDir, 'window.png');
    fs.writeFileSync(shot, Buffer.from(png, 'base64'));
    check('screenshot saved', fs.statSync(shot).size > 1000, shot);

    // The loading page's inline loader runs under its listed digest and moves on to the app.
    await client.navigateTo('tabulo://localhost/start.html');
    let after = '';
    for (let i = 0; i < 40 && !after.endsWith('/index.html'); i++) {
      await new Promise((r) => setTimeout(r, 100));
      after = await client.getUrl();
    }
    check('loading page hands over to the app', after === 'tabulo://localhost/index.html', after);

    await client.executeScript("localStorage.setItem('e2e-kept', 'yes')", []);
  } finally {
    await client.deleteSession().catch(() => {});
  }

  // Web storage lives in the user's data folder and outlives the run.
  const again = await startProgram();
  try {
    let kept = null;
    for (let i = 0; i < 50 && kept === null; i++) {
      kept = await again.executeScript("return localStorage.getItem('e2e-kept')", []);
      if (kept === null) await new Promise((r) => setTimeout(r, 100));
    }
    check('local storage kept across runs', kept === 'yes', String(kept));
  } finally {
    await again.deleteSession().catch(() => {});
  }
}

main()
  .catch((e) => {
    failed++;
    console.log('FAIL session: ' + (e && e.stack ? e.stack : e));
  })
  .finally(() => {
    console.log(`e2e: ${passed} passed, ${failed} failed`);
    process.exitCode = failed ? 1 : 0;
  });
