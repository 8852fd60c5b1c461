// Server side of the user pool's secure-remote-password sign-in (3072-bit group, generator 2,
// SHA-256, the pool's "Caldera" key derivation), with the exponentiations done by Node's crypto.
// Pure functions apart from the random numbers; safe to call from anywhere.
'use strict';
const crypto = require('node:crypto');

const N_HEX =
  'FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD' +
  'EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED' +
  'EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F' +
  '83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B' +
  'E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6955817183995497CEA956AE515D2261898FA0510' +
  '15728E5A8AAAC42DAD33170D04507A33A85521ABDF1CBA64ECFB850458DBEF0A8AEA71575D060C7DB3970F85A6E1E4C7' +
  'ABF5AE8CDB0933D71E8C94E04A25619DCEE3D2261AD2EE6BF12FFA06D98A0864D87602733EC86A64521F2B18177B200C' +
  'BBE117577A615D6C770988C0BAD946E208E24FA074E5AB3143DB5BFCE0FD108E4B82D120A93AD2CAFFFFFFFFFFFFFFFF';
const N = BigInt('0x' + N_HEX);
const N_BYTES = Buffer.from(N_HEX, 'hex');
const g = 2n;

const toBig = (buf) => BigInt('0x' + (buf.length ? buf.toString('hex') : '0'));
const toBuf = (n, size = N_BYTES.length) => Buffer.from(n.toString(16).padStart(size * 2, '0'), 'hex');

// base^exp mod N through the Diffie-Hellman primitive: computeSecret raises its argument to the
// private key.
function powMod(base, exp) {
  const dh = crypto.createDiffieHellman(N_BYTES, Buffer.from([2]));
  dh.setPrivateKey(toBuf(exp, Math.max(1, Math.ceil(exp.toString(16).length / 2))));
  return toBig(dh.computeSecret(toBuf(base % N)));
}

// The sign-aware even-length hex form both sides hash: a leading "00" when the top bit is set.
function paddedHex(n) {
  let h = n.toString(16);
  if (h.length % 2) h = '0' + h;
  if (/^[89a-f]/i.test(h)) h = '00' + h;
  return h;
}

const sha256Hex = (data) => crypto.createHash('sha256').update(data).digest('hex');
const hashHex = (hex) => sha256Hex(Buffer.from(hex, 'hex'));
const k = BigInt('0x' + hashHex(paddedHex(N) + paddedHex(g)));

// The private value x of a user: H(salt | H(poolName + userId + ":" + password)).
function privateX(poolName, userId, password, salt) {
  const inner = sha256Hex(Buffer.from(`${poolName}${userId}:${password}`, 'utf8'));
  return BigInt('0x' + hashHex(paddedHex(salt) + inner));
}

// What the pool keeps for a password: a salt and the verifier g^x.
function makeVerifier(poolName, userId, password) {
  const salt = toBig(crypto.randomBytes(16));
  const v = powMod(g, privateX(poolName, userId, password, salt));
  return { salt, v };
}

// The server's half of the exchange: b secret, B = k*v + g^b.
function serverChallenge(verifier) {
  for (;;) {
    const b = toBig(crypto.randomBytes(128));
    const B = (k * verifier.v + powMod(g, b)) % N;
    if (B !== 0n) return { b, B };
  }
}

// The 16-byte key both sides derive, or null when A is unusable.
function sessionKey(verifier, A, b, B) {
  if (A % N === 0n) return null;
  const u = BigInt('0x' + hashHex(paddedHex(A) + paddedHex(B)));
  if (u === 0n) return null;
  const S = powMod((A * powMod(verifier.v, u)) % N, b);
  const prk = crypto.createHmac('sha256', Buffer.from(paddedHex(u), 'hex')).update(Buffer.from(paddedHex(S), 'hex')).digest();
  const info = Buffer.concat([Buffer.from('Caldera Derived Key', 'utf8'), Buffer.from([1])]);
  return crypto.createHmac('sha256', prk).update(info).digest().subarray(0, 16);
}

// The claim signature the client sends with PASSWORD_VERIFIER.
function claimSignature(key, poolName, userId, secretBlockB64, timestamp) {
  return crypto
    .createHmac('sha256', key)
    .update(Buffer.concat([
      Buffer.from(poolName, 'utf8'),
      Buffer.from(userId, 'utf8'),
      Buffer.from(secretBlockB64, 'base64'),
      Buffer.from(timestamp, 'utf8'),
    ]))
    .digest('base64');
}

module.exports = { makeVerifier, serverChallenge, sessionKey, claimSignature };
