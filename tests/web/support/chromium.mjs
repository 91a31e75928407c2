// What the browser tests share: Debian's Chromium, the certificate hashes
// it is told to trust, and waiting for a result a page shows.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

/** Debian's Chromium: KORVIDANE_CHROMIUM, else chromium on PATH. */
export function chromiumExecutable() {
  if (process.env.KORVIDANE_CHROMIUM) return process.env.KORVIDANE_CHROMIUM;
  for (const folder of (process.env.PATH ?? '').split(path.delimiter)) {
    const candidate = path.join(folder, 'chromium');
    if (folder && fs.existsSync(candidate)) return candidate;
  }
  throw new Error('chromium not found: install it or set KORVIDANE_CHROMIUM');
}

/** base64 SHA-256 of a certificate's public key, as --ignore-certificate-errors-spki-list takes it. */
export function spkiHash(pem) {
  const spki = new crypto.X509Certificate(pem).publicKey.export({ type: 'spki', format: 'der' });
  return crypto.createHash('sha256').update(spki).digest('base64');
}

/**
 * Waits until the element shows that kind of result with a text matching
 * pattern; on time-out, fails with what it shows instead.
 */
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
