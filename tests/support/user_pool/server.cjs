// A user-pool stand-in on 127.0.0.1 that speaks the JSON API the web app's identity client uses:
// password sign-in by secure remote password, second factor by authenticator (TOTP) or SMS code,
// the first-login new password, token renewal, the current user, password reset and sign-out.
// Users, their groups and their second factor are chosen by each test. Single-threaded (Node's
// event loop); the returned handle may be used from the test that started it.
'use strict';
const crypto = require('node:crypto');
const http = require('node:http');
const { makeVerifier, serverChallenge, sessionKey, claimSignature } = require('./srp.cjs');
const { totpMatches } = require('./totp.cjs');
const { TokenSigner } = require('./tokens.cjs');

const TARGET_PREFIX = 'AWSCognitoIdentityProviderService.';
const SESSION_MS = 3 * 60_000; // how long a pending challenge or a reset code stays valid
const MAX_BODY = 64 * 1024;

class ServiceError extends Error {
  constructor(name, message) {
    super(message);
    this.name = name;
  }
}
const notAuthorized = (message = 'Incorrect username or password.') => new ServiceError('NotAuthorizedException', message);

// The pool's password policy: at least 8 characters with upper and lower case, a digit and a symbol.
function policyFailure(password) {
  const p = String(password ?? '');
  if (p.length < 8) return 'Password not long enough';
  if (!/[A-Z]/.test(p)) return 'Password must have uppercase characters';
  if (!/[a-z]/.test(p)) return 'Password must have lowercase characters';
  if (!/[0-9]/.test(p)) return 'Password must have numeric characters';
  if (!/[\^$*.[\]{}()?"!@#%&/\\,><':;|_~`=+-]/.test(p)) return 'Password must have symbol characters';
  return null;
}

const maskPhone = (phone) => (phone ? '+*******' + String(phone).slice(-4) : '+*******0000');
const maskEmail = (email) => {
  const [local, domain] = String(email ?? 'user@example.invalid').split('@');
  return `${local[0]}***@${(domain ?? '')[0] ?? ''}***`;
};
const sixDigits = () => String(crypto.randomInt(0, 1_000_000)).padStart(6, '0');

class UserPool {
  constructor(options) {
    this.poolId = options.poolId ?? 'eu-west-2_KvTabuloT';
    this.poolName = this.poolId.split('_')[1] ?? '';
    this.clientId = options.clientId ?? '5kvtabulo0webclient0test00';
    this.origins = new Set(options.origins ?? ['tabulo://localhost']);
    this.tokenLifetime = options.tokenLifetimeSeconds ?? 3600;
    this.log = options.log ?? (() => {});
    this.users = new Map();
    this.srp = new Map(); // secret block -> pending password check
    this.challenges = new Map(); // session -> pending challenge
    this.refreshTokens = new Map(); // refresh token -> sign-in id
    this.signIns = new Map(); // sign-in id -> { username, generation, authTime, revoked }
    this.resetCodes = new Map(); // username -> { code, expires }
    this.sent = []; // codes "delivered" by SMS or e-mail: { kind, username, code }
    this.calls = []; // actions served, in order (names only)
    this.failures = []; // { action, name, message } answered instead of the next matching call
    this.held = null; // while held (`hold()`), the answers of the requests that wait for `release()`
    for (const u of options.users ?? []) this.setUser(u);
  }

  // Adds or replaces a user. `mfa` is "totp" (with `totpSecret`), "sms" or absent.
  setUser(u) {
    if (!u.username || !u.password) throw new Error('a stand-in user needs a username and a password');
    if (u.mfa === 'totp' && !u.totpSecret) throw new Error(`user ${u.username}: TOTP needs a totpSecret`);
    this.users.set(u.username, {
      username: u.username,
      sub: u.sub ?? crypto.randomUUID(),
      groups: [...(u.groups ?? [])],
      mfa: u.mfa ?? null,
      totpSecret: u.totpSecret ?? null,
      phone: u.phone ?? null,
      email: u.email ?? null,
      mustChangePassword: !!u.mustChangePassword,
      resetRequired: !!u.resetRequired,
      confirmed: u.confirmed ?? true,
      generation: 0,
      verifier: makeVerifier(this.poolName, u.username, u.password),
    });
  }

  // The last code delivered to a user ("sms" or "reset").
  lastCode(username, kind) {
    for (let i = this.sent.length - 1; i >= 0; i--)
      if (this.sent[i].username === username && this.sent[i].kind === kind) return this.sent[i].code;
    return null;
  }

  failNext(action, name, message) {
    this.failures.push({ action, name, message });
  }

  // ---- actions ----

  InitiateAuth(req) {
    this.checkClient(req);
    const p = req.AuthParameters ?? {};
    if (req.AuthFlow === 'USER_SRP_AUTH') {
      const user = this.knownUser(p.USERNAME);
      if (!user.confirmed) throw new ServiceError('UserNotConfirmedException', 'User is not confirmed.');
      let A;
      try {
        A = BigInt('0x' + String(p.SRP_A ?? ''));
      } catch {
        throw new ServiceError('InvalidParameterException', 'SRP_A is not a hexadecimal number.');
      }
      const { b, B } = serverChallenge(user.verifier);
      const secretBlock = crypto.randomBytes(64).toString('base64');
      this.srp.set(secretBlock, { username: user.username, A, b, B, expires: Date.now() + SESSION_MS });
      return {
        ChallengeName: 'PASSWORD_VERIFIER',
        ChallengeParameters: {
          SALT: user.verifier.salt.toString(16),
          SECRET_BLOCK: secretBlock,
          SRP_B: B.toString(16),
          USERNAME: user.username,
          USER_ID_FOR_SRP: user.username,
        },
      };
    }
    if (req.AuthFlow === 'REFRESH_TOKEN_AUTH' || req.AuthFlow === 'REFRESH_TOKEN') {
      return { ChallengeParameters: {}, AuthenticationResult: this.renew(p.REFRESH_TOKEN) };
    }
    throw new ServiceError('InvalidParameterException', `Auth flow ${req.AuthFlow} is not enabled for this client.`);
  }

  GetTokensFromRefreshToken(req) {
    this.checkClient(req);
    return { AuthenticationResult: this.renew(req.RefreshToken) };
  }

  RespondToAuthChallenge(req) {
    this.checkClient(req);
    const r = req.ChallengeResponses ?? {};
    if (req.ChallengeName === 'PASSWORD_VERIFIER') {
      const pending = this.srp.get(r.PASSWORD_CLAIM_SECRET_BLOCK);
      this.srp.delete(r.PASSWORD_CLAIM_SECRET_BLOCK);
      if (!pending || pending.expires < Date.now() || pending.username !== r.USERNAME)
        throw notAuthorized('Invalid session for the user, session is expired.');
      const user = this.knownUser(pending.username);
      const key = sessionKey(user.verifier, pending.A, pending.b, pending.B);
      const expected = key && claimSignature(key, this.poolName, user.username, r.PASSWORD_CLAIM_SECRET_BLOCK, String(r.TIMESTAMP));
      const given = Buffer.from(String(r.PASSWORD_CLAIM_SIGNATURE ?? ''));
      if (!expected || given.length !== expected.length || !crypto.timingSafeEqual(given, Buffer.from(expected)))
        throw notAuthorized();
      if (user.resetRequired) throw new ServiceError('PasswordResetRequiredException', 'Password reset required for the user');
      if (user.mustChangePassword)
        return this.challenge(user, 'NEW_PASSWORD_REQUIRED', {
          requiredAttributes: '[]',
          userAttributes: JSON.stringify(user.email ? { email: user.email } : {}),
        });
      return this.afterPassword(user);
    }
    const pending = this.challenges.get(req.Session);
    if (!pending || pending.expires < Date.now() || pending.name !== req.ChallengeName)
      throw notAuthorized('Invalid session for the user, session is expired.');
    const user = this.knownUser(pending.username);
    if (req.ChallengeName === 'NEW_PASSWORD_REQUIRED') {
      const failure = policyFailure(r.NEW_PASSWORD);
      if (failure) throw new ServiceError('InvalidPasswordException', `Password does not conform to policy: ${failure}`);
      this.challenges.delete(req.Session);
      user.verifier = makeVerifier(this.poolName, user.username, r.NEW_PASSWORD);
      user.mustChangePassword = false;
      return this.afterPassword(user);
    }
    if (req.ChallengeName === 'SOFTWARE_TOKEN_MFA' || req.ChallengeName === 'SMS_MFA') {
      const code = String(req.ChallengeName === 'SMS_MFA' ? r.SMS_MFA_CODE : r.SOFTWARE_TOKEN_MFA_CODE);
      const ok = req.ChallengeName === 'SMS_MFA' ? code === pending.code : totpMatches(user.totpSecret, code);
      if (!ok) throw new ServiceError('CodeMismatchException', 'Invalid code received for user');
      this.challenges.delete(req.Session);
      return this.signedIn(user);
    }
    throw new ServiceError('InvalidParameterException', `Challenge ${req.ChallengeName} is not supported.`);
  }

  GetUser(req) {
    const { user } = this.accessTokenOwner(req.AccessToken);
    const attributes = [{ Name: 'sub', Value: user.sub }];
    if (user.email) attributes.push({ Name: 'email', Value: user.email }, { Name: 'email_verified', Value: 'true' });
    if (user.phone) attributes.push({ Name: 'phone_number', Value: user.phone });
    const mfa = user.mfa === 'totp' ? 'SOFTWARE_TOKEN_MFA' : user.mfa === 'sms' ? 'SMS_MFA' : null;
    return {
      Username: user.username,
      UserAttributes: attributes,
      ...(mfa ? { PreferredMfaSetting: mfa, UserMFASettingList: [mfa] } : {}),
    };
  }

  ForgotPassword(req) {
    this.checkClient(req);
    const user = this.users.get(req.Username);
    if (!user) throw new ServiceError('UserNotFoundException', 'Username/client id combination not found.');
    const code = sixDigits();
    this.resetCodes.set(user.username, { code, expires: Date.now() + SESSION_MS });
    this.deliver('reset', user.username, code);
    return {
      CodeDeliveryDetails: { Destination: maskEmail(user.email), DeliveryMedium: 'EMAIL', AttributeName: 'email' },
    };
  }

  ConfirmForgotPassword(req) {
    this.checkClient(req);
    const user = this.users.get(req.Username);
    if (!user) throw new ServiceError('UserNotFoundException', 'Username/client id combination not found.');
    const pending = this.resetCodes.get(user.username);
    if (!pending || pending.code !== String(req.ConfirmationCode))
      throw new ServiceError('CodeMismatchException', 'Invalid verification code provided, please try again.');
    if (pending.expires < Date.now())
      throw new ServiceError('ExpiredCodeException', 'Invalid code provided, please request a code again.');
    const failure = policyFailure(req.Password);
    if (failure) throw new ServiceError('InvalidPasswordException', `Password does not conform to policy: ${failure}`);
    this.resetCodes.delete(user.username);
    user.verifier = makeVerifier(this.poolName, user.username, req.Password);
    user.resetRequired = false;
    user.mustChangePassword = false;
    return {};
  }

  GlobalSignOut(req) {
    const { user } = this.accessTokenOwner(req.AccessToken);
    user.generation++; // every sign-in of the user ends
    return {};
  }

  RevokeToken(req) {
    this.checkClient(req);
    const id = this.refreshTokens.get(req.Token);
    if (id && this.signIns.has(id)) this.signIns.get(id).revoked = true;
    return {};
  }

  // ---- helpers ----

  checkClient(req) {
    if (req.ClientId !== this.clientId) throw new ServiceError('ResourceNotFoundException', 'User pool client does not exist.');
  }

  knownUser(username) {
    const user = this.users.get(username);
    if (!user) throw new ServiceError('UserNotFoundException', 'User does not exist.');
    return user;
  }

  challenge(user, name, parameters = {}) {
    const session = crypto.randomBytes(48).toString('base64');
    const pending = { username: user.username, name, expires: Date.now() + SESSION_MS, code: null };
    if (name === 'SMS_MFA') {
      pending.code = sixDigits();
      this.deliver('sms', user.username, pending.code);
    }
    this.challenges.set(session, pending);
    return { ChallengeName: name, Session: session, ChallengeParameters: { USER_ID_FOR_SRP: user.username, ...parameters } };
  }

  // The password is right (and current): the second factor, or the tokens.
  afterPassword(user) {
    if (user.mfa === 'totp') return this.challenge(user, 'SOFTWARE_TOKEN_MFA');
    if (user.mfa === 'sms')
      return this.challenge(user, 'SMS_MFA', {
        CODE_DELIVERY_DELIVERY_MEDIUM: 'SMS',
        CODE_DELIVERY_DESTINATION: maskPhone(user.phone),
      });
    return this.signedIn(user);
  }

  signedIn(user) {
    const id = crypto.randomUUID();
    const authTime = Math.floor(Date.now() / 1000);
    this.signIns.set(id, { username: user.username, generation: user.generation, authTime, revoked: false });
    const refreshToken = crypto.randomBytes(48).toString('base64url');
    this.refreshTokens.set(refreshToken, id);
    const { idToken, accessToken } = this.signer.issue(user, { id, authTime }, this.tokenLifetime);
    return {
      ChallengeParameters: {},
      AuthenticationResult: {
        AccessToken: accessToken,
        IdToken: idToken,
        RefreshToken: refreshToken,
        ExpiresIn: this.tokenLifetime,
        TokenType: 'Bearer',
      },
    };
  }

  liveSignIn(id) {
    const s = this.signIns.get(id);
    const user = s && this.users.get(s.username);
    if (!s || !user || s.revoked || s.generation !== user.generation) return null;
    return { signIn: s, user };
  }

  renew(refreshToken) {
    const live = this.liveSignIn(this.refreshTokens.get(refreshToken));
    if (!live) throw notAuthorized('Refresh Token has been revoked');
    const id = this.refreshTokens.get(refreshToken);
    const { idToken, accessToken } = this.signer.issue(live.user, { id, authTime: live.signIn.authTime }, this.tokenLifetime);
    return { AccessToken: accessToken, IdToken: idToken, ExpiresIn: this.tokenLifetime, TokenType: 'Bearer' };
  }

  accessTokenOwner(token) {
    const claims = this.signer.verify(token);
    if (!claims || claims.token_use !== 'access') throw notAuthorized('Invalid Access Token');
    if (claims.exp * 1000 < Date.now()) throw notAuthorized('Access Token has expired');
    const live = this.liveSignIn(claims.origin_jti);
    if (!live) throw notAuthorized('Access Token has been revoked');
    return live;
  }

  deliver(kind, username, code) {
    this.sent.push({ kind, username, code });
    this.log(`code ${kind} ${username} ${code}`);
  }

  // ---- HTTP ----

  handle(req, res) {
    const origin = req.headers.origin;
    const cors = {};
    if (origin && this.origins.has(origin)) {
      cors['access-control-allow-origin'] = origin;
      cors['access-control-expose-headers'] = 'x-amzn-errortype, x-amzn-requestid';
      cors['vary'] = 'Origin';
    }
    if (req.method === 'OPTIONS') {
      res.writeHead(204, {
        ...cors,
        'access-control-allow-methods': 'POST, GET, OPTIONS',
        'access-control-allow-headers': req.headers['access-control-request-headers'] ?? 'content-type',
        'access-control-max-age': '600',
      });
      res.end();
      return;
    }
    if (req.method === 'GET' && req.url === `/${this.poolId}/.well-known/jwks.json`) {
      this.reply(res, cors, 200, this.signer.jwks());
      return;
    }
    const target = String(req.headers['x-amz-target'] ?? '');
    const action = target.startsWith(TARGET_PREFIX) ? target.slice(TARGET_PREFIX.length) : '';
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size <= MAX_BODY) chunks.push(c);
    });
    req.on('end', () => {
      // While held, requests wait for the release (a test holds a page on its loading state).
      if (this.held) {
        this.held.push(() => this.answer(req, res, cors, action, chunks, size));
        return;
      }
      this.answer(req, res, cors, action, chunks, size);
    });
  }

  // Holds every request that arrives from now on until `release()` is called, then answers them
  // in the order they came.
  hold() {
    this.held = this.held ?? [];
  }

  release() {
    const waiting = this.held ?? [];
    this.held = null;
    for (const answer of waiting) answer();
  }

  answer(req, res, cors, action, chunks, size) {
    try {
      if (req.method !== 'POST' || !action) throw new ServiceError('UnknownOperationException', 'Unknown operation.');
      if (size > MAX_BODY) throw new ServiceError('InvalidParameterException', 'Request too large.');
      const handler = ACTIONS.has(action) ? this[action] : null;
      if (!handler) throw new ServiceError('UnknownOperationException', `Unknown operation ${action}.`);
      this.calls.push(action);
      const injected = this.failures.findIndex((f) => f.action === action);
      if (injected >= 0) {
        const [f] = this.failures.splice(injected, 1);
        throw new ServiceError(f.name, f.message);
      }
      let body;
      try {
        body = JSON.parse(Buffer.concat(chunks).toString('utf8') || '{}');
      } catch {
        throw new ServiceError('SerializationException', 'The request body is not JSON.');
      }
      this.reply(res, cors, 200, handler.call(this, body));
    } catch (e) {
      const name = e instanceof ServiceError ? e.name : 'InternalErrorException';
      const message = e instanceof ServiceError ? e.message : 'Internal error.';
      if (!(e instanceof ServiceError)) this.log(`internal error: ${e && e.stack}`);
      this.reply(res, { ...cors, 'x-amzn-errortype': `${name}:` }, name === 'InternalErrorException' ? 500 : 400, {
        __type: name,
        message,
      });
    }
  }

  reply(res, headers, status, body) {
    const text = JSON.stringify(body);
    res.writeHead(status, {
      ...headers,
      'content-type': 'application/x-amz-json-1.1',
      'content-length': Buffer.byteLength(text),
      'x-amzn-requestid': crypto.randomUUID(),
    });
    res.end(text);
  }
}

const ACTIONS = new Set([
  'InitiateAuth',
  'RespondToAuthChallenge',
  'GetTokensFromRefreshToken',
  'GetUser',
  'ForgotPassword',
  'ConfirmForgotPassword',
  'GlobalSignOut',
  'RevokeToken',
]);

// Starts a pool on 127.0.0.1 (port 0: any free port). Resolves to the pool with `url` and `close()`.
// `issuer` and `signingKeyPem` name a pool that keeps its identity across starts (its address and
// id, and a new key, otherwise).
function startUserPool(options = {}) {
  const pool = new UserPool(options);
  const server = http.createServer((req, res) => pool.handle(req, res));
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port ?? 0, '127.0.0.1', () => {
      const { port } = server.address();
      pool.url = `http://127.0.0.1:${port}`;
      pool.signer = new TokenSigner(options.issuer ?? `${pool.url}/${pool.poolId}`, pool.clientId, options.signingKeyPem);
      pool.close = () => new Promise((done) => {
        server.closeAllConnections();
        server.close(() => done());
      });
      resolve(pool);
    });
  });
}

module.exports = { startUserPool, policyFailure };
