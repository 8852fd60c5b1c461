// Time-based one-time codes (6 digits, 30-second steps, HMAC-SHA1) from a Base32 secret, as
// authenticator apps compute them. Pure; any caller.
'use strict';
const crypto = require('node:crypto');

const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';

function base32Decode(text) {
  const clean = text.replace(/=+$/, '').replace(/\s+/g, '').toUpperCase();
  let bits = 0;
  let value = 0;
  const out = [];
  for (const c of clean) {
    const i = ALPHABET.indexOf(c);
    if (i < 0) throw new Error(`not a Base32 secret: ${text}`);
    value = (value << 5) | i;
    bits += 5;
    if (bits >= 8) {
      out.push((value >>> (bits - 8)) & 0xff);
      bits -= 8;
    }
  }
  return Buffer.from(out);
}

function codeAt(secret, step) {
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(step));
  const mac = crypto.createHmac('sha1', base32Decode(secret)).update(counter).digest();
  const offset = mac[mac.length - 1] & 0x0f;
  const n = (mac.readUInt32BE(offset) & 0x7fffffff) % 1_000_000;
  return String(n).padStart(6, '0');
}

const stepOf = (ms) => Math.floor(ms / 30_000);

// The code an authenticator shows at `ms` (now when not given).
function totpCode(secret, ms = Date.now()) {
  return codeAt(secret, stepOf(ms));
}

// Accepts the current code and those of the neighbouring steps (clock skew).
function totpMatches(secret, code, ms = Date.now()) {
  const step = stepOf(ms);
  return [step - 1, step, step + 1].some((s) => codeAt(secret, s) === code);
}

module.exports = { totpCode, totpMatches };
