// Data sets in the real window: signs in against the user-pool stand-in, creates a data set for the
// current financial year, adds two CSV sources (real files) and groups them, seeds the group's
// schema from one and aligns the other, asks before deleting a data set that holds a data key,
// and saves a PostgreSQL connection after a successful test against the server the test run
// started. Photographs every page at 1600x900 and 1280x800 and checks that no password reaches
// web storage.
//   node datasets.e2e.cjs <driver port> <program> <output folder>
// The PostgreSQL server is named by KV_PG_HOST, KV_PG_PORT, KV_PG_USER, KV_PG_PASSWORD and
// KV_PG_DATABASE (as tests/support/db-servers.sh prints them).
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const d = require('./driver.cjs');
const { startUserPool } = require('../support/user_pool/server.cjs');

const [port, binary, outDir] = process.argv.slice(2);
const { check } = d;
const capture = (client, name) => d.capture(client, outDir, name);

const USER = { username: 'curator', password: 'Curator-pass1', groups: ['Acme-Users'] };
const INLINE_SECRET = 'inline-db-secret-7731';
const PG = {
  host: process.env.KV_PG_HOST,
  port: process.env.KV_PG_PORT,
  user: process.env.KV_PG_USER,
  password: process.env.KV_PG_PASSWORD,
  database: process.env.KV_PG_DATABASE,
};



// Two monthly extracts of one layout that has drifted: March renames the admission date and adds
// a notes column.
function writeCsvFiles(dir) {
  const feb = ['NHS Number,Admission Date,Age,Ward', '9434765919,03/02/2025,54,ICU', '9434765870,11/02/2025,71,HDU', '9434765828,19/02/2025,38,ICU'];
  const mar = [
    'nhs_number,admission_dt,Age,Ward,Notes',
    '9434765919,02/03/2025,54,ICU,readmission',
    '9434765870,14/03/2025,71 y,HDU,',
    '9434765828,28/03/2025,38,ICU,transfer in',
  ];
  const files = { feb: path.join(dir, 'icu_2025_02.csv'), mar: path.join(dir, 'icu_2025_03.csv') };
  fs.writeFileSync(files.feb, feb.join('\n') + '\n');
  fs.writeFileSync(files.mar, mar.join('\n') + '\n');
  return files;
}

const storage = (client, key) => client.executeScript(`return localStorage.getItem(${JSON.stringify(key)})`, []);
const stored = async (client, key) => JSON.parse((await storage(client, key)) || 'null');

// Selects an option of an MUI select by its value.
const choose = d.chooseOption;

const signIn = (client) => d.signInAs(client, USER);

const currentFinancialYear = () => {
  const now = new Date();
  return now.getMonth() >= 3 ? now.getFullYear() : now.getFullYear() - 1;
};
const fyLabel = (y) => `FY ${y}-${String(y + 1).slice(-2)}`;

