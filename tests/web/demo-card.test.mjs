// The demo bank page on the real card stack, in Debian's Chromium: the
// service of the run folder with the bank card reader, beside a private
// pcscd that drives the test card (tools/testcard/with-testcard).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { KorvidaneClient } from '../../web/korvidane-client.js';
import { startWebServer } from '../../web/serve.mjs';
import { developerDetail, disabledStates, enterPin, expectResult, launchChromium } from './support/browser.mjs';
import { fetchFrom, serviceCertificatePath, startService } from './support/service.mjs';

const PAGES = 'http://localhost:8000';
const CARD_READER = { pathId: '5C1A0152E47E64CAFC85563013A88D0A' };
const testCard = process.env.KORVIDANE_TESTCARD_DIR;

// Waits until the bank card reader reports the first reader in that state,
// as a page waiting for a card would.
async function readerState(wanted) {
  const session = await new KorvidaneClient({ fetch: fetchFrom(PAGES) }).openSession(CARD_READER);
  try {
    for (;;) {
      const { Readers } = JSON.parse(await session.call('ReaderState'));
      if (Readers[0]?.State === wanted) return;
      await sleep(100);
    }
  } finally {
    await session.forceRelease();
  }
}

describe('the demo page on the real card stack', () => {
  let service;
  let web;
  let browser;

  before(async () => {
    if (!testCard) throw new Error('run beside the test card: tools/testcard/with-testcard');
    // A card with all its PIN tries.
    fs.rmSync(path.join(testCard, 'tries0'), { force: true });
    service = await startService();
    web = await startWebServer({ port: 8000 });
    browser = await launchChromium([fs.readFileSync(serviceCertificatePath())]);
  });

  after(async () => {
    await browser?.close();
    await web?.close();
    if (service) assert.equal(await service.stop(), 0, service.output());
  });

  it('asks for the card, reads it, checks its PIN and forgets it on release', async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(`${PAGES}/demo/`);
    await page.click('#connect');
    await expectResult(page, '#connect-state', 'ok', /^Card reader connected\.$/);
    assert.match(await page.locator('#service-state').getAttribute('title'), /· card reader 3\.0\.0\.0$/);

    await page.click('#list-readers');
    await expectResult(page, '#readers', 'ok', /^Readers:\nKorvidane Test Reader A 00 00\nKorvidane Test Reader B 01 00$/);
    await page.click('#read-card');
    await expectResult(page, '#card', 'error', /^Please insert your card\./);
    assert.match(await developerDetail(page, '#card'), /^CardProblem NoCard: /);

    fs.writeFileSync(path.join(testCard, 'card0'), '');
    await readerState('Present');
    await page.click('#read-card');
    await expectResult(page, '#card', 'ok',
      /^Card:\nCard: KORVIDANE DEBIT\nAccount: 476173\*{6}0010\nExpires: 2029-12\nHolder: TEST\/KORVIDANE$/);

    await enterPin(page, '', 'error', /^Please enter your PIN\.$/);
    await enterPin(page, '0000', 'error', /^Wrong PIN\. 2 tries left\.$/);
    await enterPin(page, '1234', 'ok', /^PIN correct\.$/);

    await page.click('#release');
    await expectResult(page, '#session-state', 'ok', /^Card reader released\./);
    for (const id of ['#readers', '#card', '#pin-result']) assert.equal(await page.locator(id).textContent(), '', id);
    assert.deepEqual(await disabledStates(page, ['#read-card', '#verify-pin']), [true, true]);
    await context.close();
  });
});
