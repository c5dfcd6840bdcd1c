// A stand-in for APNs on 127.0.0.1: HTTP/2 over TLS only. It checks each
// request's provider token against the public key, prints every request as
// one JSON line, and answers by the device token's last four digits:
// 0200 → 200, 0400 → 400 BadDeviceToken (200 from the sandbox host),
// 0410 → 410 Unregistered, 0500 → 500, 0999 → no answer at all.
// Usage: node serveur.mjs cert.pem cle.pem publique.pem kid iss
import crypto from 'node:crypto';
import fs from 'node:fs';
import http2 from 'node:http2';

const [certificat, cleTLS, publique, kid, iss] = process.argv.slice(2);
const clePublique = crypto.createPublicKey(fs.readFileSync(publique));

function jwt(autorisation) {
  const m = /^bearer (.+)$/.exec(autorisation || '');
  if (!m) return 'pas de bearer';
  const parts = m[1].split('.');
  if (parts.length !== 3) return 'pas trois parties';
  const [e, r, s] = parts;
  const entete = Buffer.from(e, 'base64url').toString();
  const revendications = JSON.parse(Buffer.from(r, 'base64url').toString());
  if (entete !== JSON.stringify({ alg: 'ES256', kid })) return 'en-tête ' + entete;
  if (revendications.iss !== iss || typeof revendications.iat !== 'number') return 'revendications';
  const signature = Buffer.from(s, 'base64url');
  if (signature.length !== 64) return 'signature de ' + signature.length + ' octets';
  const bon = crypto.verify('sha256', Buffer.from(e + '.' + r), { key: clePublique, dsaEncoding: 'ieee-p1363' }, signature);
  return bon ? 'ok' : 'signature fausse';
}

let sessions = 0;
const serveur = http2.createSecureServer({ cert: fs.readFileSync(certificat), key: fs.readFileSync(cleTLS), allowHTTP1: false });
serveur.on('session', (s) => { s.numero = ++sessions; });
serveur.on('stream', (flux, entetes) => {
  const morceaux = [];
  flux.on('data', (m) => morceaux.push(m));
  flux.on('end', () => {
    const corps = Buffer.concat(morceaux).toString();
    const chemin = entetes[':path'];
    const autorite = entetes[':authority'];
    const propres = {};
    for (const [k, v] of Object.entries(entetes)) if (!k.startsWith(':')) propres[k] = v;
    console.log(JSON.stringify({ methode: entetes[':method'], chemin, autorite, entetes: propres, corps,
                                 jwt: jwt(entetes.authorization), session: flux.session.numero }));
    const fin = chemin.slice(-4);
    const bac = autorite.startsWith('localhost');
    const repondre = (statut, raison) => {
      flux.respond({ ':status': statut, 'content-type': 'application/json' });
      flux.end(raison ? JSON.stringify({ reason: raison }) : '');
    };
    if (fin === '0999') return;
    if (fin === '0400') return bac ? repondre(200) : repondre(400, 'BadDeviceToken');
    if (fin === '0410') return repondre(410, 'Unregistered');
    if (fin === '0500') return repondre(500, 'InternalServerError');
    repondre(200);
  });
});
serveur.listen(0, '127.0.0.1', () => console.log('port ' + serveur.address().port));