async function dataSetsAndGroups(client, files) {
  // ---- the main area, empty, then a data set made for the current financial year ----
  await d.click(client, '[data-testid="home-entry-/tabulo"]');
  await d.onRoute(client, '/tabulo');
  const fy = currentFinancialYear();
  await d.waitForText(client, 'No data sets created yet');
  await capture(client, 'tabulo-empty');
  await d.click(client, '[data-testid="create-new"]');
  await d.settled(client); // the panel opens with a short transition
  await d.click(client, `[data-testid="quick-${fy}"]`);
  const filled = await client.executeScript("return document.querySelector('[data-testid=\"create-name\"]').value", []);
  check('a quick-create year fills the form', filled === `${fyLabel(fy)} Data Set`, filled);
  await d.type(client, '[data-testid="create-name"]', 'Adult critical care');
  await capture(client, 'tabulo-create');
  await d.click(client, '[data-testid="create-submit"]');
  await d.waitFor(client, "return !document.querySelector('[data-testid=\"create-panel\"]')", { what: 'create panel closed' });
  await d.waitForText(client, 'Adult critical care');
  const list = await stored(client, 'dataSets');
  check('the new data set is stored with its financial year', list?.length === 1 && list[0].financialYear === fy && list[0].clientId === 'Acme', JSON.stringify(list));
  const text = await d.textOf(client);
  check('the year filter names the year and its count', text.includes(`Showing ${fyLabel(fy)} • 1 dataset`), text.slice(0, 600));
  await capture(client, 'tabulo');
  const focus = await d.tabTo(client, 'dataset-edit', 25);
  check('the Tab key reaches a card button with a visible focus ring', focus.focused && focus.ring, JSON.stringify(focus));
  await d.screenshot(client, outDir, 'tabulo-focus');
  // The card's bin asks first, too.
  await d.click(client, '[data-testid="dataset-delete"]');
  await d.waitFor(client, "return !!document.querySelector('[data-testid=\"confirm-dialog\"]')", { what: 'delete question' });
  await d.clickButton(client, 'Cancel');
  await d.waitFor(client, "return !document.querySelector('[data-testid=\"confirm-dialog\"]')", { what: 'question closed' });
  check('the main area asks before deleting, and Cancel keeps the data set', (await stored(client, 'dataSets')).length === 1, 'the data set is gone');

  // ---- two CSV sources, an old database source with an inline password and a group stored
  //      without its canonical schema, as stored earlier; the page is reloaded so the store reads
  //      them ----
  const now = new Date().toISOString();
  const source = (id, name, type, configuration, createdAt = now) => ({ id, name, type, isActive: true, configuration, createdAt, updatedAt: createdAt });
  const yesterday = new Date(Date.now() - 86400000).toISOString();
  list[0].dataSources = [
    source('ds_e2e_feb', 'ICU February', 'csv', { filePath: files.feb, delimiter: ',', hasHeader: true, dateLocale: 'uk' }, yesterday),
    source('ds_e2e_mar', 'ICU March', 'csv', { filePath: files.mar, delimiter: ',', hasHeader: true, dateLocale: 'uk' }),
    source('ds_e2e_db', 'Theatre system', 'database', { dbType: 'postgresql', host: 'theatre.local', database: 'ops', username: 'reader', password: INLINE_SECRET }),
  ];
  list[0].encryptedDataKey = 'AQIDAHh0ZXN0LXdyYXBwZWQta2V5';
  const lacking = { id: 'group_e2e_old', name: 'Old theatre lists', sourceType: 'database', memberSourceIds: [], memberMappings: {}, sourceColumn: { enabled: true, columnName: '__source', labels: {} }, createdAt: yesterday, updatedAt: yesterday };
  list[0].dataSourceGroups = [lacking];
  await client.executeScript('localStorage.setItem("dataSets", arguments[0]); window.beforeReload = true; window.location.reload();', [JSON.stringify(list)]);
  await d.waitFor(client, "return !window.beforeReload && document.body.innerText.includes('Adult critical care')", { what: 'the reloaded page', timeout: 20000 });
  check('an inline password found in storage is scrubbed on reading', !(await storage(client, 'dataSets')).includes(INLINE_SECRET), 'the inline password is still stored');

  // ---- the data set page ----
  await d.click(client, '[data-testid="dataset-edit"]');
  await d.waitForText(client, 'Data Sources for "Adult critical care"', 15000);
  const unreadable = await client.executeScript("return Array.from(document.querySelectorAll('[data-testid=\"unreadable-group\"]')).map(e => e.innerText)", []);
  check(
    'a stored group without its canonical schema is refused by name, with the reason',
    unreadable.length === 1 && unreadable[0].startsWith('The group "Old theatre lists" cannot be read: it has no "canonicalSchema".'),
    JSON.stringify(unreadable),
  );
  await capture(client, 'dataset');
  await d.click(client, '[data-testid="delete-dataset"]');
  await d.waitFor(client, "return !!document.querySelector('[data-testid=\"confirm-dialog\"]')", { what: 'delete question' });
  const question = await client.executeScript("return document.querySelector('[data-testid=\"confirm-dialog\"]').innerText", []);
  check('deleting asks first and names the data key kept only in the data set', question.includes('cannot be decrypted without that key'), question);
  await d.settled(client);
  await d.screenshot(client, outDir, 'dataset-delete');
  await d.clickButton(client, 'Cancel');
  await d.waitFor(client, "return !document.querySelector('[data-testid=\"confirm-dialog\"]')", { what: 'question closed' });
  check('declining keeps the data set', (await stored(client, 'dataSets')).length === 1, 'the data set is gone');

  // ---- a group from the two CSV sources ----
  await d.click(client, '[data-testid="new-group"]');
  await d.type(client, '[data-testid="group-name"]', 'ICU monthly extracts');
  await d.click(client, '[data-testid="pick-member"]');
  const locked = await client.executeScript(
    "return Array.from(document.querySelectorAll('[data-testid=\"pick-member\"]')).map(e => e.querySelector('input').disabled)",
    [],
  );
  check('choosing a CSV source locks out the database source', JSON.stringify(locked) === '[false,false,true]', JSON.stringify(locked));
  const second = (await client.findElements('css selector', '[data-testid="pick-member"]'))[1];
  await client.elementClick(second['element-6066-11e4-a52e-4f735466cecf']);
  await d.waitForText(client, 'Reference source');
  // February was added a day before March: the reference defaults to March, the most recent,
  // although February was ticked first; a reference the user picks then stays.
  const reference = () => client.executeScript(
    "return Array.from(document.querySelectorAll('[data-testid=\"new-group-dialog\"] label')).filter(l => l.querySelector('input[type=radio]')?.checked).map(l => l.innerText.trim())", []);
  await d.until(async () => (await reference()).length > 0);
  let chosen = await reference();
  check('the reference defaults to the most recent member', JSON.stringify(chosen) === '["ICU March"]', JSON.stringify(chosen));
  await d.screenshot(client, outDir, 'new-group');
  await client.executeScript("Array.from(document.querySelectorAll('[data-testid=\"new-group-dialog\"] label')).find(l => l.querySelector('input[type=radio]') && l.innerText.trim() === 'ICU February').querySelector('input').click()", []);
  await d.until(async () => JSON.stringify(await reference()) === '["ICU February"]');
  chosen = await reference();
  check('a reference the user picks is kept', JSON.stringify(chosen) === '["ICU February"]', JSON.stringify(chosen));
  await d.click(client, '[data-testid="create-group"]');

  // ---- the group page: seed the schema from the reference, then align the other member ----
  await d.waitForText(client, 'The mapping is empty. Seed it from the reference source (ICU February) to begin.', 15000);
  await capture(client, 'group-empty');
  await d.click(client, '[data-testid="seed-from-reference"]');
  await d.waitFor(client, "return !!document.querySelector('[data-testid=\"column-editor\"]')", { what: 'column editor' });
  await d.waitFor(client, "return !!document.querySelector('[data-testid=\"reference-preview\"]')", { what: 'reference preview' });
  await capture(client, 'group-mapping');
  let group = (await stored(client, 'dataSets'))[0].dataSourceGroups[0];
  check(
    'the schema is seeded from the reference with its identifiers detected',
    group.canonicalSchema.map((c) => c.canonicalName).join() === 'NHS Number,Admission Date,Age,Ward' &&
      group.canonicalSchema[0].shouldPseudonymize === true &&
      group.canonicalSchema[0].anonPattern === 'nhs_number',
    JSON.stringify(group.canonicalSchema),
  );

  await d.click(client, '[data-testid="tab-differences"]');
  await d.waitForText(client, 'members aligned', 15000);
  await d.waitFor(client, "return document.querySelectorAll('[data-testid=\"issue-box\"]').length > 0", { what: 'issues' });
  await capture(client, 'group-differences');
  const before = await d.textOf(client);
  check('March differs from the schema seeded from February', before.includes('1/2 members aligned') && before.includes('Suggested: map admission_dt → Admission Date (82%)') && before.includes('Extra column Notes'), before.slice(0, 1500));
  await d.click(client, '[data-testid="accept-suggestion"]');
  await d.waitFor(client, "return !document.body.innerText.includes('Suggested: map admission_dt')", { what: 'suggestion accepted' });
  group = (await stored(client, 'dataSets'))[0].dataSourceGroups[0];
  const admission = group.canonicalSchema.find((c) => c.canonicalName === 'Admission Date');
  check(
    'accepting the suggestion stores the alias and the member binding',
    admission.aliases.includes('admission_dt') && group.memberMappings.ds_e2e_mar.bindings[admission.id].physicalName === 'admission_dt',
    JSON.stringify(group),
  );
  // The extra column is kept out of the export for this member.
  await d.clickButton(client, 'Exclude');
  await d.waitFor(client, "return JSON.parse(localStorage.getItem('dataSets'))[0].dataSourceGroups[0].memberMappings.ds_e2e_mar.unmappedPhysicalColumns.includes('Notes')", { what: 'Notes excluded' });
  const mismatch = await client.executeScript("return Array.from(document.querySelectorAll('button')).some(b => b.innerText.startsWith('Member is '))", []);
  if (mismatch) {
    const label = await client.executeScript("return Array.from(document.querySelectorAll('button')).find(b => b.innerText.startsWith('Member is ')).innerText", []);
    await d.clickButton(client, label);
    await d.waitForText(client, 'Type overrides:');
  }
  await capture(client, 'group-differences-resolved');
  await d.click(client, '[data-testid="tab-members"]');
  await d.waitFor(client, "return document.querySelectorAll('[data-testid=\"member-row\"]').length === 2", { what: 'members' });
  await capture(client, 'group-members');

  // ---- back on the data set page the group shows its health ----
  await d.click(client, '[data-testid="page-back"]');
  await d.waitForText(client, 'ICU monthly extracts', 15000);
  await d.click(client, '[aria-label="Expand group"]');
  await d.waitForText(client, 'reference');
  const page = await d.textOf(client);
  check('the data set page shows the group with its health summary', /⚠ 1 differ|✓ Aligned/.test(page) && page.includes('2 sources'), page.slice(0, 1200));
  const groups = (await stored(client, 'dataSets'))[0].dataSourceGroups;
  check('the group that cannot be read is stored as it was, after the others', groups.length === 2 && JSON.stringify(groups[1]) === JSON.stringify(lacking), JSON.stringify(groups.map((g) => g.id)));
  await capture(client, 'dataset-group');
}

