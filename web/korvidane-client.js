// Korvidane page client: one ES module without dependencies that pages load
// with <script type="module"> (it runs in node 18+ as well).
//
// It hides the wire format of the local Korvidane service: requests are flat
// JSON objects of text members, sent as the Base64 form field "Parameter" in
// an HTTPS POST to the loopback interface; replies are flat JSON objects whose
// values are all Base64 texts. On top of that it keeps a page's session with
// one adapter, repeats main-thread calls while the service answers
// "heartbeat", offers the shared value store, encrypts parameters for the
// service, and turns every result code into a named KorvidaneError.

/** The ports the service listens on, in the order a client tries them. */
export const SERVICE_PORTS = Object.freeze([54417, 54517, 54617]);

/** The service version this client was written against. */
export const SERVICE_VERSION = '1.3.23.1214';

// Every error the client reports: the service's result codes and the client's
// own conditions. docs/protocol.md shows the same table; a test keeps the two
// alike, so change both together.
export const ERRORS = Object.freeze([
  {
    code: '61001', name: 'SessionNotFound',
    message: 'The service does not know this session: it was released, evicted as the oldest of 32, or the service restarted. The same code also reports a connection without TLS details and a stored value that could not be decrypted.',
    advice: 'Open a new session and repeat the step; for a value read, write the value again.',
  },
  {
    code: '61005', name: 'ValueRequestIncomplete',
    message: 'A value-store request lacked its channel, allow-list or value, or gave a negative time-out.',
    advice: 'Fix the page: send channel, domain list and value, and a time-out of 0 or more minutes.',
  },
  {
    code: '61009', name: 'AdapterNotAllowed',
    message: 'The adapter folder and name are not in the service\'s adapter table, or are empty.',
    advice: 'Use a path id or a folder and name from the adapter table.',
  },
  {
    code: '61012', name: 'OriginRefused',
    message: 'The service could not tell the page\'s origin, or the user at the console has changed (the service then shuts down).',
    advice: 'Call from a page with an origin (not a sandboxed frame or a file); if the user changed, ask the user to start the service again.',
  },
  {
    code: '61019', name: 'ValueStoreFull',
    message: 'The value store is full: all 16 channels hold values that have not expired.',
    advice: 'Reuse one of your channels, or write with a time-out so that old values can be reclaimed.',
  },
  {
    code: '61020', name: 'ValueNotStored',
    message: 'The service could not encrypt the value, so it did not store it.',
    advice: 'Try again later; if it persists, the service needs a restart.',
  },
  {
    code: '61203', name: 'ServiceTooOld',
    message: 'The installed service is older than the version the page asked for, or the version asked for is malformed.',
    advice: 'Ask the user to update the service, or send a four-part minimum version such as 1.3.23.1214.',
  },
  {
    code: '61204', name: 'AdapterTooOld',
    message: 'The installed adapter is older than the version the page asked for, or one of the two versions is malformed.',
    advice: 'Ask the user to update the adapter, or send a minimum version in the adapter\'s own form.',
  },
  {
    code: '61902', name: 'AdapterNotLoaded',
    message: 'The service could not load the adapter library.',
    advice: 'Ask the user to reinstall the adapter.',
  },
  {
    code: '61904', name: 'HostRefused',
    message: 'The request was not addressed to localhost or 127.0.0.1 with a port.',
    advice: 'Call https://localhost:PORT or https://127.0.0.1:PORT, not [::1] or another name.',
  },
  {
    code: '61906', name: 'AdapterWithoutEntryPoint',
    message: 'The adapter library offers no entry point the service can call; the session was released.',
    advice: 'Ask the user to reinstall the adapter.',
  },
  {
    code: '61000-61999', name: 'AdapterError',
    message: 'The adapter reported an error code of its own while the session was being opened.',
    advice: 'See the adapter\'s documentation for the code.',
  },
  {
    code: 'adapter text', name: 'AdapterRefusedOrigin',
    message: 'The adapter refused to serve this page\'s origin.',
    advice: 'Serve the page from an origin the adapter accepts.',
  },
  {
    code: 'no result', name: 'NoResult',
    message: 'The service answered without a result: the request was refused (old TLS, a text it could not decode) or the adapter gave no version.',
    advice: 'Repeat once; if it persists, report it with the service\'s console output.',
  },
  {
    code: 'closed', name: 'ConnectionClosed',
    message: 'The service closed the connection without a reply.',
    advice: 'Do not repeat blindly: the call may have run. Check the state (for example with an echo) and repeat if needed.',
  },
  {
    code: 'not running', name: 'ServiceNotRunning',
    message: 'No Korvidane service answered on any of its ports.',
    advice: 'Ask the user to install or start the service, and to trust its certificate.',
  },
  {
    code: 'permission', name: 'LocalNetworkAccessDenied',
    message: 'The browser did not let this page reach the loopback interface: the user has not granted local network access.',
    advice: 'Ask the user to allow local network access for this site in the browser\'s site settings, then try again.',
  },
  {
    code: 'time limit', name: 'TimeLimitExceeded',
    message: 'The call did not finish within its time limit.',
    advice: 'Allow more time, or use main-thread mode for long calls; a main-thread call may still finish in the service.',
  },
  {
    code: 'aborted', name: 'Aborted',
    message: 'The page aborted the call.',
    advice: 'Nothing; a main-thread call may still finish in the service.',
  },
  {
    code: 'bad reply', name: 'UnexpectedReply',
    message: 'The answer was not a reply of the Korvidane service.',
    advice: 'Check that no other program uses the service\'s ports.',
  },
  {
    code: 'no session', name: 'SessionClosed',
    message: 'This session was closed or released; nothing was sent.',
    advice: 'Open a new session.',
  },
  {
    code: 'bad argument', name: 'BadArgument',
    message: 'The client refused an argument before sending anything.',
    advice: 'Fix the call as the message says.',
  },
]);

