// Signed identity and access tokens (RS256 JSON Web Tokens) of the user-pool stand-in, and the
// key set that verifies them. One key pair per pool instance, unless the pool is given one to keep.
'use strict';
const crypto = require('node:crypto');

const b64url = (buf) => Buffer.from(buf).toString('base64url');

class TokenSigner {
  // `privateKeyPem`: the signing key to use (PKCS#8 PEM); none makes a new one.
  constructor(issuer, clientId, privateKeyPem) {
    this.issuer = issuer;
    this.clientId = clientId;
    const privateKey = privateKeyPem ? crypto.createPrivateKey(privateKeyPem) : crypto.generateKeyPairSync('rsa', { modulusLength: 2048 }).privateKey;
    this.privateKey = privateKey;
    this.publicJwk = crypto.createPublicKey(privateKey).export({ format: 'jwk' });
    this.kid = crypto.createHash('sha256').update(this.publicJwk.n).digest('base64url').slice(0, 16);
  }

  sign(claims) {
    const header = b64url(JSON.stringify({ kid: this.kid, alg: 'RS256', typ: 'JWT' }));
    const body = b64url(JSON.stringify(claims));
    const signature = crypto.sign('RSA-SHA256', Buffer.from(`${header}.${body}`), this.privateKey);
    return `${header}.${body}.${b64url(signature)}`;
  }

  // The claims of a token this signer made, or null when the signature or shape is wrong.
  verify(token) {
    const parts = String(token).split('.');
    if (parts.length !== 3) return null;
    const ok = crypto.verify(
      'RSA-SHA256',
      Buffer.from(`${parts[0]}.${parts[1]}`),
      crypto.createPublicKey({ key: this.publicJwk, format: 'jwk' }),
      Buffer.from(parts[2], 'base64url'),
    );
    if (!ok) return null;
    try {
      return JSON.parse(Buffer.from(parts[1], 'base64url').toString('utf8'));
    } catch {
      return null;
    }
  }

  // ID and access token of one sign-in. `session` carries the user, the sign-in's identifier
  // (origin_jti) and when it started.
  issue(user, session, lifetimeSeconds) {
    const now = Math.floor(Date.now() / 1000);
    const common = {
      sub: user.sub,
      iss: this.issuer,
      auth_time: session.authTime,
      iat: now,
      exp: now + lifetimeSeconds,
      origin_jti: session.id,
      ...(user.groups.length ? { 'cognito:groups': [...user.groups] } : {}),
    };
    const idToken = this.sign({
      ...common,
      aud: this.clientId,
      token_use: 'id',
      'cognito:username': user.username,
      ...(user.email ? { email: user.email, email_verified: true } : {}),
      jti: crypto.randomUUID(),
    });
    const accessToken = this.sign({
      ...common,
      client_id: this.clientId,
      token_use: 'access',
      scope: 'aws.cognito.signin.user.admin',
      username: user.username,
      jti: crypto.randomUUID(),
    });
    return { idToken, accessToken };
  }

  // The signing key as a PEM file holds it, for a pool that keeps its key across starts.
  privateKeyPem() {
    return this.privateKey.export({ type: 'pkcs8', format: 'pem' });
  }

  // The public key as a PEM file holds it, for services that check the tokens (the backend).
  publicKeyPem() {
    return crypto.createPublicKey({ key: this.publicJwk, format: 'jwk' }).export({ type: 'spki', format: 'pem' });
  }

  jwks() {
    return { keys: [{ kid: this.kid, alg: 'RS256', use: 'sig', kty: 'RSA', n: this.publicJwk.n, e: this.publicJwk.e }] };
  }
}

module.exports = { TokenSigner };
