// "Sign the transfer" on the demo bank page: lists the certificates of the
// user's token through the signer adapter, signs the SHA-256 digest of the
// transfer text with the user's PIN (sent encrypted), and checks the
// signature in the page with WebCrypto against the certificate's key.
import { KorvidaneClient } from '../korvidane-client.js';
import { LOST_SERVICE, LOST_SESSION, show, showError } from './ui.js';

/** The signer, by its row in the service's adapter table. */
const SIGNER = Object.freeze({ pathId: 'A678AE2F7231F864AC2601D52062A8DE' });
const $ = (id) => document.getElementById(id);

$('sign-panel').innerHTML = `
  <h2>Sign the transfer</h2>
  <p>Sign the transfer with the certificate on your token; the page checks the signature itself.</p>
  <form id="sign-form">
    <div class="row">
      <button id="sign-list" type="button">List certificates</button>
      <label>Certificate <select id="sign-certificate"></select></label>
    </div>
    <div class="row">
      <label class="wide">Transfer <input id="sign-text" value="Transfer 120.00 EUR to DE02 1203 0000 0000 2020 51"></label>
    </div>
    <div class="row">
      <label>Token PIN <input id="sign-pin" type="password" autocomplete="off"></label>
      <button id="sign-transfer" type="submit" disabled>Sign the transfer</button>
    </div>
  </form>
  <output id="sign-certificates" class="result" data-kind="idle"></output>
  <output id="sign-result" class="result" data-kind="idle"></output>`;
const client = new KorvidaneClient();
let session = null;
let certificates = [];

// What the customer reads for the signer's named failures; the developer's
// detail stays behind the disclosure.
const SIGNER_PROBLEMS = {
  WrongPin: 'The token refused the PIN. Please try again.',
  PinLocked: 'The PIN of your token is locked. Please contact your bank.',
  PinMissing: 'Please enter the PIN of your token.',
  TokenRemoved: 'Your token was removed. Please insert it and try again.',
  UnknownToken: 'Your token was not found. Please insert it and list the certificates again.',
  ModuleInitFailed: 'The token software on this computer could not start. Please contact your bank.',
};

/** A failure the signer answered: code is its name, message its sentence. */
class SignerProblem extends Error {
  constructor(code, message) {
    super(`${code}: ${message}`);
    this.name = 'SignerProblem';
    this.code = code;
    this.customerText = SIGNER_PROBLEMS[code];
  }
}

// An answer of the signer: its JSON, or a thrown error naming its "Error".
function parsed(answer) {
  const value = JSON.parse(answer);
  if (value.Error) throw new SignerProblem(value.Error, value.Message);
  return value;
}

// Runs one step with its button busy; after a lost session or service the
// next step opens a new session.
async function withButton(button, output, busyText, action) {
  button.disabled = true;
  button.setAttribute('aria-busy', 'true');
  show(output, 'busy', busyText);
  try {
    await action();
  } catch (error) {
    if (LOST_SESSION.has(error.name) || LOST_SERVICE.has(error.name)) session = null;
    showError(output, error);
  } finally {
    button.removeAttribute('aria-busy');
    button.disabled = false;
    $('sign-transfer').disabled = certificates.length === 0;
  }
}

const fromBase64 = (text) => Uint8Array.from(atob(text), (ch) => ch.charCodeAt(0));
const toBase64 = (bytes) => btoa(String.fromCharCode(...new Uint8Array(bytes)));

// The DER element at offset: its tag, where its content starts and ends.
function derElement(bytes, offset) {
  let length = bytes[offset + 1];
  let start = offset + 2;
  if (length & 0x80) {
    const count = length & 0x7f;
    length = 0;
    for (let i = 0; i < count; i += 1) length = length * 256 + bytes[start + i];
    start += count;
  }
  return { tag: bytes[offset], start, end: start + length };
}

// The certificate's SubjectPublicKeyInfo: the seventh element of the
// to-be-signed part, or the sixth when the version is left out.
function subjectPublicKeyInfo(der) {
  const tbs = derElement(der, derElement(der, 0).start);
  let at = tbs.start;
  if (der[at] === 0xa0) at = derElement(der, at).end;
  for (let skip = 0; skip < 5; skip += 1) at = derElement(der, at).end;
  return der.slice(at, derElement(der, at).end);
}

const EC_KEY_OID = [0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01];
const contains = (bytes, part) => bytes.some((_, i) => part.every((byte, j) => bytes[i + j] === byte));

// How the page signs with and checks a key: ECDSA (raw r and s, as WebCrypto
// takes them) for EC keys, RSA-PSS with SHA-256 otherwise.
function schemeOf(spki) {
  if (contains(spki, EC_KEY_OID)) {
    return { mechanism: 'ECDSA', format: 'raw', key: { name: 'ECDSA', namedCurve: 'P-256' }, verify: { name: 'ECDSA', hash: 'SHA-256' } };
  }
  return { mechanism: 'RSA-PSS-SHA256', key: { name: 'RSA-PSS', hash: 'SHA-256' }, verify: { name: 'RSA-PSS', saltLength: 32 } };
}

$('sign-list').addEventListener('click', () => withButton($('sign-list'), $('sign-certificates'), 'Reading your token…', async () => {
  session ??= await client.openSession(SIGNER);
  certificates = parsed(await session.call('ListCertificates')).Certificates;
  $('sign-certificate').replaceChildren(...certificates.map((certificate, index) => new Option(`${certificate.Subject} (${certificate.Label})`, String(index))));
  $('sign-transfer').disabled = certificates.length === 0;
  show($('sign-certificates'), certificates.length ? 'ok' : 'error', certificates.length ? `Certificates on your token: ${certificates.length}.` : 'No certificate found on your token.');
}));

$('sign-form').addEventListener('submit', (event) => {
  event.preventDefault();
  withButton($('sign-transfer'), $('sign-result'), 'Signing…', async () => {
    const certificate = certificates[Number($('sign-certificate').value)];
    const transfer = new TextEncoder().encode($('sign-text').value);
    const digest = await crypto.subtle.digest('SHA-256', transfer);
    const spki = subjectPublicKeyInfo(fromBase64(certificate.Certificate));
    const scheme = schemeOf(spki);
    if ($('sign-pin').value === '') throw new SignerProblem('PinMissing', 'the page sends no empty PIN');
    const params = { Token: certificate.Token, KeyId: certificate.Id, Pin: $('sign-pin').value, Mechanism: scheme.mechanism, Digest: toBase64(digest) };
    if (scheme.format) params.Format = scheme.format;
    $('sign-pin').value = '';
    const signature = fromBase64(parsed(await session.call('SignDigest', params, { encrypt: ['Pin'], hideResult: true })).Signature);
    const key = await crypto.subtle.importKey('spki', spki, scheme.key, false, ['verify']);
    const verified = await crypto.subtle.verify(scheme.verify, key, signature, transfer);
    // Kept for whoever wants to check it again (the browser test does).
    $('sign-result').dataset.signature = toBase64(signature);
    show($('sign-result'), verified ? 'ok' : 'error', verified
      ? `Signature verified in the page with the key of ${certificate.Subject} (${scheme.mechanism}, ${signature.length} bytes).`
      : 'The signature does not match the certificate.');
  });
});
