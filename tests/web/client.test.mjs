// The page client against the real service on its real ports.
import assert from 'node:assert/strict';
import { webcrypto } from 'node:crypto';
import net from 'node:net';
import { after, before, describe, it } from 'node:test';
import { KorvidaneClient, SERVICE_PORTS } from '../../web/korvidane-client.js';
import { fetchFrom, startService } from './support/service.mjs';

// Pages always have Web Crypto as a global; Node.js has it only from 19 on,
// and Debian 12's is 18. The client reads it at call time, so this suffices.
globalThis.crypto ??= webcrypto;

const BANK = 'http://localhost:8000';
const TELLER = 'http://127.0.0.1:8000';
const CARD_READER = { pathId: '5C1A0152E47E64CAFC85563013A88D0A' };

const clientFor = (origin, options = {}) => new KorvidaneClient({ fetch: fetchFrom(origin), ...options });

// Resolves when `promise` rejects with a KorvidaneError of that name.
function rejectsAs(promise, name) {
  return assert.rejects(promise, (error) => {
    assert.equal(error.name, name, `${error.name}: ${error.message}`);
    return true;
  });
}

// A fetch that fails the test when the client sends anything.
const neverFetch = () => assert.fail('the client sent a request');

describe('arguments the client refuses before sending', () => {
  const client = new KorvidaneClient({ fetch: neverFetch });
  const rows = [
    ['unknown client option', () => new KorvidaneClient({ port: 1 })],
    ['host other than the two loopback names', () => new KorvidaneClient({ host: '[::1]' })],
    ['unknown call option', () => client.send({ FunctionName: 'KorvidaneEcho' }, { mainthread: true })],
    ['adapter named by neither path id nor folder and name', () => client.openSession({ comName: 'CardReader' })],
    ['unknown session option', () => client.openSession(CARD_READER, { browsermode: true })],
    ['member name with a quote', () => client.send({ 'a"b': 'x' })],
    ['value with a backslash and no flag', () => client.send({ FunctionName: 'x', Path: 'C:\\dir' })],
    ['value with a form feed', () => client.send({ FunctionName: 'x', Text: 'a\fb' })],
    ['more than 128 members', () => client.send(Object.fromEntries(Array.from({ length: 129 }, (_, i) => [`m${i}`, 'x'])))],
    ['time limit of zero', () => client.send({ FunctionName: 'x' }, { timeLimitMs: 0 })],
  ];
  for (const [label, act] of rows) {
    it(label, () => rejectsAs((async () => act())(), 'BadArgument'));
  }
});

describe('a service that is not running', () => {
  it('is its own error after the three ports, within a bounded time', async () => {
    const started = Date.now();
    await rejectsAs(clientFor(BANK).openSession(CARD_READER), 'ServiceNotRunning');
    assert.ok(Date.now() - started < 10000);
  });
});