async function connections(client) {
  const missing = Object.entries(PG).filter(([, v]) => !v);
  if (!check('a PostgreSQL server is named for the connection test', missing.length === 0, `missing ${missing.map(([k]) => k).join(', ')}`)) return;
  await client.executeScript("window.location.hash = '/tabulo'", []);
  await d.click(client, '[data-testid="open-connections"]');
  await d.onRoute(client, '/tabulo/connections');
  await d.waitForText(client, 'No SQL Connections');
  await capture(client, 'connections-empty');
  await d.click(client, '[data-testid="new-connection"]');
  await d.waitForText(client, 'New SQL Connection');
  const defaults = await client.executeScript("return document.querySelector('[data-testid=\"conn-port\"]').value", []);
  check('a new connection starts as SQL Server on port 1433', defaults === '1433', defaults);
  await d.type(client, '[data-testid="conn-name"]', 'Clinical warehouse');
  await choose(client, 'conn-dbType', 'postgresql');
  await d.type(client, '[data-testid="conn-host"]', PG.host);
  await d.type(client, '[data-testid="conn-port"]', PG.port);
  await d.type(client, '[data-testid="conn-database"]', PG.database);
  await d.type(client, '[data-testid="conn-username"]', PG.user);
  await d.type(client, '[data-testid="conn-password"]', 'not-the-password');
  await choose(client, 'conn-sslMode', 'disable');

  // A wrong password fails and cannot be saved.
  await d.click(client, '[data-testid="test-connection"]');
  await d.waitForText(client, 'Connection Failed', 30000);
  const saveOff = await client.executeScript("return document.querySelector('[data-testid=\"save-connection\"]').disabled", []);
  check('a failed test leaves Save disabled', saveOff === true, String(saveOff));
  await capture(client, 'connection-failed');

  await d.type(client, '[data-testid="conn-password"]', PG.password);
  await d.click(client, '[data-testid="test-connection"]');
  await d.waitForText(client, 'Database connection successful!', 30000);
  await d.waitForText(client, 'Connected (');
  await capture(client, 'connection-tested');

  // Changing a field after the test forgets its result: untested settings cannot be saved.
  await d.type(client, '[data-testid="conn-database"]', PG.database + 'x');
  await d.waitFor(client, "return !document.querySelector('[data-testid=\"test-badge\"]')", { what: 'test result cleared' });
  const offAgain = await client.executeScript("return document.querySelector('[data-testid=\"save-connection\"]').disabled", []);
  check('editing after a successful test clears the result and disables Save', offAgain === true, String(offAgain));
  await d.type(client, '[data-testid="conn-database"]', PG.database);
  await d.click(client, '[data-testid="test-connection"]');
  await d.waitForText(client, 'Connected (', 30000);
  await d.click(client, '[data-testid="save-connection"]');
  await d.waitFor(client, "return !!document.querySelector('[data-testid=\"connection-card\"]')", { what: 'saved connection' });
  const shown = await d.textOf(client);
  check('the saved connection is listed with its passed test', shown.includes('1 saved connection') && shown.includes('Last test passed') && shown.includes(`${PG.host}:${PG.port}`), shown.slice(0, 600));
  const saved = await stored(client, 'sqlConnections');
  check(
    'the connection is stored without its password',
    saved.length === 1 && saved[0].password === '' && saved[0].dbType === 'postgresql' && saved[0].lastTestSuccess === true && !JSON.stringify(saved).includes(PG.password),
    JSON.stringify(saved),
  );
  await capture(client, 'connections');
}

