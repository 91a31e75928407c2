// The demo bank's "sign the transfer" in headless Chromium against the real
// service and the shipped signer, on a SoftHSM2 token made here and
// registered with p11-kit in a folder of the test's own (run it through
// support/private-registrations.sh with KORVIDANE_P11_REGISTRATIONS).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startWebServer } from '../../web/serve.mjs';
import { developerDetail, expectResult, launchChromium } from './support/browser.mjs';
import { serviceCertificatePath, startService } from './support/service.mjs';

const LOCAL_PAGES = 'http://localhost:8000';
const PIN = '482913';
const TOKEN = 'Korvidane Web Token';
const SOFTHSM = ['/usr/lib/softhsm/libsofthsm2.so', '/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so'].find((p) => fs.existsSync(p));

// A SoftHSM2 token in folder with an EC P-256 key and its certificate,
// registered as the only module p11-kit shows the service.
function makeToken(folder) {
  const run = (command, args) => execFileSync(command, args, { stdio: 'pipe' });
  fs.mkdirSync(path.join(folder, 'tokens'));
  const conf = path.join(folder, 'softhsm2.conf');
  fs.writeFileSync(conf, `directories.tokendir = ${path.join(folder, 'tokens')}\nobjectstore.backend = file\nlog.level = ERROR\n`);
  process.env.SOFTHSM2_CONF = conf;
  run('softhsm2-util', ['--init-token', '--free', '--label', TOKEN, '--pin', PIN, '--so-pin', '97531864']);
  const key = path.join(folder, 'key.pem');
  const cert = path.join(folder, 'cert.pem');
  run('openssl', ['genpkey', '-algorithm', 'EC', '-pkeyopt', 'ec_paramgen_curve:P-256', '-out', key]);
  run('openssl', ['req', '-x509', '-new', '-key', key, '-subj', '/CN=Web Signer/O=Demo Bank', '-days', '2', '-out', cert]);
  run('softhsm2-util', ['--import', key, '--token', TOKEN, '--label', 'signing key', '--id', 'a1', '--pin', PIN]);
  run('p11tool', ['--provider', SOFTHSM, '--login', '--write', '--load-certificate', cert, '--label', 'signing certificate',
    '--id', 'a1', '--set-pin', PIN, `pkcs11:token=${encodeURIComponent(TOKEN)}`]);
  const registrations = process.env.KORVIDANE_P11_REGISTRATIONS;
  assert.ok(registrations, 'run through support/private-registrations.sh with KORVIDANE_P11_REGISTRATIONS');
  for (const file of fs.readdirSync(registrations)) fs.rmSync(path.join(registrations, file));
  fs.writeFileSync(path.join(registrations, 'korvidane-web-token.module'), `module: ${SOFTHSM}\n`);
}

describe('signing the transfer in headless Chromium', () => {
  let folder;
  let service;
  let web;
  let browser;

  before(async () => {
    folder = fs.mkdtempSync(path.join(os.tmpdir(), 'korvidane-sign-'));
    makeToken(folder);
    service = await startService();
    web = await startWebServer({ port: 8000 });
    browser = await launchChromium([fs.readFileSync(serviceCertificatePath(), 'utf8')]);
  });

  after(async () => {
    await browser?.close();
    await web?.close();
    if (service) assert.equal(await service.stop(), 0, service.output());
    if (folder) fs.rmSync(folder, { recursive: true, force: true });
  });

  it('lists the certificate, refuses a wrong PIN and verifies the signature in the page', async () => {
    const page = await browser.newPage();
    await page.goto(`${LOCAL_PAGES}/demo/`);
    await page.click('#sign-list');
    await expectResult(page, '#sign-certificates', 'ok', /^Certificates on your token: 1\.$/);
    assert.equal(await page.locator('#sign-certificate option').innerText(), 'O=Demo Bank,CN=Web Signer (signing certificate)');

    // An empty PIN never reaches the token, where it could cost a try.
    await page.click('#sign-transfer');
    await expectResult(page, '#sign-result', 'error', /^Please enter the PIN of your token\./);
    assert.doesNotMatch(service.output(), /SignDigest/);

    // The customer reads a short text; the signer's own answer is the developer's detail.
    await page.fill('#sign-pin', '000000');
    await page.click('#sign-transfer');
    await expectResult(page, '#sign-result', 'error', /^The token refused the PIN\. Please try again\./);
    assert.match(await developerDetail(page, '#sign-result'), /WrongPin: /);

    await page.fill('#sign-pin', PIN);
    await page.click('#sign-transfer');
    await expectResult(page, '#sign-result', 'ok',
      /^Signature verified in the page with the key of O=Demo Bank,CN=Web Signer \(ECDSA, 64 bytes\)\.$/);
    assert.equal(await page.inputValue('#sign-pin'), '');
    // Checked again outside the page, with node's own crypto and the certificate.
    const signature = Buffer.from(await page.locator('#sign-result').getAttribute('data-signature'), 'base64');
    const certificate = new crypto.X509Certificate(fs.readFileSync(path.join(folder, 'cert.pem')));
    const transfer = Buffer.from(await page.inputValue('#sign-text'));
    assert.ok(crypto.verify('sha256', transfer, { key: certificate.publicKey, dsaEncoding: 'ieee-p1363' }, signature));
    assert.ok(!crypto.verify('sha256', Buffer.from(`${transfer} and more`), { key: certificate.publicKey, dsaEncoding: 'ieee-p1363' }, signature));

    // The PIN went encrypted and the answer hidden: the console shows neither.
    const console = service.output();
    assert.ok(!console.includes(PIN), 'the console shows the PIN');
    assert.match(console, /Pin_KorvidaneEncryptFlag/);
    await page.close();
  });
});
