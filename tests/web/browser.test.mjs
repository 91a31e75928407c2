// The demo pages in Debian's Chromium, headless, against the real service:
// once as a local page (http://localhost:8000), once as a public HTTPS page
// (treat-as-public-address) with the Local Network Access permission granted,
// and once as that public page without the grant; what a customer sees is
// read from the DOM: texts, busy and disabled controls, a phone's layout.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { SERVICE_PORTS } from '../../web/korvidane-client.js';
import { startWebServer } from '../../web/serve.mjs';
import {
  developerDetail, disabledStates, enterPin, expectResult, launchChromium, pageCertificate,
} from './support/browser.mjs';
import { SLOW_ADAPTER, serviceCertificatePath, startService } from './support/service.mjs';

const LOCAL_PAGES = 'http://localhost:8000';
const PUBLIC_PAGES = 'https://localhost:8443';
const SESSION_BUTTONS = ['#list-readers', '#read-card', '#verify-pin', '#leave-note', '#release'];
const SESSION_OUTPUTS = ['#connect-state', '#readers', '#card', '#pin-result', '#note-result'];
const artefacts = process.env.KORVIDANE_ARTEFACTS ?? path.resolve('test-artefacts');

const text = (page, selector) => page.locator(selector).innerText();

// Opens a session of the slow adapter in the page, with a client of the
// given port: a listener serves its requests one after the other, so tabs on
// one listener would take turns anyway.
function openSlowSession(page, port) {
  return page.evaluate(async ([servicePort, pathId]) => {
    const { KorvidaneClient } = await import('/korvidane-client.js');
    window.slowSession = await new KorvidaneClient({ ports: [servicePort] }).openSession({ pathId });
  }, [port, SLOW_ADAPTER.pathId]);
}

// One main-thread call in the page's session of the slow adapter; resolves
// to the answer or the error's name.
function slowCallIn(page, milliseconds, options = {}) {
  return page.evaluate(async ([ms, callOptions]) => {
    try {
      return await window.slowSession.call('Wait', { Milliseconds: ms }, { mainThread: true, ...callOptions });
    } catch (error) {
      return error.name;
    }
  }, [milliseconds, options]);
}

// Clicks through the whole bank page and the teller page of the other
// origin, asserting what a person would see; ends with a screenshot.
async function clickThroughDemo(context, base, label) {
  const page = await context.newPage();
  await page.goto(`${base}/demo/`);
  await page.click('#connect');
  await expectResult(page, '#connect-state', 'ok', /^Card reader connected\.$/);
  await expectResult(page, '#service-state', 'ok', /^Connected$/);
  assert.match(await page.locator('#service-state').getAttribute('title'), /^Service 1\.3\.23\.1214 · card reader \d+\.\d+\.\d+\.\d+$/);
  assert.equal(await page.locator('#setup').isHidden(), true);
  assert.equal(await page.locator('#connect').isDisabled(), true);

  await page.click('#list-readers');
  await expectResult(page, '#readers', 'ok', /^Readers:\nKorvidane Virtual Reader 1\nKorvidane Virtual Reader 2$/);
  await page.click('#read-card');
  await expectResult(page, '#card', 'ok', /^Card:\nBank: 822\nAccount: 00012345678901\nHolder: TEST CARD$/);

  // An empty PIN is refused by the page and costs no try.
  await enterPin(page, '', 'error', /^Please enter your PIN\.$/);
  await enterPin(page, '0000', 'error', /^Wrong PIN\. 2 tries left\.$/);
  await enterPin(page, '1234', 'ok', /^PIN correct\.$/);
  await enterPin(page, '1111', 'error', /^Wrong PIN\. 2 tries left\.$/);
  await enterPin(page, '2222', 'error', /^Wrong PIN\. 1 try left\.$/);
  await enterPin(page, '3333', 'error', /^Card locked after three wrong PINs\./);
  assert.deepEqual(await disabledStates(page, ['#pin', '#verify-pin']), [true, true]);

  await page.fill('#note', `Note from the ${label} run`);
  await page.click('#leave-note');
  await expectResult(page, '#note-result', 'ok', /^Note left for 127\.0\.0\.1 on channel "teller-note"/);
  const tellerUrl = await page.locator('#teller-link').getAttribute('href');
  assert.equal(new URL(tellerUrl).host, new URL(base).host.replace('localhost', '127.0.0.1'));
  const teller = await context.newPage();
  await teller.goto(tellerUrl);
  await teller.click('#read-note');
  await expectResult(teller, '#teller-note', 'ok', new RegExp(`^Note: Note from the ${label} run$`));
  // The bank's own origin is not on the note's allow-list.
  await teller.goto(`${base}/demo/teller.html`);
  await teller.click('#read-note');
  await expectResult(teller, '#teller-note', 'error', /^No note for this page/);
  await teller.close();

  await page.click('#release');
  await expectResult(page, '#session-state', 'ok', /^Card reader released\./);
  assert.equal(await text(page, '#service-state'), 'Not connected');
  // Nothing of the card stays on the screen.
  for (const id of SESSION_OUTPUTS) assert.equal(await page.locator(id).textContent(), '', id);
  assert.deepEqual(await disabledStates(page, SESSION_BUTTONS), SESSION_BUTTONS.map(() => true));
  assert.equal(await page.locator('#connect').isDisabled(), false);

  fs.mkdirSync(artefacts, { recursive: true });
  await page.screenshot({ path: path.join(artefacts, `demo-${label}.png`), fullPage: true });
  await page.close();
}

