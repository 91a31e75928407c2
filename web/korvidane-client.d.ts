/**
 * The service's own reading of a result: a known code, an adapter code, or
 * null for an answer.
 * @param {string | undefined} result
 * @param {Reply} [reply]
 * @returns {KorvidaneError | null}
 */
export function errorForResult(result: string | undefined, reply?: Reply): KorvidaneError | null;
/**
 * Standard Base64 of a text's UTF-8 bytes.
 * @param {string} text
 * @returns {string}
 */
export function base64Encode(text: string): string;
/**
 * The UTF-8 text of a standard Base64 text.
 * @param {string} text
 * @returns {string}
 */
export function base64Decode(text: string): string;
/**
 * The form body of one request: `Parameter=` and the Base64 of the members'
 * JSON text, form-encoded so that "+", "/" and "=" survive.
 * @param {Readonly<Record<string, string>>} members
 * @param {{ mainThread?: boolean }} [options]
 * @returns {string}
 */
export function encodeRequest(members: Readonly<Record<string, string>>, { mainThread }?: {
    mainThread?: boolean;
}): string;
/**
 * The members of a reply text, each value decoded from Base64 to text.
 * @param {string} text
 * @returns {Reply}
 */
export function decodeReply(text: string): Reply;
/**
 * A fresh random shared secret of 32 characters.
 * @returns {string}
 */
export function newSharedSecret(): string;
/**
 * The hex ciphertext the service decrypts to `text`: AES-256-CBC with PKCS #7
 * padding under the first 32 bytes of `secret` and the service's parameter IV.
 * @param {string} text
 * @param {string} secret At least MIN_SECRET_BYTES bytes.
 * @returns {Promise<string>}
 */
export function encryptParameter(text: string, secret: string): Promise<string>;
/**
 * `text` with every backslash written as the service's slash marker.
 * @param {string} text
 * @returns {string}
 */
export function escapeBackslashes(text: string): string;
/** This client's version, the version of its package. */
export const CLIENT_VERSION: "1.0.0";
/** The ports the service listens on, in the order a client tries them. */
export const SERVICE_PORTS: readonly number[];
/** The service version this client was written against. */
export const SERVICE_VERSION: "1.3.23.1214";
/**
 * The oldest service version this client works with, and so the minimum an
 * openSession asks for unless the page asks for more. A client release
 * raises it only when it needs something an older service lacks.
 */
