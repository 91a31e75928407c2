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

/** This client's version, the version of its package. */
export const CLIENT_VERSION = '1.0.0';

/** The ports the service listens on, in the order a client tries them. */
export const SERVICE_PORTS = Object.freeze([54417, 54517, 54617]);

/** The service version this client was written against. */
export const SERVICE_VERSION = '1.3.23.1214';

/**
 * The oldest service version this client works with, and so the minimum an
 * openSession asks for unless the page asks for more. A client release
 * raises it only when it needs something an older service lacks.
 */
export const MIN_SERVICE_VERSION = '1.3.23.1214';

/**
 * @typedef {'SessionNotFound' | 'ValueRequestIncomplete' | 'AdapterNotAllowed' | 'OriginRefused'
 *   | 'ValueStoreFull' | 'ValueNotStored' | 'ServiceTooOld' | 'AdapterTooOld' | 'AdapterNotLoaded'
 *   | 'HostRefused' | 'AdapterWithoutEntryPoint' | 'AdapterError' | 'AdapterRefusedOrigin' | 'NoResult'
 *   | 'ConnectionClosed' | 'ServiceNotRunning' | 'CertificateNotTrusted' | 'LocalNetworkAccessDenied'
 *   | 'TimeLimitExceeded' | 'Aborted' | 'UnexpectedReply' | 'SessionClosed' | 'BadArgument'} KorvidaneErrorName
 * The name of every error the client reports.
 */

/**
 * @typedef {object} ErrorEntry One row of the client's table of errors.
 * @property {string} code The service's result code, or the condition the client detects.
 * @property {KorvidaneErrorName} name The error's name.
 * @property {string} message What happened.
 * @property {string} advice What the page should do about it.
 */

/** @typedef {Readonly<Record<string, string>>} Reply A decoded reply: member names to texts. */

