// A loopback HTTPS server for end-to-end tests: a throw-away certificate authority and a server
// certificate for 127.0.0.1 and localhost made with the openssl tool, a server on 127.0.0.1 and a
// free port answering every request with 200 "ok", and the list of paths it served. Give
// `caFile` to the program as its extra certificate bundle.
//   const s = await startHttpsStandIn(folder); s.url('/kms'); await s.close();
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const https = require('node:https');
const path = require('node:path');

function makeCertificates(dir) {
  const file = (name) => path.join(dir, name);
  const openssl = (...args) => execFileSync('openssl', args, { stdio: 'pipe' });
  openssl('req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-days', '2',
    '-subj', '/CN=Tabulo test CA', '-keyout', file('ca.key'), '-out', file('ca.pem'));
  openssl('req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-subj', '/CN=127.0.0.1',
    '-keyout', file('server.key'), '-out', file('server.csr'));
  fs.writeFileSync(file('server.ext'), 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n');
  openssl('x509', '-req', '-in', file('server.csr'), '-CA', file('ca.pem'), '-CAkey', file('ca.key'), '-CAcreateserial',
    '-days', '2', '-extfile', file('server.ext'), '-out', file('server.pem'));
  return { caFile: file('ca.pem'), key: fs.readFileSync(file('server.key')), cert: fs.readFileSync(file('server.pem')) };
}

function startHttpsStandIn(dir) {
  fs.mkdirSync(dir, { recursive: true });
  const { caFile, key, cert } = makeCertificates(dir);
  const paths = [];
  const server = https.createServer({ key, cert }, (req, res) => {
    paths.push(req.url);
    res.writeHead(200, { 'content-type': 'text/plain' });
    res.end('ok');
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        port,
        caFile,
        paths,
        url: (p = '/', host = '127.0.0.1') => `https://${host}:${port}${p}`,
        close: () => new Promise((done) => {
          server.closeAllConnections();
          server.close(() => done());
        }),
      });
    });
  });
}

module.exports = { startHttpsStandIn };