describe('with the service running', () => {
  let service;
  before(async () => { service = await startService(); });
  after(async () => { assert.equal(await service.stop(), 0, service.output()); });

  it('opens a session by path id or by folder and name and keeps its id', async () => {
    for (const adapter of [CARD_READER, { libDir: 'TOOLKIT', comName: 'CardReader' }]) {
      const session = await clientFor(BANK).openSession(adapter);
      assert.match(session.id, /^[0-9A-Z]{8}_SID$/);
      assert.equal(session.serverVersion, '1.3.23.1214');
      assert.match(session.libVersion, /^\d+\.\d+\.\d+\.\d+$/);
      assert.deepEqual(await session.echo(), {
        serverVersion: session.serverVersion, libVersion: session.libVersion, installerVersion: session.installerVersion,
      });
      assert.equal(await session.close(), true);
      assert.equal(session.id, null);
      await rejectsAs(session.echo(), 'SessionClosed');
    }
  });

  it('turns refusals of a new session into named errors', async () => {
    const rows = [
      ['adapter pair not in the table', BANK, { libDir: 'WEBATM', comName: 'SignPad' }, {}, 'AdapterNotAllowed'],
      ['service older than asked for', BANK, CARD_READER, { minServerVersion: '1.3.23.1215' }, 'ServiceTooOld'],
      ['service version in another form', BANK, CARD_READER, { minServerVersion: '1.3.23' }, 'ServiceTooOld'],
      ['adapter older than asked for', BANK, CARD_READER, { minLibVersion: '999.0.0.0' }, 'AdapterTooOld'],
      ['origin the adapter does not serve', 'https://bank.example', CARD_READER, {}, 'AdapterRefusedOrigin'],
    ];
    for (const [label, origin, adapter, options, name] of rows) {
      await rejectsAs(clientFor(origin).openSession(adapter, options), name).catch((error) => {
        throw new Error(`${label}: ${error.message}`);
      });
    }
    await assert.rejects(clientFor('https://bank.example').openSession(CARD_READER),
      { detail: 'CardReader serves pages of this machine only' });
  });

  it('carries every kind of text through the value store to a page of another allowed origin', async () => {
    const writer = await clientFor(BANK).openSession(CARD_READER);
    const reader = await clientFor(TELLER).openSession(CARD_READER);
    const texts = [
      ['plain', 'Customer asked for a new card'],
      ['quotes', 'say "hello" and \'bye\''],
      ['non-ASCII', 'Grüße aus 東京 🙂'],
      ['line breaks and tabs', 'one\ntwo\r\nthree\tfour'],
      ['form and Base64 characters', '+/= a+b=c %2B %3D & ?'],
      ['empty', ''],
      ['16 bytes, a whole cipher block', '0123456789abcdef'],
      ['the envelope prefix itself', 'KorvidaneAESCBCsecret'],
    ];
    const encodings = [[], ['base64'], ['escape'], ['encrypt']];
    for (const [label, text] of [...texts, ['backslashes', 'C:\\Users\\bank\\card.txt']]) {
      for (const encoding of encodings) {
        if (label === 'backslashes' && encoding.length === 0) continue;
        const options = Object.fromEntries(encoding.map((how) => [how, ['value']]));
        await writer.setValue('node-test', text, { domainList: '127.0.0.1', ...options });
        assert.equal(await reader.getValue('node-test'), text, `${label} sent with ${encoding[0] ?? 'no flag'}`);
      }
    }
    await writer.forceRelease();
    await reader.forceRelease();
  });

  it('encrypts under a secret the page chooses and refuses a short one', async () => {
    const writer = await clientFor(BANK).openSession(CARD_READER);
    await writer.setValue('secret-test', 'for the teller', { domainList: 'localhost', encrypt: ['value'], secret: 'S'.repeat(40) });
    assert.equal(await writer.getValue('secret-test'), 'for the teller');
    await rejectsAs(writer.setValue('secret-test', 'x', { domainList: 'localhost', encrypt: ['value'], secret: 'S'.repeat(31) }), 'BadArgument');
    await writer.forceRelease();
  });

  it('gives other origins nothing from the value store', async () => {
    const writer = await clientFor(BANK).openSession(CARD_READER);
    const stranger = await clientFor(TELLER).openSession(CARD_READER);
    await writer.setValue('bank-only', 'not for the teller', { domainList: 'localhost', timeoutMinutes: 5 });
    assert.equal(await stranger.getValue('bank-only'), '');
    assert.equal(await stranger.getValue('no-such-channel'), '');
    assert.equal(await writer.getValue('BANK-ONLY'), 'not for the teller');
    await writer.forceRelease();
    await stranger.forceRelease();
  });

  it('keeps a browser-mode session through close and ends it with a force release', async () => {
    const session = await clientFor(BANK).openSession(CARD_READER, { browserMode: true });
    assert.equal(await session.close(), false);
    await session.echo();
    assert.equal(await session.forceRelease(), true);
    await rejectsAs(session.call('ListReaders'), 'SessionClosed');
  });

  it('refuses parameters that would replace the function name or the session id', async () => {
    const session = await clientFor(BANK).openSession(CARD_READER);
    for (const name of ['FunctionName', 'functionname', 'SESSIONID']) {
      await rejectsAs(session.call('ListReaders', { [name]: 'KorvidaneForceRelease' }), 'BadArgument');
    }
    await session.echo();
    await session.forceRelease();
  });

  it('reports a session evicted as the oldest of 32 as no longer known', async () => {
    const client = clientFor(BANK);
    const first = await client.openSession(CARD_READER);
    const later = [];
    for (let i = 0; i < 32; i += 1) later.push(await client.openSession(CARD_READER));
    await rejectsAs(first.echo(), 'SessionNotFound');
    assert.equal(first.id, null);
    await later[0].echo();
    for (const session of later) await session.forceRelease();
  });

  it('reports a connection the service closed without a reply, then goes on', async () => {
    const session = await clientFor(BANK).openSession(CARD_READER);
    await rejectsAs(session.call('ListReaders', { Filler: 'x'.repeat(9 * 1024 * 1024) }), 'ConnectionClosed');
    await session.echo();
    await session.forceRelease();
  });
});

describe('main-thread calls', () => {
  let service;
  before(async () => { service = await startService(); });
  after(async () => { assert.equal(await service.stop(), 0, service.output()); });

  it('repeat while the service answers heartbeat and return the answer', async () => {
    const session = await clientFor(BANK).openSession(CARD_READER);
    const heartbeats = [];
    const started = Date.now();
    const answer = await session.call('Wait', { Milliseconds: 9000 }, { mainThread: true, onHeartbeat: (n) => heartbeats.push(n) });
    assert.ok(Date.now() - started >= 9000);
    assert.deepEqual(heartbeats, [1]);
    assert.equal(typeof answer, 'string');
    await session.forceRelease();
  });

  it('stop at the time limit and at the abort signal', async () => {
    const session = await clientFor(BANK).openSession(CARD_READER);
    let started = Date.now();
    await rejectsAs(session.call('Wait', { Milliseconds: 4000 }, { timeLimitMs: 1000 }), 'TimeLimitExceeded');
    assert.ok(Date.now() - started < 3000);
    const controller = new AbortController();
    setTimeout(() => controller.abort(), 500);
    started = Date.now();
    await rejectsAs(session.call('Wait', { Milliseconds: 9000 }, { mainThread: true, signal: controller.signal }), 'Aborted');
    assert.ok(Date.now() - started < 3000);
  });
});

describe('port fallback', () => {
  let holders;
  let connections = 0;
  let service;
  // Another program holds the first two ports and resets every connection
  // (a reset leaves no port waiting to be reused after the test).
  before(async () => {
    const hold = (port, host) => new Promise((resolve, reject) => {
      const holder = net.createServer((socket) => { connections += 1; socket.resetAndDestroy(); });
      holder.once('error', reject).listen(port, host, () => resolve(holder));
    });
    holders = await Promise.all(SERVICE_PORTS.slice(0, 2).flatMap((port) => [hold(port, '127.0.0.1'), hold(port, '::1')]));
    service = await startService();
  });
  after(async () => {
    await service.stop();
    await Promise.all(holders.map((holder) => new Promise((resolve) => holder.close(resolve))));
  });

  it('moves to the next port that answers and stays there', async () => {
    const client = clientFor(BANK);
    const session = await client.openSession(CARD_READER);
    assert.equal(client.port, SERVICE_PORTS[2]);
    const seen = connections;
    assert.ok(seen >= 2);
    await session.echo();
    await session.forceRelease();
    assert.equal(connections, seen);
  });
});
