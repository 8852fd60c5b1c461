// Shared templates, the data set report and the CSV import page in the real window: signs in,
// seeds a data set whose name lies outside Latin-1 (a CSV source with a pseudonymised column used
// in a row filter, a database source on a saved connection), sets the shared folder in Settings,
// saves the data set as a template (identifier warning, then the question before replacing the
// file), loads a colleague's edited copy that points the connection at another server (stored
// credentials dropped) and brings a custom query (shown in full; cancelling loads nothing, the
// copy loads once the query is accepted), saves the report PDF and checks its text with pdftotext and its first
// page rendered with pdftoppm, and shows the CSV import page. Screenshots go to the output folder.
//   node templates.e2e.cjs <driver port> <program> <output folder>
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const d = require('./driver.cjs');
const { startUserPool } = require('../support/user_pool/server.cjs');

const [port, binary, outDir] = process.argv.slice(2);
const { check } = d;
const testId = (id) => `[data-testid="${id}"]`;

const USER = { username: 'reviewer', password: 'Reviewer-pass1', groups: ['Acme-Users'] };
const NAME = 'Łódź Kardiologia – Ωmega';
const NHS = '9434765919';



function seed() {
  const now = new Date().toISOString();
  const fy = new Date().getMonth() >= 3 ? new Date().getFullYear() : new Date().getFullYear() - 1;
  const col = (name, over = {}) => ({ name, originalType: 'string', targetType: 'string', shouldImport: true, shouldPseudonymize: false, shouldAnonymize: false, ...over });
  const columns = [col('nhs_number', { shouldPseudonymize: true, anonPattern: 'nhs_number' }), col('ward'), col('notes', { shouldImport: false })];
  const dataSet = {
    id: 'dataset_e2e',
    name: NAME,
    periodStart: new Date(fy, 3, 1).toISOString(),
    periodEnd: new Date(fy + 1, 2, 31).toISOString(),
    financialYear: fy,
    spansMultipleYears: false,
    clientId: 'Acme',
    dataSources: [
      {
        id: 'datasource_csv',
        name: 'Echo clinic',
        type: 'csv',
        isActive: true,
        configuration: {
          filePath: '/data/echo.csv',
          delimiter: ',',
          hasHeader: true,
          importConfiguration: { columns, totalColumns: 3, importedColumns: 2, pseudonymizedColumns: 1, anonymizedColumns: 0 },
          filter: { enabled: true, root: { id: 'r', logic: 'and', conditions: [{ id: 'c', column: 'nhs_number', operator: 'eq', value: NHS }], groups: [] } },
        },
        createdAt: now,
        updatedAt: now,
      },
      { id: 'datasource_db', name: 'Theatre list', type: 'database', isActive: true, configuration: { connectionId: 'sqlconn_e2e', tableName: 'theatre' }, createdAt: now, updatedAt: now },
    ],
    createdAt: now,
    updatedAt: now,
  };
  const connection = {
    id: 'sqlconn_e2e',
    name: 'Theatre warehouse',
    dbType: 'postgresql',
    host: 'db-local',
    port: 5432,
    database: 'theatre',
    username: 'analyst',
    password: '',
    useConnectionString: false,
    connectionTimeout: 30,
    auth_method: 'sql',
    connection_method: 'tcp',
    createdAt: now,
    updatedAt: now,
  };
  return { dataSets: JSON.stringify([dataSet]), sqlConnections: JSON.stringify([connection]) };
}

const stored = async (client, key) => JSON.parse((await client.executeScript(`return localStorage.getItem(${JSON.stringify(key)})`, [])) || 'null');
const mainMessage = (client) => d.waitFor(client, `return document.querySelector('${testId('main-message')}')?.innerText.trim()`, { what: 'message', timeout: 30000 });

async function signIn(client) {
  // An earlier test of the run may have left this window signed in.
  const where = await d.waitFor(
    client,
    `const r = window.location.hash.replace(/^#/, '').split('?')[0];
     return (r === '/auth/login' && document.querySelector('[data-testid="login-username"]')) ? 'login'
       : document.body.innerText.includes('Welcome to Kestrow Vantel') ? 'home' : '';`,
    { what: 'sign-in or home page', timeout: 20000 },
  );
  if (where === 'home') await d.click(client, testId('sign-out'));
  await d.onRoute(client, '/auth/login');
  await d.type(client, testId('login-username'), USER.username);
  await d.type(client, testId('login-password'), USER.password);
  await d.click(client, testId('login-submit'));
  await d.waitForText(client, 'Welcome to Kestrow Vantel', 15000);
}