// Every error the client reports: the service's result codes and the client's
// own conditions. docs/protocol.md shows the same table; a test keeps the two
// alike, so change both together.
/** @type {ReadonlyArray<Readonly<ErrorEntry>>} */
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
    message: 'No Korvidane service answered on any of its ports. A browser reports a certificate it does not trust in the same way.',
    advice: 'Ask the user to install or start the service, and to trust its certificate; status() tells what can be known.',
  },
  {
    code: 'untrusted', name: 'CertificateNotTrusted',
    message: 'A service answered, but its certificate is not trusted here (only clients outside a browser can tell).',
    advice: 'Trust the service\'s certificate (see the guide), then try again.',
  },
  {
    code: 'permission', name: 'LocalNetworkAccessDenied',
    message: 'The browser did not let this page reach the loopback interface: the user has not granted local network access.',
    advice: 'Ask the user to allow local network access for this site in the browser\'s site settings, then try again.',
  },
  {
    code: 'time limit', name: 'TimeLimitExceeded',
    message: 'The call did not finish within its time limit.',
    advice: 'Allow more time, or use main-thread mode for long calls. A main-thread call given up may still finish: the client collects its reply before the page\'s next main-thread call starts.',
  },
  {
    code: 'aborted', name: 'Aborted',
    message: 'The page aborted the call.',
    advice: 'Nothing. A main-thread call may still finish: the client collects its reply before the page\'s next main-thread call starts.',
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

/** @type {Map<string, Readonly<ErrorEntry>>} */
const errorByName = new Map(ERRORS.map((entry) => [entry.name, entry]));
const errorByCode = new Map(ERRORS.filter((entry) => /^\d+$/.test(entry.code)).map((entry) => [entry.code, entry]));

/** Every failure of the client: name from ERRORS, the result code or condition in `code`. */
export class KorvidaneError extends Error {
  /**
   * The error's name, from the client's table of errors.
   * @override
   * @type {KorvidaneErrorName}
   */
  name;

  /**
   * @param {KorvidaneErrorName} name
   * @param {string} [detail] What the message adds in brackets.
   * @param {{ reply?: Reply, cause?: unknown }} [context] The reply it stands for, the error behind it.
   */
  constructor(name, detail, { reply, cause } = {}) {
    const entry = /** @type {Readonly<ErrorEntry>} */ (errorByName.get(name));
    super(detail ? `${entry.message} (${detail})` : entry.message, cause ? { cause } : undefined);
    this.name = name;
    /** The result code, or the condition the client detected. */
    this.code = entry.code;
    /** What the page should do about it. */
    this.advice = entry.advice;
    /** @type {string | undefined} */
    this.detail = detail;
    /** @type {Reply | undefined} */
    this.reply = reply;
  }
}

/** @param {string} detail */
function badArgument(detail) {
  return new KorvidaneError('BadArgument', detail);
}

/**
 * The service's own reading of a result: a known code, an adapter code, or
 * null for an answer.
 * @param {string | undefined} result
 * @param {Reply} [reply]
 * @returns {KorvidaneError | null}
 */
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

/** @param {Uint8Array} bytes */
function bytesToBase64(bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

/** @param {string} text */
function base64ToBytes(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/**
 * Standard Base64 of a text's UTF-8 bytes.
 * @param {string} text
 * @returns {string}
 */
export function base64Encode(text) {
  return bytesToBase64(encoder.encode(text));
}

/**
 * The UTF-8 text of a standard Base64 text.
 * @param {string} text
 * @returns {string}
 */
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
 * @param {Readonly<Record<string, string>>} members
 * @param {{ mainThread?: boolean }} [options]
 * @returns {string}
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

/**
 * The members of a reply text, each value decoded from Base64 to text.
 * @param {string} text
 * @returns {Reply}
 */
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
  /** @type {Record<string, string>} */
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

/** @param {unknown} secret */
function secretKeyBytes(secret) {
  if (typeof secret !== 'string') throw badArgument('the shared secret must be a text');
  if (UNSAFE_VALUE.test(secret)) throw badArgument('the shared secret holds a backslash or control character');
  const bytes = encoder.encode(secret);
  if (bytes.length < MIN_SECRET_BYTES) {
    throw badArgument(`the shared secret must be at least ${MIN_SECRET_BYTES} bytes long`);
  }
  return bytes.slice(0, MIN_SECRET_BYTES);
}

/** @param {Uint8Array} bytes */
function hex(bytes) {
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
}

/**
 * A fresh random shared secret of 32 characters.
 * @returns {string}
 */
export function newSharedSecret() {
  return hex(globalThis.crypto.getRandomValues(new Uint8Array(MIN_SECRET_BYTES / 2)));
}

/**
 * The hex ciphertext the service decrypts to `text`: AES-256-CBC with PKCS #7
 * padding under the first 32 bytes of `secret` and the service's parameter IV.
 * @param {string} text
 * @param {string} secret At least MIN_SECRET_BYTES bytes.
 * @returns {Promise<string>}
 */
export async function encryptParameter(text, secret) {
  const subtle = globalThis.crypto?.subtle;
  if (!subtle) throw badArgument('encryption needs WebCrypto, which browsers offer to secure pages only');
  const key = await subtle.importKey('raw', secretKeyBytes(secret), { name: 'AES-CBC' }, false, ['encrypt']);
  const plain = encoder.encode(`${ENVELOPE_PREFIX}${text}\u0000`);
  const cipher = await subtle.encrypt({ name: 'AES-CBC', iv: PARAMETER_IV }, key, plain);
  return hex(new Uint8Array(cipher));
}

/**
 * `text` with every backslash written as the service's slash marker.
 * @param {string} text
 * @returns {string}
 */
export function escapeBackslashes(text) {
  return text.split('\\').join(SLASH_MARKER);
}

/** @type {ReadonlyArray<'encrypt' | 'base64' | 'escape' | 'hide'>} */
const FLAG_OPTIONS = ['encrypt', 'base64', 'escape', 'hide'];

/**
 * The members of one page request: parameters as texts, companion flags for
 * the parameters named in the options, and the shared secret when needed.
 * @param {Readonly<Record<string, unknown>>} params
 * @param {ParameterOptions} options
 * @returns {Promise<Record<string, string>>}
 */
async function buildParameters(params, options) {
  if (params === null || typeof params !== 'object' || Array.isArray(params)) {
    throw badArgument('parameters must be an object of name and value');
  }
  /** @type {Record<string, string>} */
  const members = {};
  for (const [name, value] of Object.entries(params)) {
    if (!['string', 'number', 'boolean'].includes(typeof value)) {
      throw badArgument(`parameter ${name} must be a text, a number or a boolean`);
    }
    members[name] = String(value);
  }
  /** @type {Record<string, string>} */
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
      members[name] = await encryptParameter(members[name], /** @type {string} */ (secret));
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

/**
 * @param {object} options
 * @param {ReadonlyArray<string>} allowed
 */
function checkOptions(options, allowed) {
  if (options === null || typeof options !== 'object') throw badArgument('options must be an object');
  for (const key of Object.keys(options)) {
    if (!allowed.includes(key)) throw badArgument(`unknown option ${key}`);
  }
}

// ---------------------------------------------------------------------------
// Transport

/**
 * @typedef {object} CallOptions How one request or call is sent.
 * @property {boolean} [mainThread] Run the call on the service's main thread, repeating the
 *   request while the service answers "heartbeat".
 * @property {number} [timeLimitMs] Milliseconds before the call fails with TimeLimitExceeded
 *   (the client's default, 30 s unless the client was made with another).
 * @property {AbortSignal} [signal] Aborts the call with the error Aborted.
 * @property {(count: number) => void} [onHeartbeat] Called with the number of heartbeats so far
 *   after each "heartbeat" reply of a main-thread call.
 */

/**
 * @typedef {object} ClientOptions
 * @property {ReadonlyArray<number>} [ports] The ports to try, in order (SERVICE_PORTS).
 * @property {'localhost' | '127.0.0.1'} [host] The loopback name to call ('localhost').
 * @property {typeof fetch} [fetch] The fetch function to send with (the global one).
 * @property {number} [timeLimitMs] The default time limit of one call (30000).
 */

/**
 * @typedef {object} ServiceStatus What a page can know about the service without a session.
 * @property {'running' | 'untrusted' | 'blocked' | 'unreachable'} state
 *   running: a service answered; untrusted: a service presented a certificate this client
 *   does not trust (only clients outside a browser can tell); blocked: the browser did not let
 *   the page reach the loopback interface (Local Network Access refused); unreachable: nothing
 *   answered, which in a browser is also what an untrusted certificate looks like.
 * @property {number | null} port The port that answered or presented the certificate.
 * @property {boolean | null} trusted Whether the certificate is trusted, null when it cannot be told.
 */

/**
 * @typedef {object} LockManagerLike The part of the Web Locks API the client uses.
 * @property {<T>(name: string, options: { signal?: AbortSignal }, callback: () => Promise<T>) => Promise<T>} request
 */

const DEFAULT_TIME_LIMIT_MS = 30000;
const PROBE_TIME_LIMIT_MS = 3000;
// A harmless request: without a session the service only makes up a session
// id and answers; nothing is loaded or kept.
const PROBE_BODY = encodeRequest({ FunctionName: 'KorvidaneClose' });
const SESSION_ID = /^[0-9A-Z]{8}_SID$/;
const CALL_OPTIONS = ['mainThread', 'timeLimitMs', 'signal', 'onHeartbeat'];
// The service answers a waiting main-thread request after 6 to 7 seconds. A
// heartbeat sooner than this means the slot holds another origin's finished
// call, and repeating at once would only load the service.
const REPEAT_INTERVAL_MS = 1000;
// One repetition of a main-thread request that the service leaves unanswered
// this long is given up.
const REPETITION_LIMIT_MS = 60000;
const MAIN_THREAD_LOCK = 'korvidane-main-thread';
// Error codes of node's TLS layer for a certificate it does not accept.
const CERTIFICATE_CODE = /CERT|SELF_SIGNED|UNABLE_TO_VERIFY|UNABLE_TO_GET_ISSUER/;

/**
 * One signal for the caller's abort and the time limit, and a reason to tell
 * them apart afterwards.
 * @param {AbortSignal | undefined} callerSignal
 * @param {number} deadline
 */
function callSignal(callerSignal, deadline) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(new KorvidaneError('TimeLimitExceeded')),
    Math.max(0, deadline - Date.now()));
  const onAbort = () => controller.abort(new KorvidaneError('Aborted', undefined, { cause: callerSignal?.reason }));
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

/** @param {number} milliseconds */
function delay(milliseconds) {
  return new Promise((resolve) => { setTimeout(resolve, Math.max(0, milliseconds)); });
}

/**
 * Tells the page's heartbeat callback; one that throws is reported as an
 * uncaught error, as an event listener's would be, and the call goes on.
 * @param {((count: number) => void) | undefined} onHeartbeat
 * @param {number} count
 */
function notify(onHeartbeat, count) {
  try {
    onHeartbeat?.(count);
  } catch (error) {
    setTimeout(() => { throw error; });
  }
}

/** @returns {Promise<boolean>} */
async function loopbackAccessDenied() {
  const permissions = globalThis.navigator?.permissions;
  if (!permissions) return false;
  for (const name of ['loopback-network', 'local-network-access']) {
    try {
      const status = await permissions.query({ name: /** @type {PermissionName} */ (name) });
      return status.state === 'denied';
    } catch {
      // This browser does not know the permission by that name.
    }
  }
  return false;
}

/**
 * Whether a failed fetch was a certificate the TLS layer refused; only node
 * says so, browsers report every network failure alike.
 * @param {unknown} error
 */
function certificateRefused(error) {
  for (let cause = error; cause instanceof Error; cause = cause.cause) {
    const { code } = /** @type {{ code?: unknown }} */ (cause);
    if (typeof code === 'string' && CERTIFICATE_CODE.test(code)) return true;
  }
  return false;
}

/**
 * Locks within this module, for pages without Web Locks (insecure pages, old
 * browsers) and for node: calls take turns in this page or process only.
 * @returns {LockManagerLike}
 */
function moduleLocks() {
  /** @type {Map<string, Promise<void>>} */
  const tails = new Map();
  return {
    request(name, { signal }, callback) {
      const previous = tails.get(name) ?? Promise.resolve();
      /** @type {() => void} */
      let release = () => {};
      const tail = previous.then(() => new Promise((resolve) => { release = () => resolve(undefined); }));
      tails.set(name, tail);
      tail.then(() => { if (tails.get(name) === tail) tails.delete(name); });
      return new Promise((resolve, reject) => {
        const onAbort = () => {
          release();
          reject(signal?.reason);
        };
        if (signal?.aborted) return onAbort();
        signal?.addEventListener('abort', onAbort, { once: true });
        return previous.then(async () => {
          if (signal?.aborted) return;
          signal?.removeEventListener('abort', onAbort);
          try {
            resolve(await callback());
          } catch (error) {
            reject(error);
          } finally {
            release();
          }
        });
      });
    },
  };
}

/** @type {LockManagerLike | undefined} */
let ownLocks;

// Web Locks are shared by every tab and frame of the page's origin, as the
// service's main-thread slot is.
/** @returns {LockManagerLike} */
function mainThreadLocks() {
  const locks = /** @type {LockManagerLike | undefined} */ (globalThis.navigator?.locks);
  if (locks) return locks;
  ownLocks ??= moduleLocks();
  return ownLocks;
}

/** A connection to the local service: finds its port and sends requests. */
export class KorvidaneClient {
  /** @type {number[]} */
  #ports;
  /** @type {string} */
  #host;
  /** @type {typeof fetch} */
  #fetch;
  /** @type {number} */
  #timeLimitMs;
  /** @type {number | null} */
  #port = null;

  /**
   * @param {ClientOptions} [options] ports (default SERVICE_PORTS), host ('localhost' or
   *   '127.0.0.1'), fetch (a fetch function, default the global one), timeLimitMs (default
   *   limit of one call, 30 s).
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

  /**
   * The port that answered last, or null before the first answer.
   * @returns {number | null}
   */
  get port() {
    return this.#port;
  }

  /**
   * Sends one request and returns the decoded reply members. With mainThread
   * the service runs the call on its main thread and answers "heartbeat"
   * while it runs; the request is then repeated (onHeartbeat(count) is called
   * each time) until the reply comes, the time limit passes or the signal
   * aborts. Main-thread calls of one origin take turns, across tabs and
   * frames: a call waits until the one before has been answered, and a call
   * given up still holds its turn until the client has collected its reply.
   * @param {Readonly<Record<string, string>>} members
   * @param {CallOptions} [options]
   * @returns {Promise<Reply>}
   */
  async send(members, options = {}) {
    checkOptions(options, CALL_OPTIONS);
    const { mainThread = false, timeLimitMs = this.#timeLimitMs, signal, onHeartbeat } = options;
    if (!(timeLimitMs > 0)) throw badArgument('timeLimitMs must be a positive number of milliseconds');
    if (onHeartbeat !== undefined && typeof onHeartbeat !== 'function') throw badArgument('onHeartbeat must be a function');
    const body = encodeRequest(members, { mainThread });
    const call = callSignal(signal, Date.now() + timeLimitMs);
    try {
      if (mainThread) return await this.#onMainThread(body, call.signal, onHeartbeat);
      return decodeReply(await this.#post(body, call.signal));
    } catch (error) {
      // A fetch cut short by the time limit or the caller fails with an
      // error of its own; the reason says which of the two it was.
      if (call.signal.aborted) throw call.signal.reason;
      throw error;
    } finally {
      call.done();
    }
  }

  // The service keeps one main-thread call at a time and gives its reply to
  // the first request of the same origin that asks after it finished. So the
  // call runs under the origin's lock, and the lock is held by the collection
  // of the reply, not by the caller: when the caller gives up, the collection
  // goes on, and the origin's next call cannot receive this one's reply.
  /**
   * @param {string} body
   * @param {AbortSignal} signal
   * @param {((count: number) => void) | undefined} onHeartbeat
   * @returns {Promise<Reply>}
   */
  #onMainThread(body, signal, onHeartbeat) {
    return new Promise((resolve, reject) => {
      const giveUp = () => reject(signal.reason);
      if (signal.aborted) return giveUp();
      signal.addEventListener('abort', giveUp, { once: true });
      return mainThreadLocks().request(MAIN_THREAD_LOCK, { signal }, () => this.#collect(body, signal, onHeartbeat))
        .then(resolve, reject)
        .finally(() => signal.removeEventListener('abort', giveUp));
    });
  }

  // Repeats the request until its reply is not a heartbeat. The requests are
  // not cut short when the caller gives up: one cut short may still collect
  // the reply in the service, and the next would then run the call again.
  /**
   * @param {string} body
   * @param {AbortSignal} callerSignal
   * @param {((count: number) => void) | undefined} onHeartbeat
   * @returns {Promise<Reply>}
   */
  async #collect(body, callerSignal, onHeartbeat) {
    for (let heartbeats = 1; ; heartbeats += 1) {
      const sent = Date.now();
      const repetition = callSignal(undefined, sent + REPETITION_LIMIT_MS);
      let reply;
      try {
        reply = decodeReply(await this.#post(body, repetition.signal));
      } catch (error) {
        if (repetition.signal.aborted) throw repetition.signal.reason;
        throw error;
      } finally {
        repetition.done();
      }
      if (reply.result !== 'heartbeat') return reply;
      if (!callerSignal.aborted) notify(onHeartbeat, heartbeats);
      await delay(sent + REPEAT_INTERVAL_MS - Date.now());
    }
  }

  /**
   * The reply text from the remembered port, else from the first port that
   * answers. A port that fails is asked once more with a harmless request:
   * if it answers that, the service closed the real request's connection and
   * the request is not sent again elsewhere.
   * @param {string} body
   * @param {AbortSignal} signal
   * @returns {Promise<string>}
   */
  async #post(body, signal) {
    const order = this.#port === null ? this.#ports : [this.#port, ...this.#ports.filter((p) => p !== this.#port)];
    let untrusted = false;
    for (const port of order) {
      try {
        const text = await this.#postTo(port, body, signal);
        this.#port = port;
        return text;
      } catch (error) {
        if (signal.aborted || error instanceof KorvidaneError) throw error;
        untrusted ||= certificateRefused(error);
        if ((await this.#probe(port, signal)).answered) {
          this.#port = port;
          throw new KorvidaneError('ConnectionClosed', `port ${port}`, { cause: error });
        }
      }
    }
    this.#port = null;
    if (untrusted) throw new KorvidaneError('CertificateNotTrusted');
    if (await loopbackAccessDenied()) throw new KorvidaneError('LocalNetworkAccessDenied');
    throw new KorvidaneError('ServiceNotRunning', `tried ports ${this.#ports.join(', ')}`);
  }

  /**
   * @param {number} port
   * @param {string} body
   * @param {AbortSignal} signal
   * @returns {Promise<string>}
   */
  async #postTo(port, body, signal) {
    // Called without a `this`: browsers refuse a fetch bound to another object.
    const fetchFunction = this.#fetch;
    const response = await fetchFunction(`https://${this.#host}:${port}/`, /** @type {RequestInit} */ ({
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
    }));
    const text = await response.text();
    if (response.status !== 200) throw new KorvidaneError('UnexpectedReply', `HTTP status ${response.status}`);
    return text;
  }

  /**
   * Whether the service answers a harmless request on the port, and whether
   * the port presented a certificate that was refused.
   * @param {number} port
   * @param {AbortSignal | undefined} signal
   * @returns {Promise<{ answered: boolean, untrusted: boolean }>}
   */
  async #probe(port, signal) {
    const probe = callSignal(signal, Date.now() + PROBE_TIME_LIMIT_MS);
    try {
      const reply = decodeReply(await this.#postTo(port, PROBE_BODY, probe.signal));
      return { answered: SESSION_ID.test(reply.SessionID ?? ''), untrusted: false };
    } catch (error) {
      return { answered: false, untrusted: certificateRefused(error) };
    } finally {
      probe.done();
    }
  }

  /**
   * Whether a service answers, on which port, and whether its certificate is
   * trusted, without opening an adapter session: for a page that wants to
   * show "install the service" or "trust its certificate" before the user
   * starts. Never fails except when the signal aborts.
   * @param {{ signal?: AbortSignal }} [options]
   * @returns {Promise<ServiceStatus>}
   */
  async status(options = {}) {
    checkOptions(options, ['signal']);
    const { signal } = options;
    /** @type {number | null} */
    let untrustedPort = null;
    for (const port of this.#ports) {
      const { answered, untrusted } = await this.#probe(port, signal);
      if (signal?.aborted) throw new KorvidaneError('Aborted', undefined, { cause: signal.reason });
      if (answered) {
        this.#port = port;
        return { state: 'running', port, trusted: true };
      }
      if (untrusted && untrustedPort === null) untrustedPort = port;
    }
    if (untrustedPort !== null) return { state: 'untrusted', port: untrustedPort, trusted: false };
    if (await loopbackAccessDenied()) return { state: 'blocked', port: null, trusted: null };
    return { state: 'unreachable', port: null, trusted: null };
  }

  /**
   * Opens a session with one adapter and returns it. adapter: { pathId } or
   * { libDir, comName }. options: minServerVersion (default
   * MIN_SERVICE_VERSION, the oldest service this client works with),
   * minLibVersion, installerName, browserMode (a browser-mode session
   * survives close() and ends only with forceRelease()), and the call
   * options.
   * @param {AdapterName} adapter
   * @param {SessionOptions} [options]
   * @returns {Promise<KorvidaneSession>}
   */
  async openSession(adapter, options = {}) {
    checkOptions(adapter ?? {}, ['pathId', 'libDir', 'comName']);
    checkOptions(options, ['minServerVersion', 'minLibVersion', 'installerName', 'browserMode', ...CALL_OPTIONS]);
    const { pathId, libDir, comName } = /** @type {{ pathId?: unknown, libDir?: unknown, comName?: unknown }} */ (adapter ?? {});
    if (pathId === undefined && (libDir === undefined || comName === undefined)) {
      throw badArgument('name the adapter by pathId, or by libDir and comName');
    }
    const { minServerVersion = MIN_SERVICE_VERSION, minLibVersion, installerName, browserMode = false, ...callOptions } = options;
    /** @type {Record<string, string>} */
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
    if (!SESSION_ID.test(reply.SessionID ?? '')) {
      throw new KorvidaneError('UnexpectedReply', 'no session id in the reply', { reply });
    }
    return new KorvidaneSession(this, reply, browserMode);
  }
}

/**
 * @typedef {{ pathId: string } | { libDir: string, comName: string }} AdapterName
 * An adapter by its row in the service's adapter table, or by folder and name.
 */

/**
 * @typedef {object} SessionOptionsOwn
 * @property {string} [minServerVersion] The oldest service version the page accepts, four parts
 *   (MIN_SERVICE_VERSION).
 * @property {string} [minLibVersion] The oldest adapter version the page accepts, in the adapter's form.
 * @property {string} [installerName] Reports the installer's version file as installerVersion.
 * @property {boolean} [browserMode] The session survives close() and ends only with forceRelease().
 * @typedef {SessionOptionsOwn & CallOptions} SessionOptions
 */

/**
 * @typedef {object} ParameterOptions How the parameters of an adapter call are sent.
 * @property {string[]} [encrypt] Parameters to send encrypted under the shared secret.
 * @property {string[]} [base64] Parameters to send Base64-encoded.
 * @property {string[]} [escape] Parameters to send with their backslashes escaped.
 * @property {string[]} [hide] Parameters the service's console shows as "*".
 * @property {boolean} [hideResult] The service's console shows the answer as "*".
 * @property {string} [secret] The shared secret for encrypt, at least 32 bytes (a random one).
 * @typedef {ParameterOptions & CallOptions} AdapterCallOptions
 */

/**
 * @typedef {object} ValueOptionsOwn
 * @property {string} domainList Host patterns of the pages that may read the value, ";" between them.
 * @property {number} [timeoutMinutes] Minutes the value lives after each read; 0 (the default) for ever.
 * @property {[] | ['value']} [encrypt] Send the value encrypted.
 * @property {[] | ['value']} [base64] Send the value Base64-encoded.
 * @property {[] | ['value']} [escape] Send the value with its backslashes escaped.
 * @property {string} [secret] The shared secret for encrypt.
 * @typedef {ValueOptionsOwn & CallOptions} ValueOptions
 */

/**
 * @typedef {object} Versions The versions recorded when a session opened.
 * @property {string | undefined} serverVersion
 * @property {string | undefined} libVersion
 * @property {string | undefined} installerVersion Only when the session was opened with installerName.
 */

/** One page session with one adapter. */
export class KorvidaneSession {
  /** @type {KorvidaneClient} */
  #client;
  /** @type {string | null} */
  #id;

  /**
   * Made by KorvidaneClient.openSession.
   * @param {KorvidaneClient} client
   * @param {Reply} reply
   * @param {boolean} browserMode
   */
  constructor(client, reply, browserMode) {
    this.#client = client;
    this.#id = reply.SessionID;
    this.serverVersion = reply.ServerVersion;
    this.libVersion = reply.LibVersion;
    this.installerVersion = reply.InstallerVersion;
    this.browserMode = browserMode;
  }

  /**
   * The session id, or null once the session is closed.
   * @returns {string | null}
   */
  get id() {
    return this.#id;
  }

  /**
   * @param {Record<string, string>} members
   * @param {CallOptions} callOptions
   * @returns {Promise<Reply>}
   */
  async #send(members, callOptions) {
    if (this.#id === null) throw new KorvidaneError('SessionClosed');
    return this.#client.send({ ...members, SessionId: this.#id }, callOptions);
  }

  // The error a reply stands for; a session the
  // service no longer knows is closed here too.
  /** @param {Reply} reply */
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
   * @param {string} functionName
   * @param {Readonly<Record<string, string | number | boolean>>} [params]
   * @param {AdapterCallOptions} [options]
   * @returns {Promise<string>}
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

  /**
   * Asks the service for the versions recorded when the session opened.
   * @param {CallOptions} [options]
   * @returns {Promise<Versions>}
   */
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
   * @param {string} channel
   * @param {string} value
   * @param {ValueOptions} options
   * @returns {Promise<void>}
   */
  async setValue(channel, value, options) {
    const given = /** @type {Partial<ValueOptions>} */ (options ?? {});
    checkOptions(given, ['domainList', 'timeoutMinutes', 'encrypt', 'base64', 'escape', 'secret', ...CALL_OPTIONS]);
    const { domainList, timeoutMinutes = 0, encrypt, base64, escape, secret, ...callOptions } = given;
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
   * @param {string} channel
   * @param {CallOptions} [options]
   * @returns {Promise<string>}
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
   * @param {CallOptions} [options]
   * @returns {Promise<boolean>}
   */
  async close(options = {}) {
    checkOptions(options, CALL_OPTIONS);
    return this.#release('KorvidaneClose', options);
  }

  /**
   * Ends the session in any mode.
   * @param {CallOptions} [options]
   * @returns {Promise<boolean>}
   */
  async forceRelease(options = {}) {
    checkOptions(options, CALL_OPTIONS);
    return this.#release('KorvidaneForceRelease', options);
  }

  /**
   * @param {'KorvidaneClose' | 'KorvidaneForceRelease'} functionName
   * @param {CallOptions} options
   */
  async #release(functionName, options) {
    const reply = await this.#send({ FunctionName: functionName }, options);
    if (reply.result !== undefined) throw this.#failure(reply);
    if (this.browserMode && functionName === 'KorvidaneClose') return false;
    this.#id = null;
    return true;
  }
}