const errorByName = new Map(ERRORS.map((entry) => [entry.name, entry]));
const errorByCode = new Map(ERRORS.filter((entry) => /^\d+$/.test(entry.code)).map((entry) => [entry.code, entry]));

/** Every failure of the client: name from ERRORS, the result code or condition in `code`. */
export class KorvidaneError extends Error {
  constructor(name, detail, { reply, cause } = {}) {
    const entry = errorByName.get(name);
    super(detail ? `${entry.message} (${detail})` : entry.message, cause ? { cause } : undefined);
    this.name = name;
    this.code = entry.code;
    this.advice = entry.advice;
    this.detail = detail;
    this.reply = reply;
  }
}

function badArgument(detail) {
  return new KorvidaneError('BadArgument', detail);
}

// The service's own reading of a result: a known code, an adapter code, or none.
export function errorForResult(result, reply) {
  if (result === undefined) return new KorvidaneError('NoResult', undefined, { reply });
  const known = errorByCode.get(result);
  if (known) return new KorvidaneError(known.name, undefined, { reply });
  if (/^61\d{3}$/.test(result)) return new KorvidaneError('AdapterError', `code ${result}`, { reply });
  return null;
}

// ---------------------------------------------------------------------------
// Wire format

const encoder = new TextEncoder();
const decoder = new TextDecoder();