describe('demo pages in headless Chromium', () => {
  let service;
  let web;
  let browser;
  let folder;

  before(async () => {
    folder = fs.mkdtempSync(path.join(os.tmpdir(), 'korvidane-web-'));
    const tls = pageCertificate(folder);
    service = await startService();
    web = await startWebServer({ port: 8000, httpsPort: 8443, tls, publicAddress: true });
    browser = await launchChromium([fs.readFileSync(serviceCertificatePath()), tls.cert]);
  });

  // How many requests of that origin the service has seen, by its console.
  const requestsFrom = (origin) => service.output().replace(/\x1b\[[0-9;]*m/g, '').split(`Origin: ${origin}\n`).length - 1;

  const stopService = async () => {
    const stopping = service;
    service = null;
    assert.equal(await stopping.stop(), 0, stopping.output());
  };

  after(async () => {
    await browser?.close();
    await web?.close();
    if (service) assert.equal(await service.stop(), 0, service.output());
    if (folder) fs.rmSync(folder, { recursive: true, force: true });
  });

  it('works from a local page without any permission', async () => {
    const context = await browser.newContext();
    await clickThroughDemo(context, LOCAL_PAGES, 'local');
    await context.close();
  });

  it('lets two tabs of one origin each get the answer of their own main-thread call', async () => {
    const context = await browser.newContext();
    const tabs = [await context.newPage(), await context.newPage()];
    for (const tab of tabs) {
      await tab.goto(`${LOCAL_PAGES}/demo/`);
      assert.equal(await tab.evaluate(() => typeof navigator.locks?.request), 'function');
    }
    await openSlowSession(tabs[0], SERVICE_PORTS[0]);
    await openSlowSession(tabs[1], SERVICE_PORTS[1]);
    const first = slowCallIn(tabs[0], 8000);
    await new Promise((resolve) => { setTimeout(resolve, 200); });
    const second = slowCallIn(tabs[1], 1000);
    assert.deepEqual(await Promise.all([first, second]), ['Waited 8000 ms', 'Waited 1000 ms']);
    // A call the first tab gives up still holds the origin's turn until its
    // answer is collected; the second tab's next call gets its own.
    assert.equal(await slowCallIn(tabs[0], 3000, { timeLimitMs: 1000 }), 'TimeLimitExceeded');
    assert.equal(await slowCallIn(tabs[1], 10), 'Waited 10 ms');
    await context.close();
  });

  it('shows busy steps, short customer messages, and starts over after a lost session or service', async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(`${LOCAL_PAGES}/demo/`);
    await expectResult(page, '#service-state', 'idle', /^Not connected$/);
    await page.click('#connect');
    await expectResult(page, '#connect-state', 'ok', /^Card reader connected\.$/);

    // A step whose request the browser holds back shows that it works, and
    // every other control waits.
    let letGo;
    const held = new Promise((resolve) => { letGo = resolve; });
    const serviceUrl = `https://localhost:${SERVICE_PORTS[0]}/`;
    await page.route(serviceUrl, async (route) => { await held; await route.continue(); });
    await page.click('#read-card');
    await expectResult(page, '#card', 'busy', /^Reading your card…$/);
    assert.equal(await page.locator('#read-card').getAttribute('aria-busy'), 'true');
    assert.deepEqual(await disabledStates(page, [...SESSION_BUTTONS, '#connect']), [...SESSION_BUTTONS, '#connect'].map(() => true));
    letGo();
    await expectResult(page, '#card', 'ok', /^Card:\n/);
    await page.unroute(serviceUrl);
    assert.equal(await page.locator('#read-card').getAttribute('aria-busy'), null);

    // The service restarts: the session is gone, and so is all it showed.
    await stopService();
    service = await startService();
    await page.click('#list-readers');
    await expectResult(page, '#readers', 'error', /^The connection to the card reader was lost\. Please connect again\./);
    assert.match(await developerDetail(page, '#readers'), /^SessionNotFound: /);
    assert.equal(await text(page, '#service-state'), 'Not connected');
    for (const id of ['#connect-state', '#card']) assert.equal(await page.locator(id).textContent(), '', id);
    assert.equal(await page.locator('#connect').isDisabled(), false);
    assert.equal(await page.locator('#read-card').isDisabled(), true);

    // The service stops: the page says so and offers the setup step, until
    // a check finds the service again.
    await stopService();
    await page.click('#connect');
    await expectResult(page, '#connect-state', 'error', /^We cannot reach the card service on this computer\./);
    assert.match(await developerDetail(page, '#connect-state'), /^ServiceNotRunning: /);
    await expectResult(page, '#service-state', 'error', /^Service not found$/);
    await expectResult(page, '#setup-text', 'error', /^We cannot reach the card service on this computer\. If it is not installed/);
    assert.equal(await page.locator('#trust').isVisible(), true);
    service = await startService();
    await page.click('#check-again');
    await expectResult(page, '#setup-state', 'ok', /^The service is ready\.$/);
    await expectResult(page, '#service-state', 'idle', /^Not connected$/);
    assert.equal(await page.locator('#setup').isHidden(), true);
    await page.click('#connect');
    await expectResult(page, '#connect-state', 'ok', /^Card reader connected\.$/);
    await context.close();
  });

  it('fits a phone\'s screen', async () => {
    const context = await browser.newContext({ viewport: { width: 375, height: 740 }, isMobile: true, hasTouch: true });
    const page = await context.newPage();
    await page.goto(`${LOCAL_PAGES}/demo/`);
    await expectResult(page, '#service-state', 'idle', /^Not connected$/);
    const layout = await page.evaluate(() => {
      const box = (selector) => document.querySelector(selector).getBoundingClientRect();
      const right = Math.max(...[...document.querySelectorAll('button, input, .pill')].map((element) => element.getBoundingClientRect().right));
      return { logo: box('.logo'), pill: box('#service-state'), width: document.documentElement.scrollWidth, right };
    });
    // The header is one line: the bank's name and the state side by side.
    assert.ok(Math.abs(layout.logo.top - layout.pill.top) < layout.logo.height, JSON.stringify(layout));
    assert.ok(layout.width <= 375 && layout.right <= 375, JSON.stringify(layout));
    fs.mkdirSync(artefacts, { recursive: true });
    await page.screenshot({ path: path.join(artefacts, 'demo-phone.png'), fullPage: true });
    await context.close();
  });

  it('works from a public page once Local Network Access is granted', async () => {
    const context = await browser.newContext();
    const tellerOrigin = PUBLIC_PAGES.replace('localhost', '127.0.0.1');
    for (const origin of [PUBLIC_PAGES, tellerOrigin]) {
      await context.grantPermissions(['local-network-access'], { origin });
    }
    await clickThroughDemo(context, PUBLIC_PAGES, 'public');
    await context.close();
  });

  it('is refused from a public page without the grant, with the client\'s own error', async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(`${PUBLIC_PAGES}/demo/`);
    const requestsBefore = requestsFrom(PUBLIC_PAGES);
    assert.ok(requestsBefore > 0, 'the granted run reached the service');
    await page.click('#connect');
    await expectResult(page, '#connect-state', 'error', /^Your browser blocked this page from reaching the card reader\./);
    assert.match(await developerDetail(page, '#connect-state'), /^LocalNetworkAccessDenied: /);
    await expectResult(page, '#service-state', 'error', /^Blocked$/);
    await expectResult(page, '#setup-text', 'error', /^Your browser blocked this page/);
    assert.equal(await page.locator('#trust').isHidden(), true);
    assert.equal(await page.locator('#list-readers').isDisabled(), true);
    assert.equal(requestsFrom(PUBLIC_PAGES), requestsBefore);
    await context.close();
  });
});