async function chooseFolder(client, answers, folder) {
  fs.writeFileSync(answers, folder + '\n');
  await d.click(client, testId('open-settings'));
  await d.click(client, testId('settings-tab-templates'));
  await d.click(client, testId('choose-template-folder'));
  const shown = await d.waitFor(client, `return document.querySelector('${testId('template-folder')}')?.innerText`, { what: 'folder shown' });
  check('the shared folder is chosen in Settings', shown === folder && (await client.executeScript('return localStorage.getItem("sharedTemplateFolder")', [])) === folder, shown);
  await d.capture(client, outDir, 'settings-templates');
  await d.click(client, testId('close-settings'));
  await d.waitFor(client, `return !document.querySelector('${testId('settings-dialog')}')`, { what: 'settings closed' });
  await d.settled(client);
}

async function openMain(client) {
  await d.click(client, '[data-testid="home-entry-/tabulo"]');
  await d.onRoute(client, '/tabulo');
  await d.waitForText(client, NAME, 15000);
}

async function templates(client, folder) {
  const file = path.join(folder, 'd-kardiologia-mega.kwx-template.json');
  await d.clickButton(client, 'Save template');
  await d.waitFor(client, `return !!document.querySelector('${testId('template-warning')}')`, { what: 'identifier warning' });
  const warning = await client.executeScript(`return document.querySelector('${testId('template-warning')}').innerText`, []);
  check('saving warns about filter values that may be identifiers', warning.includes('This template may include patient identifiers') && warning.includes('"Echo clinic" has row filters whose values may contain identifiers.'), warning);
  await d.capture(client, outDir, 'template-warning');
  await d.clickButton(client, 'Save anyway');
  const saved = await mainMessage(client);
  check('the template is saved into the shared folder', saved === `Saved "${NAME}" to ${file}` && fs.existsSync(file), `${saved} ${fs.readdirSync(folder)}`);
  const text = fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
  const template = JSON.parse(text || '{}');
  check('the template holds no user name or password', !/analyst|"username"|"password"/.test(text) && template.payload?.sqlConnections?.[0]?.host === 'db-local', text.slice(0, 300));

  // Saving again finds the file and asks before replacing it.
  await d.clickButton(client, 'Save template');
  await d.clickButton(client, 'Save anyway');
  await d.waitFor(client, `return !!document.querySelector('${testId('confirm-dialog')}')`, { what: 'replace question' });
  const question = await client.executeScript(`return document.querySelector('${testId('confirm-dialog')}').innerText`, []);
  check('saving over an existing template asks first', question.includes('may be a colleague') && question.includes(file), question);
  await client.executeScript(`Array.from(document.querySelectorAll('${testId('confirm-dialog')} button')).find(b => b.innerText.trim() === 'Cancel').click()`, []);
  await d.waitFor(client, `return !document.querySelector('${testId('confirm-dialog')}')`, { what: 'question closed' });

  // A colleague's copy: another data set name and the connection moved to another server.
  const colleague = structuredClone(template);
  colleague.name = 'Colleague copy';
  colleague.payload.sqlConnections[0].host = 'db-elsewhere';
  colleague.payload.dataSets[0].dataSources[0].name = 'Echo clinic (team)';
  // It also turns the database source into a custom query.
  const QUERY = "SELECT id, surname\n  FROM theatre\n WHERE ward = 'B'";
  Object.assign(colleague.payload.dataSets[0].dataSources[1].configuration, { useCustomQuery: true, query: QUERY });
  fs.writeFileSync(path.join(folder, 'colleague.kwx-template.json'), JSON.stringify(colleague, null, 2));
  fs.writeFileSync(path.join(folder, 'broken.kwx-template.json'), '{"formatVersion": 9, "payload": {}}');
  await d.clickButton(client, 'Load template');
  await d.waitFor(client, `return document.querySelectorAll('${testId('template-entry')}').length === 2`, { what: 'two templates listed' });
  const listing = await client.executeScript(`return document.querySelector('${testId('load-template-dialog')}').innerText`, []);
  check('the load dialog lists readable templates and names the unreadable one', listing.includes('Colleague copy') && listing.includes('broken.kwx-template.json — could not be read (This template was written by a newer version'), listing);
  await d.capture(client, outDir, 'template-list');
  await client.executeScript(`Array.from(document.querySelectorAll('${testId('template-entry')}')).find(b => b.innerText.includes('Colleague copy')).click()`, []);
  await d.waitFor(client, `return !!document.querySelector('${testId('template-review')}')`, { what: 'review' });
  const review = await client.executeScript(`return document.querySelector('${testId('template-review')}').innerText`, []);
  check('the review warns that the connection now points at another server', review.includes('Connection server changed') && review.includes('Theatre warehouse: db-local:5432/theatre → db-elsewhere:5432/theatre'), review);
  const shownQuery = await client.executeScript(`return document.querySelector('${testId('template-query')} pre')?.textContent`, []);
  const heading = await client.executeScript(`return document.querySelector('${testId('template-query')}')?.innerText`, []);
  check('the review shows the custom query in full, with its source and connection', shownQuery === QUERY && heading.includes(`${NAME} › Theatre list · connection Theatre warehouse`), `${heading}`);
  const importDisabled = `Array.from(document.querySelectorAll('${testId('load-template-dialog')} button')).find(b => b.innerText.trim() === 'Import').disabled`;
  check('the template cannot be imported before its query is accepted', await client.executeScript(`return ${importDisabled}`, []), 'enabled');
  await d.capture(client, outDir, 'template-review');
  // Going back (the dialog's cancel) imports nothing.
  const before = JSON.stringify(await stored(client, 'dataSets'));
  await d.clickButton(client, 'Back');
  await client.executeScript(`document.querySelector('${testId('load-template-dialog')} button[aria-label="Close"]').click()`, []);
  await d.waitFor(client, `return !document.querySelector('${testId('load-template-dialog')}')`, { what: 'dialog closed' });
  check('cancelling loads nothing', JSON.stringify(await stored(client, 'dataSets')) === before, 'changed');
  await d.clickButton(client, 'Load template');
  await d.waitFor(client, `return document.querySelectorAll('${testId('template-entry')}').length === 2`, { what: 'templates listed again' });
  await client.executeScript(`Array.from(document.querySelectorAll('${testId('template-entry')}')).find(b => b.innerText.includes('Colleague copy')).click()`, []);
  await d.click(client, testId('accept-template-queries'));
  await d.waitFor(client, `return !(${importDisabled})`, { what: 'import enabled once accepted' });
  await d.capture(client, outDir, 'template-queries-accepted');
  await d.clickButton(client, 'Import');
  check('importing reports success', (await mainMessage(client)) === 'Template imported.', 'message');
  const conn = (await stored(client, 'sqlConnections'))[0];
  check('the moved connection keeps no stored user name', conn.host === 'db-elsewhere' && conn.username === '' && conn.password === '', JSON.stringify(conn));
  const ds = (await stored(client, 'dataSets'))[0];
  check('the data set takes the template values', ds.dataSources[0].name === 'Echo clinic (team)' && ds.dataSources[1].configuration.query === QUERY, JSON.stringify(ds).slice(0, 200));
}