function bytesToBase64(bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

function base64ToBytes(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** Standard Base64 of a text's UTF-8 bytes. */
export function base64Encode(text) {
  return bytesToBase64(encoder.encode(text));
}

/** The UTF-8 text of a standard Base64 text. */
export function base64Decode(text) {
  return decoder.decode(base64ToBytes(text));
}

// The service keeps a request's keys as written, and of the JSON escapes in
// a value it undoes only quote, line feed, carriage return, tab and the
// control characters 0x0E, 0x0F and 0x1B; anything else (a backslash among
// them) would arrive with its escape still in it. Such values need a flag.
const MAX_MEMBERS = 128;
const MAX_COMPANION_KEY = 511;
const UNSAFE_KEY = /["\\\u0000-\u001f\u007f]/;
const UNSAFE_VALUE = /[\\\u0000-\u0008\u000b\u000c\u0010-\u001a\u001c-\u001f]/;
// Written by the client exactly so: the service looks for this text.
const MAIN_THREAD_MARKER = '"KorvidaneMainThread":true';

/**
 * The form body of one request: `Parameter=` and the Base64 of the members'
 * JSON text, form-encoded so that "+", "/" and "=" survive.
 */
export function encodeRequest(members, { mainThread = false } = {}) {
  const entries = Object.entries(members);
  if (entries.length + (mainThread ? 1 : 0) > MAX_MEMBERS) {
    throw badArgument(`a request holds at most ${MAX_MEMBERS} members`);
  }
  const parts = entries.map(([key, value]) => {
    if (key === '' || UNSAFE_KEY.test(key)) throw badArgument(`member name ${JSON.stringify(key)} cannot be sent`);
    if (typeof value !== 'string') throw badArgument(`member ${key} must be a text`);
    if (UNSAFE_VALUE.test(value)) {
      throw badArgument(`member ${key} holds a backslash or control character; send it with the base64 or escape option`);
    }
    return `${JSON.stringify(key)}:${JSON.stringify(value)}`;
  });
  if (mainThread) parts.push(MAIN_THREAD_MARKER);
  return `Parameter=${encodeURIComponent(base64Encode(`{${parts.join(',')}}`))}`;
}

/** The members of a reply text, each value decoded from Base64 to text. */
export function decodeReply(text) {
  let parsed;
  try {
    parsed = JSON.parse(text);
  } catch (cause) {
    throw new KorvidaneError('UnexpectedReply', 'the reply is not JSON', { cause });
  }
  if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) {
    throw new KorvidaneError('UnexpectedReply', 'the reply is not a JSON object');
  }
  const reply = {};
  for (const [key, value] of Object.entries(parsed)) {
    if (typeof value !== 'string') throw new KorvidaneError('UnexpectedReply', `member ${key} is not a text`);
    try {
      reply[key] = base64Decode(value);
    } catch (cause) {
      throw new KorvidaneError('UnexpectedReply', `member ${key} is not Base64`, { cause });
    }
  }
  return reply;
}

// ---------------------------------------------------------------------------
// Parameter flags and encryption

/** The shortest shared secret the service takes a key from (its first 32 bytes). */
export const MIN_SECRET_BYTES = 32;

// The service decrypts parameters with this IV; it is part of the protocol,
// not a secret.
const PARAMETER_IV = new Uint8Array([
  0x41, 0xf0, 0x67, 0x31, 0xd6, 0xa9, 0x5c, 0x7a, 0xb4, 0xd6, 0xf9, 0xab, 0x58, 0xf6, 0x1b, 0x95,
]);
// Encrypted texts carry this prefix and their terminating zero byte, as the
// service's own envelope does; the service removes the prefix, so a text
// that itself begins with the prefix keeps it.
const ENVELOPE_PREFIX = 'KorvidaneAESCBC';
const SECRET_MEMBER = 'Korvidane_share_secret';
const SLASH_MARKER = '==KorvidaneSlash==';

function secretKeyBytes(secret) {
  if (typeof secret !== 'string') throw badArgument('the shared secret must be a text');
  if (UNSAFE_VALUE.test(secret)) throw badArgument('the shared secret holds a backslash or control character');
  const bytes = encoder.encode(secret);
  if (bytes.length < MIN_SECRET_BYTES) {
    throw badArgument(`the shared secret must be at least ${MIN_SECRET_BYTES} bytes long`);
  }
  return bytes.slice(0, MIN_SECRET_BYTES);
}

function hex(bytes) {
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
}

/** A fresh random shared secret of 32 characters. */
export function newSharedSecret() {
  return hex(globalThis.crypto.getRandomValues(new Uint8Array(MIN_SECRET_BYTES / 2)));
}

/**
 * The hex ciphertext the service decrypts to `text`: AES-256-CBC with PKCS #7
 * padding under the first 32 bytes of `secret` and the service's parameter IV.
 */
export async function encryptParameter(text, secret) {
  const subtle = globalThis.crypto?.subtle;
  if (!subtle) throw badArgument('encryption needs WebCrypto, which browsers offer to secure pages only');
  const key = await subtle.importKey('raw', secretKeyBytes(secret), { name: 'AES-CBC' }, false, ['encrypt']);
  const plain = encoder.encode(`${ENVELOPE_PREFIX}${text}\u0000`);
  const cipher = await subtle.encrypt({ name: 'AES-CBC', iv: PARAMETER_IV }, key, plain);
  return hex(new Uint8Array(cipher));
}

/** `text` with every backslash written as the service's slash marker. */
export function escapeBackslashes(text) {
  return text.split('\\').join(SLASH_MARKER);
}

const FLAG_OPTIONS = ['encrypt', 'base64', 'escape', 'hide'];

// The members of one page request: parameters as texts, companion flags for
// the parameters named in the options, and the shared secret when needed.
async function buildParameters(params, options) {
  if (params === null || typeof params !== 'object' || Array.isArray(params)) {
    throw badArgument('parameters must be an object of name and value');
  }
  const members = {};
  for (const [name, value] of Object.entries(params)) {
    if (!['string', 'number', 'boolean'].includes(typeof value)) {
      throw badArgument(`parameter ${name} must be a text, a number or a boolean`);
    }
    members[name] = String(value);
  }
  const flagged = {};
  for (const option of FLAG_OPTIONS) {
    const names = options[option] ?? [];
    if (!Array.isArray(names)) throw badArgument(`option ${option} must be a list of parameter names`);
    for (const name of names) {
      if (!(name in members)) throw badArgument(`option ${option} names ${name}, which is not a parameter`);
      if (option !== 'hide' && flagged[name]) throw badArgument(`parameter ${name} has two encodings`);
      if (`${name}_KorvidaneEncryptFlag`.length > MAX_COMPANION_KEY) throw badArgument(`parameter name ${name} is too long for flags`);
      if (option !== 'hide') flagged[name] = option;
    }
  }
  const secret = options.secret ?? ((options.encrypt ?? []).length ? newSharedSecret() : undefined);
  if (secret !== undefined) {
    secretKeyBytes(secret);
    members[SECRET_MEMBER] = secret;
  }
  for (const [name, how] of Object.entries(flagged)) {
    if (how === 'encrypt') {
      members[name] = await encryptParameter(members[name], secret);
      members[`${name}_KorvidaneEncryptFlag`] = 'true';
    } else if (how === 'base64') {
      members[name] = base64Encode(members[name]);
      members[`${name}_KorvidaneBase64Flag`] = 'true';
    } else {
      members[name] = escapeBackslashes(members[name]);
      members[`${name}_KorvidaneSlashFlag`] = 'true';
    }
  }
  for (const name of options.hide ?? []) members[`${name}_KorvidaneHide`] = 'true';
  if (options.hideResult) members.hide_result = 'true';
  return members;
}

function checkOptions(options, allowed) {
  if (options === null || typeof options !== 'object') throw badArgument('options must be an object');
  for (const key of Object.keys(options)) {
    if (!allowed.includes(key)) throw badArgument(`unknown option ${key}`);
  }
}

// ---------------------------------------------------------------------------
// Transport

const DEFAULT_TIME_LIMIT_MS = 30000;
const PROBE_TIME_LIMIT_MS = 3000;
// A harmless request: without a session the service only makes up a session
// id and answers; nothing is loaded or kept.
const PROBE_BODY = encodeRequest({ FunctionName: 'KorvidaneClose' });
const CALL_OPTIONS = ['mainThread', 'timeLimitMs', 'signal', 'onHeartbeat'];

// One signal for the caller's abort and the time limit, and a reason to tell
// them apart afterwards.
function callSignal(callerSignal, deadline) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(new KorvidaneError('TimeLimitExceeded')),
    Math.max(0, deadline - Date.now()));
  const onAbort = () => controller.abort(new KorvidaneError('Aborted', undefined, { cause: callerSignal.reason }));
  if (callerSignal?.aborted) onAbort();
  callerSignal?.addEventListener('abort', onAbort, { once: true });
  return {
    signal: controller.signal,
    done() {
      clearTimeout(timer);
      callerSignal?.removeEventListener('abort', onAbort);
    },
  };
}

