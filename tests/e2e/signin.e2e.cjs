// Sign-in in the real window against the user-pool stand-in: the configuration banner, a wrong
// password, password + authenticator code, choosing one of two clients, the home page, sign-out,
// the first-login new password and a password reset. Saves a screenshot of every page and checks
// that nothing overflows at 1280x800 and 1600x900, and that no password or token reaches the log.
//   node signin.e2e.cjs <driver port> <program> <output folder>
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const d = require('./driver.cjs');
const { startUserPool } = require('../support/user_pool/server.cjs');
const { totpCode } = require('../support/user_pool/totp.cjs');

const [port, binary, outDir] = process.argv.slice(2);
const { check } = d;

const TOTP_SECRET = 'KVTABULOE2ETOTPSECRETAAAA';
const USERS = {
  analyst: { username: 'analyst', password: 'Analyst-pass1', groups: ['BetaUsers', 'Acme-Users', 'admins'], mfa: 'totp', totpSecret: TOTP_SECRET },
  starter: { username: 'starter', password: 'Temporary-1', groups: ['Acme-Users'], mustChangePassword: true },
  forgetful: { username: 'forgetful', password: 'Forgotten-1', groups: ['Acme-Users'], email: 'forgetful@example.org' },
};
const NEW_PASSWORDS = { starter: 'Starter-pass2!', forgetful: 'Remembered-3!' };
const WRONG = 'Not-the-pass9';

const appDir = (base) => path.join(process.env[base], 'com.kestrowvantel.tabulo');
const nativeConfigFile = () => path.join(appDir('XDG_CONFIG_HOME'), 'config.json');

function writeConfigs(pool, dir) {
  const base = JSON.parse(fs.readFileSync(path.resolve(__dirname, '../../web/config/config.test.json'), 'utf8'));
  const web = structuredClone(base);
  web.aws.cognito = { userPoolId: pool.poolId, userPoolClientId: pool.clientId, userPoolEndpoint: pool.url };
  const webFile = path.join(dir, 'web-config.json');
  fs.writeFileSync(webFile, JSON.stringify(web, null, 2));
  // The user's native configuration names another pool: the page offers to bring it in line.
  const native = structuredClone(base);
  native.aws.cognito = { userPoolId: 'eu-west-2_Elsewhere', userPoolClientId: pool.clientId };
  fs.mkdirSync(appDir('XDG_CONFIG_HOME'), { recursive: true });
  fs.writeFileSync(nativeConfigFile(), JSON.stringify(native, null, 2));
  return webFile;
}

const capture = (client, name) => d.capture(client, outDir, name);
const { onRoute, signIn } = d;

async function signOut(client) {
  await d.click(client, '[data-testid="sign-out"]');
  await onRoute(client, '/auth/login');
  await d.waitForText(client, 'Secure data extraction and analysis platform');
}