export const MIN_SERVICE_VERSION: "1.3.23.1214";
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
/** @type {ReadonlyArray<Readonly<ErrorEntry>>} */
export const ERRORS: ReadonlyArray<Readonly<ErrorEntry>>;
/** Every failure of the client: name from ERRORS, the result code or condition in `code`. */
export class KorvidaneError extends Error {
    /**
     * @param {KorvidaneErrorName} name
     * @param {string} [detail] What the message adds in brackets.
     * @param {{ reply?: Reply, cause?: unknown }} [context] The reply it stands for, the error behind it.
     */
    constructor(name: KorvidaneErrorName, detail?: string, { reply, cause }?: {
        reply?: Reply;
        cause?: unknown;
    });
    /**
     * The error's name, from the client's table of errors.
     * @override
     * @type {KorvidaneErrorName}
     */
    override name: KorvidaneErrorName;
    /** The result code, or the condition the client detected. */
    code: string;
    /** What the page should do about it. */
    advice: string;
    /** @type {string | undefined} */
    detail: string | undefined;
    /** @type {Reply | undefined} */
    reply: Reply | undefined;
}
/** The shortest shared secret the service takes a key from (its first 32 bytes). */
export const MIN_SECRET_BYTES: 32;
/** A connection to the local service: finds its port and sends requests. */
export class KorvidaneClient {
    /**
     * @param {ClientOptions} [options] ports (default SERVICE_PORTS), host ('localhost' or
     *   '127.0.0.1'), fetch (a fetch function, default the global one), timeLimitMs (default
     *   limit of one call, 30 s).
     */
    constructor(options?: ClientOptions);
    /**
     * The port that answered last, or null before the first answer.
     * @returns {number | null}
     */
    get port(): number | null;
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
    send(members: Readonly<Record<string, string>>, options?: CallOptions): Promise<Reply>;
    /**
     * Whether a service answers, on which port, and whether its certificate is
     * trusted, without opening an adapter session: for a page that wants to
     * show "install the service" or "trust its certificate" before the user
     * starts. Never fails except when the signal aborts.
     * @param {{ signal?: AbortSignal }} [options]
     * @returns {Promise<ServiceStatus>}
     */
    status(options?: {
        signal?: AbortSignal;
    }): Promise<ServiceStatus>;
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
    openSession(adapter: AdapterName, options?: SessionOptions): Promise<KorvidaneSession>;
    #private;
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
    /**
     * Made by KorvidaneClient.openSession.
     * @param {KorvidaneClient} client
     * @param {Reply} reply
     * @param {boolean} browserMode
     */
    constructor(client: KorvidaneClient, reply: Reply, browserMode: boolean);
    serverVersion: string;
    libVersion: string;
    installerVersion: string;
    browserMode: boolean;
    /**
     * The session id, or null once the session is closed.
     * @returns {string | null}
     */
    get id(): string | null;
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
    call(functionName: string, params?: Readonly<Record<string, string | number | boolean>>, options?: AdapterCallOptions): Promise<string>;
    /**
     * Asks the service for the versions recorded when the session opened.
     * @param {CallOptions} [options]
     * @returns {Promise<Versions>}
     */
    echo(options?: CallOptions): Promise<Versions>;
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
    setValue(channel: string, value: string, options: ValueOptions): Promise<void>;
    /**
     * The text stored under `channel`, or '' when there is none, it expired or
     * this page's origin may not read it.
     * @param {string} channel
     * @param {CallOptions} [options]
     * @returns {Promise<string>}
     */
    getValue(channel: string, options?: CallOptions): Promise<string>;
    /**
     * Ends the session. Returns false when the session is in browser mode,
     * which close leaves alive; forceRelease() ends it in any mode.
     * @param {CallOptions} [options]
     * @returns {Promise<boolean>}
     */
    close(options?: CallOptions): Promise<boolean>;
    /**
     * Ends the session in any mode.
     * @param {CallOptions} [options]
     * @returns {Promise<boolean>}
     */
    forceRelease(options?: CallOptions): Promise<boolean>;
    #private;
}
/**
 * The name of every error the client reports.
 */
export type KorvidaneErrorName = "SessionNotFound" | "ValueRequestIncomplete" | "AdapterNotAllowed" | "OriginRefused" | "ValueStoreFull" | "ValueNotStored" | "ServiceTooOld" | "AdapterTooOld" | "AdapterNotLoaded" | "HostRefused" | "AdapterWithoutEntryPoint" | "AdapterError" | "AdapterRefusedOrigin" | "NoResult" | "ConnectionClosed" | "ServiceNotRunning" | "CertificateNotTrusted" | "LocalNetworkAccessDenied" | "TimeLimitExceeded" | "Aborted" | "UnexpectedReply" | "SessionClosed" | "BadArgument";
/**
 * One row of the client's table of errors.
 */
export type ErrorEntry = {
    /**
     * The service's result code, or the condition the client detects.
     */
    code: string;
    /**
     * The error's name.
     */
    name: KorvidaneErrorName;
    /**
     * What happened.
     */
    message: string;
    /**
     * What the page should do about it.
     */
    advice: string;
};
/**
 * A decoded reply: member names to texts.
 */
export type Reply = Readonly<Record<string, string>>;
/**
 * How one request or call is sent.
 */