async function loopbackAccessDenied() {
  const permissions = globalThis.navigator?.permissions;
  if (!permissions) return false;
  for (const name of ['loopback-network', 'local-network-access']) {
    try {
      const status = await permissions.query({ name });
      return status.state === 'denied';
    } catch {
      // This browser does not know the permission by that name.
    }
  }
  return false;
}

/** A connection to the local service: finds its port and sends requests. */
export class KorvidaneClient {
  #ports;
  #host;
  #fetch;
  #timeLimitMs;
  #port = null;

  /**
   * options: ports (default SERVICE_PORTS), host ('localhost' or
   * '127.0.0.1'), fetch (a fetch function, default the global one),
   * timeLimitMs (default limit of one call, 30 s).
   */
  constructor(options = {}) {
    checkOptions(options, ['ports', 'host', 'fetch', 'timeLimitMs']);
    const { ports = SERVICE_PORTS, host = 'localhost', fetch = globalThis.fetch, timeLimitMs = DEFAULT_TIME_LIMIT_MS } = options;
    if (!Array.isArray(ports) || ports.length === 0 || !ports.every((p) => Number.isInteger(p) && p > 0 && p < 65536)) {
      throw badArgument('ports must be a list of port numbers');
    }
    if (!['localhost', '127.0.0.1'].includes(host)) throw badArgument('host must be localhost or 127.0.0.1');
    if (typeof fetch !== 'function') throw badArgument('no fetch function available');
    if (!(timeLimitMs > 0)) throw badArgument('timeLimitMs must be a positive number of milliseconds');
    this.#ports = [...ports];
    this.#host = host;
    this.#fetch = fetch;
    this.#timeLimitMs = timeLimitMs;
  }