async function main() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tabulo-e2e-'));
  const pool = await startUserPool({ users: Object.values(USERS) });
  const webConfig = writeConfigs(pool, tmp);
  const client = await d.startProgram(port, binary, [`--test-web-config=${webConfig}`]);
  try {
    await d.scriptTimeout(client, 15000);

    // ---- the configuration banner ----
    await d.waitForText(client, 'Config Mismatch Detected', 20000);
    const banner = await d.textOf(client);
    check('banner names the differing field', banner.includes('Mismatched fields: userPoolId'), banner.slice(0, 300));
    await onRoute(client, '/auth/login');
    await capture(client, 'config-mismatch');
    await d.clickButton(client, 'Update Config');
    await d.waitFor(client, "return !document.querySelector('[data-testid=\"config-mismatch\"]')", { what: 'banner gone' });
    const saved = JSON.parse(fs.readFileSync(nativeConfigFile(), 'utf8'));
    check('Update Config saves the web configuration as the user copy', saved.aws.cognito.userPoolId === pool.poolId, JSON.stringify(saved.aws));

    // ---- sign-in page and a wrong password ----
    await capture(client, 'login');
    await signIn(client, 'analyst', WRONG);
    await d.waitForText(client, 'Incorrect username or password. Please try again.');
    check('a wrong password shows its message', true);
    await capture(client, 'login-wrong-password');

    // ---- password, authenticator code, client choice, home ----
    await d.type(client, '[data-testid="login-password"]', USERS.analyst.password);
    await d.click(client, '[data-testid="login-submit"]');
    await onRoute(client, '/auth/mfa-challenge');
    await d.waitForText(client, 'Authenticator App Verification');
    await d.type(client, '[data-testid="mfa-code"]', '12ab');
    const kept = await client.executeScript("return document.querySelector('[data-testid=\"mfa-code\"]').value", []);
    check('the code field keeps digits only', kept === '12', kept);
    await capture(client, 'mfa-challenge');
    await d.type(client, '[data-testid="mfa-code"]', totpCode(TOTP_SECRET));
    await d.click(client, '[data-testid="mfa-verify"]');
    await d.waitForText(client, 'Select Client', 15000);
    await capture(client, 'client-picker');
    await d.chooseOption(client, 'client-select', 'Beta');
    await d.click(client, '[data-testid="client-continue"]');
    await d.waitForText(client, 'Welcome to Kestrow Vantel');
    const home = await d.textOf(client);
    check('home page shows the chosen client with a switch', /Client:\s*Beta/.test(home) && home.includes('Switch'), home.slice(0, 400));
    check('home page offers the three ways in', ['Extract Data', 'Upload Data', 'Decrypt Data'].every((t) => home.includes(t)), home);
    await capture(client, 'home');
    // Keyboard focus reaches the cards and shows.
    const { focused, ring } = await d.tabTo(client, 'home-entry-/tabulo');
    check('the Tab key reaches the first card with a visible focus ring', focused && ring, `${focused} ${ring}`);
    await d.screenshot(client, outDir, 'home-focus');
    const selected = await client.executeScript("return sessionStorage.getItem('selected-client')", []);
    check('the chosen client is kept for the session', selected === 'Beta', selected);

    // ---- sign out: the picker of a two-client account does not come back over the sign-in page ----
    await signOut(client);
    const after = await d.textOf(client);
    check('sign-out ends on the sign-in page', !after.includes('Select Client'), after.slice(0, 200));
    check('sign-out reached the user pool', pool.calls.includes('GlobalSignOut'), pool.calls.join(','));

    // ---- first sign-in with a new password ----
    await signIn(client, 'starter', USERS.starter.password);
    await onRoute(client, '/auth/new-password');
    await d.type(client, '[data-testid="new-password"]', 'short');
    await d.waitFor(client, "return !!document.querySelector('[data-testid=\"password-requirements\"]')", { what: 'requirements' });
    await capture(client, 'new-password');
    await d.type(client, '[data-testid="new-password"]', NEW_PASSWORDS.starter);
    await d.type(client, '[data-testid="confirm-password"]', NEW_PASSWORDS.starter);
    await d.click(client, '[data-testid="new-password-submit"]');
    await d.waitForText(client, 'Password Changed Successfully');
    await capture(client, 'new-password-done');
    await d.waitForText(client, 'Welcome to Kestrow Vantel', 15000);
    const single = await d.textOf(client);
    check('a one-client account goes straight home, without a switch', /Client:\s*Acme/.test(single) && !single.includes('Switch'), single.slice(0, 300));
    await signOut(client);

    // ---- password reset ----
    await d.clickButton(client, 'Forgot password?');
    await onRoute(client, '/auth/forgot-password');
    await capture(client, 'forgot-password');
    await d.type(client, '[data-testid="reset-username"]', 'forgetful');
    await d.click(client, '[data-testid="send-reset-code"]');
    await d.waitForText(client, 'Reset Code Sent');
    await capture(client, 'forgot-password-sent');
    await d.click(client, '[data-testid="continue-to-reset"]');
    await onRoute(client, '/auth/confirm-reset-password');
    await d.waitForText(client, 'fo***ul');
    await d.type(client, '[data-testid="reset-code"]', pool.lastCode('forgetful', 'reset'));
    await d.type(client, '[data-testid="new-password"]', NEW_PASSWORDS.forgetful);
    await d.type(client, '[data-testid="confirm-password"]', NEW_PASSWORDS.forgetful);
    await capture(client, 'confirm-reset-password');
    await d.click(client, '[data-testid="reset-submit"]');
    await d.waitForText(client, 'Password Reset Successful');
    await capture(client, 'reset-done');
    await d.click(client, '[data-testid="reset-back-to-login"]');
    await signIn(client, 'forgetful', NEW_PASSWORDS.forgetful);
    await d.waitForText(client, 'Welcome to Kestrow Vantel', 15000);
    check('the new password signs in', true);
  } catch (e) {
    // Leave a picture and the text of the page where it stopped.
    await d.screenshot(client, outDir, 'failure').catch(() => {});
    console.log('--- page at failure: ' + (await d.textOf(client).catch(() => '?')).replace(/\s+/g, ' ').slice(0, 600));
    console.log('--- user-pool calls: ' + pool.calls.join(', '));
    throw e;
  } finally {
    await client.deleteSession().catch(() => {});
  }

  // ---- a sign-in outlives a restart of the program ----
  const restarted = await d.startProgram(port, binary, [`--test-web-config=${webConfig}`]);
  try {
    await d.waitForText(restarted, 'Welcome to Kestrow Vantel', 20000);
    check('the sign-in is kept across a restart', /Client:\s*Acme/.test(await d.textOf(restarted)), await d.textOf(restarted));
    await signOut(restarted);
  } finally {
    await restarted.deleteSession().catch(() => {});
  }

  // ---- an identity configuration that cannot be used: signed out, with the reason shown ----
  const broken = path.join(os.tmpdir(), `tabulo-e2e-broken-${process.pid}.json`);
  fs.writeFileSync(broken, JSON.stringify({ aws: { region: 'eu-west-2', cognito: { userPoolId: 'eu-west-2_T' } } }));
  const again = await d.startProgram(port, binary, [`--test-web-config=${broken}`]);
  try {
    await d.waitForText(again, 'Configuration Error', 20000);
    await onRoute(again, '/auth/login');
    const shown = await d.textOf(again);
    check('a configuration the identity client refuses ends on the sign-in page with its error',
      shown.includes('Missing required configuration fields in static config'), shown.slice(0, 300));
    await d.settled(again);
    await d.screenshot(again, outDir, 'configuration-error');
  } finally {
    await again.deleteSession().catch(() => {});
    fs.rmSync(broken, { force: true });
  }

  // ---- an installed configuration takes precedence: the banner says why saving cannot help ----
  const inst = fs.mkdtempSync(path.join(os.tmpdir(), 'tabulo-e2e-installed-'));
  const installedBinary = path.join(inst, 'tabulo');
  fs.copyFileSync(binary, installedBinary);
  fs.chmodSync(installedBinary, 0o755);
  const installed = JSON.parse(fs.readFileSync(path.resolve(__dirname, '../../web/config/config.test.json'), 'utf8'));
  installed.aws.cognito.userPoolId = 'eu-west-2_Installed';
  fs.writeFileSync(path.join(inst, 'config.json'), JSON.stringify(installed, null, 2));
  const pinned = await d.startProgram(port, installedBinary, [`--test-web-config=${webConfig}`]);
  try {
    await d.waitForText(pinned, 'Config Mismatch Detected', 20000);
    await d.clickButton(pinned, 'Update Config');
    await d.waitForText(pinned, 'takes precedence');
    const shown = await d.textOf(pinned);
    check('a refused save says the installed configuration takes precedence',
      shown.includes('is in force') && shown.includes('Ask your IT team to update the installed configuration.'), shown.slice(0, 500));
    await d.settled(pinned);
    await d.screenshot(pinned, outDir, 'config-save-refused');
  } finally {
    await pinned.deleteSession().catch(() => {});
    fs.rmSync(inst, { recursive: true, force: true });
  }

  await pool.close();
  fs.rmSync(tmp, { recursive: true, force: true });

  // ---- nothing secret in the log ----
  const log = fs.readFileSync(path.join(appDir('XDG_DATA_HOME'), 'logs', 'app.log'), 'utf8');
  const secrets = [...Object.values(USERS).map((u) => u.password), ...Object.values(NEW_PASSWORDS), WRONG, TOTP_SECRET];
  const leaked = secrets.filter((s) => log.includes(s));
  check('no password reaches the log', leaked.length === 0, leaked.join(', '));
  check('no token reaches the log', !/eyJ[A-Za-z0-9_-]{8,}\./.test(log), 'a token-shaped text is in app.log');
  for (const code of ['login_started', 'login_failed', 'mfa_succeeded', 'client_selected', 'signed_out', 'new_password_set', 'password_reset_completed', 'route_changed'])
    check(`app.log records ${code}`, log.includes(` ${code} `) || log.includes(`"${code}"`), code);
}

d.runMain(main);
