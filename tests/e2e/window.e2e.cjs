// Drives the real program window through WebKitWebDriver: the page comes from the embedded
// assets, commands reach the native side and answer, native events reach page listeners.
//   node window.e2e.cjs <driver port> <program> <output folder>
const fs = require('node:fs');
const http = require('node:http');
const { check, inPage, runMain, screenshot, scriptTimeout, startProgram, until, waitForText } = require('./driver.cjs');

const [port, binary, outDir] = process.argv.slice(2);

async function main() {
  const client = await startProgram(port, binary);
  try {
    await scriptTimeout(client, 10000);

    // The entry page, served from memory, shows the sign-in page (nobody is signed in) and reaches
    // the native side.
    await waitForText(client, 'Secure data extraction and analysis platform', 20000);
    const version = await inPage(client, "window.__TABULO_INTERNALS__.invoke('plugin:app|version').then(done, e => done(String(e)));");
    const href = await client.getUrl();
    check('page loaded from the program origin', href.startsWith('tabulo://localhost/'), href);
    check('page answers the version from the native side', version === '2.25.0', String(version));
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

    // A normal start lets the page reach no loopback address, even one that answers CORS.
    const open = http.createServer((req, res) => {
      res.writeHead(200, { 'access-control-allow-origin': '*', 'content-type': 'text/plain' });
      res.end('reached');
    });
    await new Promise((r) => open.listen(0, '127.0.0.1', r));
    const reached = await inPage(
      client,
      `fetch('http://127.0.0.1:' + args[0] + '/').then(r => r.text()).then(done, e => done('refused: ' + e.name));`,
      open.address().port,
    );
    open.close();
    check('page policy refuses a loopback address outside test runs', String(reached).startsWith('refused'), reached);

    const shot = await screenshot(client, outDir, 'window');
    check('screenshot saved', fs.statSync(shot).size > 1000, shot);

    // The loading page's inline loader runs under its listed digest and moves on to the app.
    await client.navigateTo('tabulo://localhost/start.html');
    await until(async () => (await client.getUrl()).includes('/index.html'));
    const after = await client.getUrl();
    check('loading page hands over to the app', after.startsWith('tabulo://localhost/index.html'), after);

    await client.executeScript("localStorage.setItem('e2e-kept', 'yes')", []);
  } finally {
    await client.deleteSession().catch(() => {});
  }

  // Web storage lives in the user's data folder and outlives the run.
  const again = await startProgram(port, binary);
  try {
    const stored = () => again.executeScript("return localStorage.getItem('e2e-kept')", []);
    await until(async () => (await stored()) !== null);
    const kept = await stored();
    check('local storage kept across runs', kept === 'yes', String(kept));
  } finally {
    await again.deleteSession().catch(() => {});
  }
}

runMain(main);