  /** The port that answered last, or null before the first answer. */
  get port() {
    return this.#port;
  }

  /**
   * Sends one request and returns the decoded reply members. With mainThread
   * the service runs the call on its main thread and answers "heartbeat"
   * while it runs; the request is then repeated (onHeartbeat(count) is called
   * each time) until the reply comes, the time limit passes or the signal
   * aborts.
   */
  async send(members, options = {}) {
    checkOptions(options, CALL_OPTIONS);
    const { mainThread = false, timeLimitMs = this.#timeLimitMs, signal, onHeartbeat } = options;
    if (!(timeLimitMs > 0)) throw badArgument('timeLimitMs must be a positive number of milliseconds');
    const body = encodeRequest(members, { mainThread });
    const call = callSignal(signal, Date.now() + timeLimitMs);
    try {
      for (let heartbeats = 0; ; heartbeats += 1) {
        const reply = decodeReply(await this.#post(body, call.signal));
        if (!mainThread || reply.result !== 'heartbeat') return reply;
        onHeartbeat?.(heartbeats + 1);
      }
    } catch (error) {
      // A fetch cut short by the time limit or the caller fails with an
      // error of its own; the reason says which of the two it was.
      if (call.signal.aborted) throw call.signal.reason;
      throw error;
    } finally {
      call.done();
    }
  }

  // The reply text from the remembered port, else from the first port that
  // answers. A port that fails is asked once more with a harmless request:
  // if it answers that, the service closed the real request's connection and
  // the request is not sent again elsewhere.
  async #post(body, signal) {
    const order = this.#port === null ? this.#ports : [this.#port, ...this.#ports.filter((p) => p !== this.#port)];
    for (const port of order) {
      try {
        const text = await this.#postTo(port, body, signal);
        this.#port = port;
        return text;
      } catch (error) {
        if (signal.aborted || error instanceof KorvidaneError) throw error;
        if (await this.#answers(port, signal)) {
          this.#port = port;
          throw new KorvidaneError('ConnectionClosed', `port ${port}`, { cause: error });
        }
      }
    }
    this.#port = null;
    if (await loopbackAccessDenied()) throw new KorvidaneError('LocalNetworkAccessDenied');
    throw new KorvidaneError('ServiceNotRunning', `tried ports ${this.#ports.join(', ')}`);
  }

  async #postTo(port, body, signal) {
    // Called without a `this`: browsers refuse a fetch bound to another object.
    const fetchFunction = this.#fetch;
    const response = await fetchFunction(`https://${this.#host}:${port}/`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body,
      signal,
      mode: 'cors',
      credentials: 'omit',
      cache: 'no-store',
      // Marks the request as one to the loopback address space, where the
      // browser knows the option (Local Network Access).
      targetAddressSpace: 'loopback',
    });
    const text = await response.text();
    if (response.status !== 200) throw new KorvidaneError('UnexpectedReply', `HTTP status ${response.status}`);
    return text;
  }

  async #answers(port, signal) {
    const probe = callSignal(signal, Date.now() + PROBE_TIME_LIMIT_MS);
    try {
      await this.#postTo(port, PROBE_BODY, probe.signal);
      return true;
    } catch {
      return false;
    } finally {
      probe.done();
    }
  }

  /**
   * Opens a session with one adapter and returns it. adapter: { pathId } or
   * { libDir, comName }. options: minServerVersion (default the version this
   * client knows), minLibVersion, installerName, browserMode (a browser-mode
   * session survives close() and ends only with forceRelease()), and the
   * call options.
   */
  async openSession(adapter, options = {}) {
    checkOptions(adapter ?? {}, ['pathId', 'libDir', 'comName']);
    checkOptions(options, ['minServerVersion', 'minLibVersion', 'installerName', 'browserMode', ...CALL_OPTIONS]);
    const { pathId, libDir, comName } = adapter ?? {};
    if (pathId === undefined && (libDir === undefined || comName === undefined)) {
      throw badArgument('name the adapter by pathId, or by libDir and comName');
    }
    const { minServerVersion = SERVICE_VERSION, minLibVersion, installerName, browserMode = false, ...callOptions } = options;
    const members = { FunctionName: 'KorvidaneEcho', minServerVersion, KorvidaneMode: browserMode ? '1' : '0' };
    const named = { PathID: pathId, LibDir: libDir, ComName: comName, minLibVersion, InstallerName: installerName };
    for (const [key, value] of Object.entries(named)) {
      if (value === undefined) continue;
      if (typeof value !== 'string') throw badArgument(`${key} must be a text`);
      members[key] = value;
    }
    const reply = await this.send(members, callOptions);
    if (reply.result !== '0') {
      throw errorForResult(reply.result, reply)
        ?? new KorvidaneError('AdapterRefusedOrigin', reply.result, { reply });
    }
    if (!/^[0-9A-Z]{8}_SID$/.test(reply.SessionID ?? '')) {
      throw new KorvidaneError('UnexpectedReply', 'no session id in the reply', { reply });
    }
    return new KorvidaneSession(this, reply, browserMode);
  }
}