export type CallOptions = {
    /**
     * Run the call on the service's main thread, repeating the
     * request while the service answers "heartbeat".
     */
    mainThread?: boolean | undefined;
    /**
     * Milliseconds before the call fails with TimeLimitExceeded
     * (the client's default, 30 s unless the client was made with another).
     */
    timeLimitMs?: number | undefined;
    /**
     * Aborts the call with the error Aborted.
     */
    signal?: AbortSignal | undefined;
    /**
     * Called with the number of heartbeats so far
     * after each "heartbeat" reply of a main-thread call.
     */
    onHeartbeat?: ((count: number) => void) | undefined;
};
export type ClientOptions = {
    /**
     * The ports to try, in order (SERVICE_PORTS).
     */
    ports?: readonly number[] | undefined;
    /**
     * The loopback name to call ('localhost').
     */
    host?: "localhost" | "127.0.0.1" | undefined;
    /**
     * The fetch function to send with (the global one).
     */
    fetch?: typeof fetch | undefined;
    /**
     * The default time limit of one call (30000).
     */
    timeLimitMs?: number | undefined;
};
/**
 * What a page can know about the service without a session.
 */
export type ServiceStatus = {
    /**
     *   running: a service answered; untrusted: a service presented a certificate this client
     *   does not trust (only clients outside a browser can tell); blocked: the browser did not let
     *   the page reach the loopback interface (Local Network Access refused); unreachable: nothing
     *   answered, which in a browser is also what an untrusted certificate looks like.
     */
    state: "running" | "untrusted" | "blocked" | "unreachable";
    /**
     * The port that answered or presented the certificate.
     */
    port: number | null;
    /**
     * Whether the certificate is trusted, null when it cannot be told.
     */
    trusted: boolean | null;
};
/**
 * The part of the Web Locks API the client uses.
 */
export type LockManagerLike = {
    request: <T>(name: string, options: {
        signal?: AbortSignal;
    }, callback: () => Promise<T>) => Promise<T>;
};
/**
 * An adapter by its row in the service's adapter table, or by folder and name.
 */
export type AdapterName = {
    pathId: string;
} | {
    libDir: string;
    comName: string;
};
export type SessionOptionsOwn = {
    /**
     * The oldest service version the page accepts, four parts
     * (MIN_SERVICE_VERSION).
     */
    minServerVersion?: string | undefined;
    /**
     * The oldest adapter version the page accepts, in the adapter's form.
     */
    minLibVersion?: string | undefined;
    /**
     * Reports the installer's version file as installerVersion.
     */
    installerName?: string | undefined;
    /**
     * The session survives close() and ends only with forceRelease().
     */
    browserMode?: boolean | undefined;
};
export type SessionOptions = SessionOptionsOwn & CallOptions;
/**
 * How the parameters of an adapter call are sent.
 */
export type ParameterOptions = {
    /**
     * Parameters to send encrypted under the shared secret.
     */
    encrypt?: string[] | undefined;
    /**
     * Parameters to send Base64-encoded.
     */
    base64?: string[] | undefined;
    /**
     * Parameters to send with their backslashes escaped.
     */
    escape?: string[] | undefined;
    /**
     * Parameters the service's console shows as "*".
     */
    hide?: string[] | undefined;
    /**
     * The service's console shows the answer as "*".
     */
    hideResult?: boolean | undefined;
    /**
     * The shared secret for encrypt, at least 32 bytes (a random one).
     */
    secret?: string | undefined;
};
export type AdapterCallOptions = ParameterOptions & CallOptions;
export type ValueOptionsOwn = {
    /**
     * Host patterns of the pages that may read the value, ";" between them.
     */
    domainList: string;
    /**
     * Minutes the value lives after each read; 0 (the default) for ever.
     */
    timeoutMinutes?: number | undefined;
    /**
     * Send the value encrypted.
     */
    encrypt?: [] | ["value"] | undefined;
    /**
     * Send the value Base64-encoded.
     */
    base64?: [] | ["value"] | undefined;
    /**
     * Send the value with its backslashes escaped.
     */
    escape?: [] | ["value"] | undefined;
    /**
     * The shared secret for encrypt.
     */
    secret?: string | undefined;
};
export type ValueOptions = ValueOptionsOwn & CallOptions;
/**
 * The versions recorded when a session opened.
 */
export type Versions = {
    serverVersion: string | undefined;
    libVersion: string | undefined;
    /**
     * Only when the session was opened with installerName.
     */
    installerVersion: string | undefined;
};
