// Headless Chromium for the page tests, and how they read what a page shows.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';

// Debian's Chromium: KORVIDANE_CHROMIUM, else chromium on PATH.
function chromiumExecutable() {
  if (process.env.KORVIDANE_CHROMIUM) return process.env.KORVIDANE_CHROMIUM;
  for (const folder of (process.env.PATH ?? '').split(path.delimiter)) {
    const candidate = path.join(folder, 'chromium');
    if (folder && fs.existsSync(candidate)) return candidate;
  }
  throw new Error('chromium not found: install it or set KORVIDANE_CHROMIUM');
}

// base64 SHA-256 of a certificate's public key, the form Chromium's
// --ignore-certificate-errors-spki-list takes.
function spkiHash(pem) {
  const spki = new crypto.X509Certificate(pem).publicKey.export({ type: 'spki', format: 'der' });
  return crypto.createHash('sha256').update(spki).digest('base64');
}

// A throw-away certificate for the HTTPS demo pages.
export function pageCertificate(folder) {
  const key = path.join(folder, 'key.pem');
  const cert = path.join(folder, 'cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
    '-keyout', key, '-out', cert, '-days', '2', '-subj', '/CN=localhost',
    '-addext', 'subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1'], { stdio: 'ignore' });
  return { key: fs.readFileSync(key), cert: fs.readFileSync(cert) };
}

/**
 * Debian's Chromium, headless, trusting the certificates given (PEM texts)
 * as a user who trusted them would.
 */
export function launchChromium(trustedCertificates) {
  return chromium.launch({
    executablePath: chromiumExecutable(),
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync',
      `--ignore-certificate-errors-spki-list=${trustedCertificates.map(spkiHash).join(',')}`],
  });
}

// Waits until the element shows that kind of result with a text matching
// pattern; on time-out, fails with what it shows instead.
export async function expectResult(page, selector, kind, pattern, timeout = 15000) {
  try {
    await page.waitForFunction(([sel, wantedKind, source, flags]) => {
      const element = document.querySelector(sel);
      return element?.dataset.kind === wantedKind && new RegExp(source, flags).test(element.innerText);
    }, [selector, kind, pattern.source, pattern.flags], { timeout });
  } catch (error) {
    const element = page.locator(selector);
    assert.equal(await element.getAttribute('data-kind'), kind, `${selector}: ${await element.innerText()}`);
    assert.match(await element.innerText(), pattern);
    throw error;
  }
}

// The developer's detail of the error an output shows, behind its disclosure.
export const developerDetail = (page, selector) => page.locator(`${selector} details.developer pre`).textContent();


/** Whether each control is disabled. */
export async function disabledStates(page, selectors) {
  return Promise.all(selectors.map((selector) => page.locator(selector).isDisabled()));
}

/** Enters a PIN, clicks Verify PIN and waits for the result shown. */
export async function enterPin(page, pin, kind, pattern) {
  await page.fill('#pin', pin);
  await page.click('#verify-pin');
  await expectResult(page, '#pin-result', kind, pattern);
}