/** One page session with one adapter. */
export class KorvidaneSession {
  #client;
  #id;

  constructor(client, reply, browserMode) {
    this.#client = client;
    this.#id = reply.SessionID;
    this.serverVersion = reply.ServerVersion;
    this.libVersion = reply.LibVersion;
    this.installerVersion = reply.InstallerVersion;
    this.browserMode = browserMode;
  }

  /** The session id, or null once the session is closed. */
  get id() {
    return this.#id;
  }

  async #send(members, callOptions) {
    if (this.#id === null) throw new KorvidaneError('SessionClosed');
    return this.#client.send({ ...members, SessionId: this.#id }, callOptions);
  }

  // The error a reply stands for; a session the
  // service no longer knows is closed here too.
  #failure(reply) {
    if (reply.result === '61001' || reply.result === '61906') this.#id = null;
    return errorForResult(reply.result, reply) ?? new KorvidaneError('UnexpectedReply', reply.result, { reply });
  }

  /**
   * Calls an adapter function and returns its answer text. params: names to
   * texts, numbers or booleans. options: encrypt, base64, escape (lists of
   * parameter names to send encrypted, Base64-encoded or with backslashes
   * escaped), hide (parameters the service's console masks), hideResult,
   * secret (shared secret for encrypt; a random one by default), and
   * mainThread, timeLimitMs, signal, onHeartbeat as for send().
   */
  async call(functionName, params = {}, options = {}) {
    checkOptions(options, [...FLAG_OPTIONS, 'hideResult', 'secret', ...CALL_OPTIONS]);
    if (typeof functionName !== 'string' || functionName === '') throw badArgument('name the function to call');
    const { encrypt, base64, escape, hide, hideResult, secret, ...callOptions } = options;
    const members = await buildParameters(params, { encrypt, base64, escape, hide, hideResult, secret });
    // The service matches member names without regard to letter case.
    if (Object.keys(members).some((name) => ['functionname', 'sessionid'].includes(name.toLowerCase()))) {
      throw badArgument('FunctionName and SessionId are set by the client');
    }
    const reply = await this.#send({ ...members, FunctionName: functionName }, callOptions);
    if (['61001', '61906', undefined].includes(reply.result)) throw this.#failure(reply);
    return reply.result;
  }

  /** Asks the service for the versions recorded when the session opened. */
  async echo(options = {}) {
    checkOptions(options, CALL_OPTIONS);
    const reply = await this.#send({ FunctionName: 'KorvidaneEcho' }, options);
    if (reply.result !== '0') throw this.#failure(reply);
    return { serverVersion: reply.ServerVersion, libVersion: reply.LibVersion, installerVersion: reply.InstallerVersion };
  }

  /**
   * Leaves a text in the value store under `channel` for the pages whose
   * origins match domainList (host patterns separated by ";", "*" as a
   * wildcard), for timeoutMinutes (0: no time-out; every read extends it).
   * options: encrypt, base64, escape ([] or ['value']), secret, and the call
   * options.
   */
  async setValue(channel, value, options = {}) {
    checkOptions(options, ['domainList', 'timeoutMinutes', 'encrypt', 'base64', 'escape', 'secret', ...CALL_OPTIONS]);
    const { domainList, timeoutMinutes = 0, encrypt, base64, escape, secret, ...callOptions } = options;
    if (typeof channel !== 'string' || channel === '') throw badArgument('name the channel');
    if (typeof value !== 'string') throw badArgument('the value must be a text');
    if (typeof domainList !== 'string' || domainList.trim() === '') throw badArgument('give the domainList of the pages that may read the value');
    if (!Number.isInteger(timeoutMinutes) || timeoutMinutes < 0 || timeoutMinutes > 35791394) {
      throw badArgument('timeoutMinutes must be a whole number from 0 to 35791394');
    }
    const members = await buildParameters(
      { channel, domain_list: domainList, timeout: timeoutMinutes, value },
      { encrypt, base64, escape, secret },
    );
    const reply = await this.#send({ ...members, FunctionName: 'setKorvidaneValue' }, callOptions);
    if (reply.result !== '0') throw this.#failure(reply);
  }

  /**
   * The text stored under `channel`, or '' when there is none, it expired or
   * this page's origin may not read it.
   */
  async getValue(channel, options = {}) {
    checkOptions(options, CALL_OPTIONS);
    if (typeof channel !== 'string' || channel === '') throw badArgument('name the channel');
    const reply = await this.#send({ FunctionName: 'getKorvidaneValue', channel }, options);
    // Here 61001 may also mean a stored value that could not be decrypted,
    // so the session is kept.
    if (reply.result === undefined || reply.result === '61001') throw errorForResult(reply.result, reply);
    return reply.result;
  }

  /**
   * Ends the session. Returns false when the session is in browser mode,
   * which close leaves alive; forceRelease() ends it in any mode.
   */
  async close(options = {}) {
    checkOptions(options, CALL_OPTIONS);
    return this.#release('KorvidaneClose', options);
  }

  /** Ends the session in any mode. */
  async forceRelease(options = {}) {
    checkOptions(options, CALL_OPTIONS);
    return this.#release('KorvidaneForceRelease', options);
  }

  async #release(functionName, options) {
    const reply = await this.#send({ FunctionName: functionName }, options);
    if (reply.result !== undefined) throw this.#failure(reply);
    if (this.browserMode && functionName === 'KorvidaneClose') return false;
    this.#id = null;
    return true;
  }
}
