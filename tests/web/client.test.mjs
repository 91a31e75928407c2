// The page client against the real service on its real ports.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { webcrypto } from 'node:crypto';
import net from 'node:net';
import { after, before, describe, it } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { promisify } from 'node:util';
import {
  KorvidaneClient, MIN_SERVICE_VERSION, SERVICE_PORTS, base64Decode, decodeReply, encodeRequest,
} from '../../web/korvidane-client.js';
import { SLOW_ADAPTER, fetchFrom, startService } from './support/service.mjs';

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

  it('has the status unreachable', async () => {
    assert.deepEqual(await clientFor(BANK).status(), { state: 'unreachable', port: null, trusted: null });
  });
});

// The form members of a request body the client sent.
function requestMembers(body) {
  return JSON.parse(base64Decode(decodeURIComponent(new URLSearchParams(body).get('Parameter') ?? '')
    .replace(/ /g, '+')));
}

describe('with the service running', () => {
  let service;
  before(async () => { service = await startService(); });
  after(async () => { assert.equal(await service.stop(), 0, service.output()); });

  it('reports a running service and its port, and opens no session for it', async () => {
    const client = clientFor(BANK);
    const before = service.output();
    assert.deepEqual(await client.status(), { state: 'running', port: SERVICE_PORTS[0], trusted: true });
    assert.equal(client.port, SERVICE_PORTS[0]);
    assert.doesNotMatch(service.output().slice(before.length), /Start load adapter|Korvidane_Unlock|Adapter name: \S/);
  });

  it('tells an untrusted certificate apart where the TLS layer says so', async () => {
    // A node without the service's certificate among its authorities.
    const script = `
      import { KorvidaneClient } from ${JSON.stringify(new URL('../../web/korvidane-client.js', import.meta.url).href)};
      const client = new KorvidaneClient({ fetch: (url, init) => fetch(url, { ...init, headers: { ...init.headers, Origin: '${BANK}' } }) });
      const status = await client.status();
      const error = await client.openSession({ pathId: '${CARD_READER.pathId}' }).catch((e) => e);
      console.log(JSON.stringify({ status, error: error.name }));`;
    const env = { ...process.env };
    delete env.NODE_EXTRA_CA_CERTS;
    const { stdout } = await promisify(execFile)(process.execPath, ['--input-type=module', '-e', script], { env });
    assert.deepEqual(JSON.parse(stdout), {
      status: { state: 'untrusted', port: SERVICE_PORTS[0], trusted: false }, error: 'CertificateNotTrusted',
    });
  });

  it('asks by default for the oldest service version it works with', async () => {
    const sent = [];
    const spy = (url, init) => {
      sent.push(requestMembers(init.body));
      return fetchFrom(BANK)(url, init);
    };
    const session = await new KorvidaneClient({ fetch: spy }).openSession(CARD_READER);
    assert.equal(sent[0].minServerVersion, MIN_SERVICE_VERSION);
    await session.forceRelease();
    await clientFor(BANK).openSession(CARD_READER, { minServerVersion: '1.3.23.1214' }).then((s) => s.forceRelease());
  });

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

  // Requests of that origin the service has seen, by its console.
  const requestsFrom = (origin) => service.output().replace(/\x1b\[[0-9;]*m/g, '').split(`Origin: ${origin}\n`).length - 1;

  it('repeat while the service answers heartbeat and return the answer', async () => {
    const session = await clientFor(BANK).openSession(SLOW_ADAPTER);
    const heartbeats = [];
    const answer = await session.call('Wait', { Milliseconds: 9000 }, { mainThread: true, onHeartbeat: (n) => heartbeats.push(n) });
    assert.deepEqual(heartbeats, [1]);
    assert.equal(answer, 'Waited 9000 ms');
    await session.forceRelease();
  });

  it('stop at the time limit and at the abort signal', async () => {
    const session = await clientFor(BANK).openSession(SLOW_ADAPTER);
    let started = Date.now();
    await rejectsAs(session.call('Wait', { Milliseconds: 4000 }, { timeLimitMs: 1000 }), 'TimeLimitExceeded');
    assert.ok(Date.now() - started < 3000);
    const controller = new AbortController();
    setTimeout(() => controller.abort(), 500);
    started = Date.now();
    await rejectsAs(session.call('Wait', { Milliseconds: 9000 }, { mainThread: true, signal: controller.signal }), 'Aborted');
    assert.ok(Date.now() - started < 3000);
    // The call given up still holds the origin's turn: this one runs after it.
    assert.equal(await session.call('Wait', { Milliseconds: 0 }, { mainThread: true }), 'Waited 0 ms');
    await session.forceRelease();
  });

  it('of one origin take turns, and each gets its own answer', async () => {
    // Two pages of one origin, each with its own session.
    const [first, second] = await Promise.all([
      clientFor(BANK).openSession(SLOW_ADAPTER), clientFor(BANK, { ports: [SERVICE_PORTS[1]] }).openSession(SLOW_ADAPTER),
    ]);
    const rows = [
      ['a long call, then a short one', [8000, 1000]],
      ['two calls within one heartbeat window', [2000, 1000]],
    ];
    for (const [label, [long, short]] of rows) {
      const answers = [first.call('Wait', { Milliseconds: long }, { mainThread: true })];
      await sleep(200);
      answers.push(second.call('Wait', { Milliseconds: short }, { mainThread: true }));
      assert.deepEqual(await Promise.all(answers), [`Waited ${long} ms`, `Waited ${short} ms`], label);
    }
    await first.forceRelease();
    await second.forceRelease();
  });

  it('given up keep their turn until their answer is collected, and the next call gets its own', async () => {
    const session = await clientFor(BANK).openSession(SLOW_ADAPTER);
    // The next call goes to another listener, as another tab's may: one
    // listener would serve the two requests one after the other anyway.
    const next = await clientFor(BANK, { ports: [SERVICE_PORTS[1]] }).openSession(SLOW_ADAPTER);
    const rows = [
      ['time limit', { timeLimitMs: 1000 }, 'TimeLimitExceeded'],
      ['abort', { signal: AbortSignal.timeout(1000) }, 'Aborted'],
    ];
    for (const [label, options, name] of rows) {
      await rejectsAs(session.call('Wait', { Milliseconds: 3000 }, { mainThread: true, ...options }), name);
      assert.equal(await next.call('Wait', { Milliseconds: 10 }, { mainThread: true }), 'Waited 10 ms', label);
    }
    await session.forceRelease();
    await next.forceRelease();
  });

  it('repeat at a gentle pace while another origin\'s finished call holds the service', async () => {
    // A page of the teller's origin starts a call that outlasts the
    // heartbeat window and does not come back for it for a while.
    const teller = await clientFor(TELLER).openSession(SLOW_ADAPTER);
    const mark = service.output().length;
    const tellerBody = encodeRequest({ FunctionName: 'Wait', Milliseconds: '7500', SessionId: teller.id }, { mainThread: true });
    const tellerPost = () => fetchFrom(TELLER)(`https://localhost:${SERVICE_PORTS[0]}/`, {
      method: 'POST', headers: { 'Content-Type': 'application/x-www-form-urlencoded' }, body: tellerBody,
    }).then((response) => response.text()).then(decodeReply);
    assert.deepEqual(await tellerPost(), { result: 'heartbeat' });

    const bank = await clientFor(BANK).openSession(SLOW_ADAPTER);
    const bankRequests = requestsFrom(BANK);
    const bankAnswer = bank.call('Wait', { Milliseconds: 0 }, { mainThread: true });
    while (!service.output().slice(mark).includes('Main thread mode call finish')) await sleep(100);
    const heldFor = Date.now();
    await sleep(3000);
    const whileHeld = requestsFrom(BANK) - bankRequests;
    const heldMs = Date.now() - heldFor;
    assert.deepEqual(await tellerPost(), { result: 'Waited 7500 ms' });
    assert.equal(await bankAnswer, 'Waited 0 ms');
    // Immediate repetitions would be hundreds; one a second is the pace.
    assert.ok(whileHeld <= 2 + Math.ceil(heldMs / 1000), `${whileHeld} requests in ${heldMs} ms`);
    await bank.forceRelease();
    await teller.forceRelease();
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
    assert.deepEqual(await clientFor(BANK).status(), { state: 'running', port: SERVICE_PORTS[2], trusted: true });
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