// A source of `n` columns, of which the report counts every one.
function wideSource(n) {
  const now = new Date().toISOString();
  const columns = Array.from({ length: n }, (_, i) => ({ name: `item_${i + 1}`, originalType: 'string', targetType: 'string', shouldImport: true, shouldPseudonymize: false, shouldAnonymize: false }));
  return { id: 'datasource_wide', name: 'Wide return', type: 'csv', isActive: true, createdAt: now, updatedAt: now,
    configuration: { filePath: '/data/wide.csv', delimiter: ',', hasHeader: true, importConfiguration: { columns, totalColumns: n, importedColumns: n, pseudonymizedColumns: 0, anonymizedColumns: 0 } } };
}

async function report(client, answers, folder) {
  // A source of 1,200 columns: the report writes its counts as the pages write counts.
  const sets = await stored(client, 'dataSets');
  sets[0].dataSources.push(wideSource(1200));
  await d.storeDataSetsAndOpenList(client, sets, NAME);
  fs.writeFileSync(answers, folder + '/\n');
  await client.executeScript(`document.querySelector('${testId('main-message')}')?.querySelector('button[aria-label="Dismiss"]')?.click()`, []);
  await d.waitFor(client, `return !document.querySelector('${testId('main-message')}')`, { what: 'message dismissed' });
  await d.clickButton(client, 'Report');
  // The bar says at once that the report is being made; its outcome follows.
  const message = await d.waitFor(client, `const m = document.querySelector('${testId('main-message')}')?.innerText.trim(); return m && !m.startsWith('Making the report') ? m : null`, { what: 'the report message after it is made', timeout: 30000 });
  const m = /^Saved the report for "(.*)" to (.*)$/.exec(message);
  const pdf = m ? m[2] : '';
  check('the report is saved under its suggested name', !!m && /-report-\d{4}-\d{2}-\d{2}\.pdf$/.test(pdf) && fs.existsSync(pdf), message);
  if (!pdf || !fs.existsSync(pdf)) return;
  const text = execFileSync('pdftotext', ['-layout', pdf, '-'], { encoding: 'utf8' });
  check('the PDF prints the name outside Latin-1', text.includes(NAME), text.slice(0, 400));
  check('the PDF withholds the filter value on the protected column', text.includes('nhs_number is [withheld]') && !text.includes(NHS), text.match(/Row filter.*/g)?.join(' | '));
  // Days as the data set list writes them: the report and the pages share one form.
  const fy = new Date().getMonth() >= 3 ? new Date().getFullYear() : new Date().getFullYear() - 1;
  const [start, end] = [d.systemDay(fy, 4, 1), d.systemDay(fy + 1, 3, 31)];
  const card = await client.executeScript("return document.querySelector('[data-testid=\"dataset-card\"]')?.innerText ?? ''", []);
  const list = await d.textOf(client);
  check('the PDF writes the period in the form the data set list uses, and the year box and the card write it alike',
    text.replace(/\s+/g, ' ').includes(`${start} to ${end}`) && card.includes(`${start} – ${end}`) && list.split(`${start} – ${end}`).length > 2,
    `${start} to ${end} | ${text.match(/Period.*/)?.[0]} | ${card.slice(0, 200)} | ${list.slice(0, 300)}`);
  const flat = text.replace(/\s+/g, ' ');
  check('the PDF writes counts as the pages do', flat.includes(`${d.systemCount(1200)} columns in source`) && !/\b1\d{3}\b/.test(flat),
    (flat.match(/.{0,60}\b1.?\d{3}\b.{0,60}/g) ?? []).slice(0, 4).join(' | '));
  check('the PDF names the protection and the saved connection', text.includes('Pseudonymised') && text.includes('Theatre warehouse') && text.includes('3. How the protection works'), 'texts');
  const info = execFileSync('pdfinfo', [pdf], { encoding: 'utf8' });
  check('the PDF is A4 with its title', /Page size:\s+595\.2\d* x 841\.8/.test(info) && info.includes(`Data Set Report - ${NAME}`), info);
  fs.mkdirSync(outDir, { recursive: true });
  fs.copyFileSync(pdf, path.join(outDir, 'report.pdf'));
  execFileSync('pdftoppm', ['-png', '-r', '60', '-f', '1', '-l', '2', pdf, path.join(outDir, 'report-page')]);
  check('pages 1 and 2 of the PDF are rendered', fs.readdirSync(outDir).filter((f) => f.startsWith('report-page')).length === 2, 'pngs');
  await d.capture(client, outDir, 'tabulo-report-saved');
}

