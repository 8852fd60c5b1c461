#!/usr/bin/env node
// Runs the user-pool stand-in as a process of its own, for a local demonstration of sign-in.
//   node tests/support/user_pool/main.cjs --config users.json [--port N] [--public-key-file FILE]
//                                         [--key-file FILE]
// --public-key-file writes the key that verifies the pool's tokens (PEM), for the backend stand-in.
// --key-file keeps the token-signing key in FILE (made, readable by the user alone, when missing),
// so that with the configuration's "issuer" the tokens of an earlier start still verify.
// The configuration file: {"poolId", "clientId", "issuer", "origins": [...], "tokenLifetimeSeconds",
// "users": [{"username", "password", "groups": [...], "mfa": "totp"|"sms", "totpSecret", "phone",
// "email", "mustChangePassword", "resetRequired"}]}. Prints one JSON line with the pool's address,
// id, client id and token issuer, then one line per code it "sends" (SMS and password-reset
// codes). Listens on 127.0.0.1 only.
'use strict';
const fs = require('node:fs');
const { startUserPool } = require('./server.cjs');

function parseArgs(argv) {
  const out = {};
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--config' || a === '--port' || a === '--public-key-file' || a === '--key-file') out[a.slice(2)] = argv[++i];
    else if (a === '--help' || a === '-h') out.help = true;
    else throw new Error(`unknown argument ${a}`);
  }
  return out;
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  if (args.help || !args.config) {
    console.log('usage: main.cjs --config users.json [--port N] [--public-key-file FILE] [--key-file FILE]');
    process.exit(args.help ? 0 : 2);
  }
  const config = JSON.parse(fs.readFileSync(args.config, 'utf8'));
  const port = args.port !== undefined ? Number(args.port) : config.port;
  if (port !== undefined && !(Number.isInteger(port) && port >= 0 && port < 65536)) throw new Error(`bad port ${args.port}`);
  const kept = args['key-file'] && fs.existsSync(args['key-file']) ? fs.readFileSync(args['key-file'], 'utf8') : undefined;
  const pool = await startUserPool({ ...config, port, signingKeyPem: kept, log: (line) => console.log(line) });
  if (args['key-file'] && !kept) fs.writeFileSync(args['key-file'], pool.signer.privateKeyPem(), { mode: 0o600, flag: 'wx' });
  if (args['public-key-file']) fs.writeFileSync(args['public-key-file'], pool.signer.publicKeyPem());
  console.log(JSON.stringify({ url: pool.url, poolId: pool.poolId, clientId: pool.clientId, issuer: pool.signer.issuer }));
  const stop = () => pool.close().then(() => process.exit(0));
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}

main().catch((e) => {
  console.error(`user-pool stand-in: ${e.message}`);
  process.exit(1);
});