async function main() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tabulo-e2e-datasets-'));
  const pool = await startUserPool({ users: [USER] });
  const files = writeCsvFiles(tmp);
  const client = await d.startProgram(port, binary, [`--test-web-config=${d.writeAgreeingConfigs(pool, tmp)}`]);
  try {
    await d.scriptTimeout(client, 15000);
    await client.setWindowRect(null, null, 1600, 900).catch(() => {});
    await signIn(client);
    await dataSetsAndGroups(client, files);
    await connections(client);
    // Nothing typed as a password during the run reaches web storage.
    const everything = await client.executeScript('return JSON.stringify(Object.assign({}, localStorage))', []);
    check('no password is in web storage', ![PG.password, 'not-the-password', INLINE_SECRET].some((s) => s && everything.includes(s)), 'a password is stored');
  } catch (e) {
    await d.screenshot(client, outDir, 'failure-datasets').catch(() => {});
    console.log('--- page at failure: ' + (await d.textOf(client).catch(() => '?')).replace(/\s+/g, ' ').slice(0, 800));
    throw e;
  } finally {
    await client.deleteSession().catch(() => {});
    await pool.close();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

main()
  .catch((e) => {
    d.tally.failed++;
    console.log('FAIL datasets: ' + (e && e.stack ? e.stack : e));
  })
  .finally(() => {
    process.exitCode = d.summary();
  });