async function csvImportPage(client) {
  await client.executeScript("window.location.assign('/tabulo/csv-import')", []);
  await d.waitForText(client, 'CSV to SQL Server Import', 20000);
  const page = await d.textOf(client);
  check('the CSV import page shows its steps', ['1. Select CSV Folder', '3. Database Configuration', '5. Start Import', 'Import 0 CSV File(s)'].every((t) => page.includes(t)), page.slice(0, 300));
  check('the import stays disabled without files', await client.executeScript(`return document.querySelector('${testId('start-import')}').disabled`, []), 'enabled');
  await d.capture(client, outDir, 'csv-import');
}

async function main() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tabulo-e2e-templates-'));
  const pool = await startUserPool({ users: [USER] });
  const webConfig = d.writeAgreeingConfigs(pool, tmp);
  const answers = path.join(tmp, 'dialog-answers');
  fs.writeFileSync(answers, '');
  const folder = path.join(tmp, 'team-templates');
  fs.mkdirSync(folder);
  const client = await d.startProgram(port, binary, [`--test-web-config=${webConfig}`, `--test-dialog-answers=${answers}`]);
  try {
    await d.scriptTimeout(client, 60000);
    const s = seed();
    await signIn(client);
    await client.executeScript('localStorage.setItem("dataSets", arguments[0]); localStorage.setItem("sqlConnections", arguments[1]); localStorage.removeItem("sharedTemplateFolder")', [s.dataSets, s.sqlConnections]);
    await chooseFolder(client, answers, folder);
    await openMain(client);
    await templates(client, folder);
    await report(client, answers, tmp);
    await csvImportPage(client);
  } catch (e) {
    await d.screenshot(client, outDir, 'templates-failure').catch(() => {});
    console.log('--- page at failure: ' + (await d.textOf(client).catch(() => '?')).replace(/\s+/g, ' ').slice(0, 800));
    throw e;
  } finally {
    // The window's storage outlives this session: later tests start from empty lists.
    await client
      .executeScript('["dataSets", "sqlConnections", "sharedTemplateFolder"].forEach((k) => localStorage.removeItem(k))', [])
      .catch(() => {});
    await client.deleteSession().catch(() => {});
    await pool.close();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

d.runMain(main);
