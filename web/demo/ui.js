// Shared pieces of the demo pages: the card reader's adapter, the address of
// the other demo page, and how a result or an error is shown to a customer
// (a short text, the developer's detail behind a disclosure).
import { KorvidaneError } from '../korvidane-client.js';

/** The card reader of the web ATM, by its row in the service's adapter table. */
export const CARD_READER = Object.freeze({ pathId: '5C1A0152E47E64CAFC85563013A88D0A' });

/** The other loopback name of this page's address: localhost and 127.0.0.1 swap. */
export function otherHost(hostname = location.hostname) {
  return hostname === '127.0.0.1' ? 'localhost' : '127.0.0.1';
}

/** Errors after which the page's session is gone. */
export const LOST_SESSION = new Set(['SessionNotFound', 'SessionClosed', 'AdapterWithoutEntryPoint']);
/** Errors after which the service itself is out of reach. */
export const LOST_SERVICE = new Set(['ServiceNotRunning', 'CertificateNotTrusted', 'LocalNetworkAccessDenied']);

const UPDATE_NEEDED = 'The card reader software on this computer needs an update. Please contact your bank.';
const CUSTOMER_TEXTS = {
  ServiceNotRunning: 'We cannot reach the card service on this computer.',
  CertificateNotTrusted: 'Your browser does not trust the card service on this computer yet.',
  LocalNetworkAccessDenied: 'Your browser blocked this page from reaching the card reader.',
  SessionNotFound: 'The connection to the card reader was lost. Please connect again.',
  SessionClosed: 'The connection to the card reader was lost. Please connect again.',
  ConnectionClosed: 'The card reader did not answer. Please try again.',
  TimeLimitExceeded: 'The card reader took too long to answer. Please try again.',
  ServiceTooOld: UPDATE_NEEDED,
  AdapterTooOld: UPDATE_NEEDED,
  AdapterNotLoaded: UPDATE_NEEDED,
  AdapterWithoutEntryPoint: UPDATE_NEEDED,
};
const FALLBACK_TEXT = 'Something went wrong. Please try again, or contact your bank.';

/** Shows a text in an output element; kind is ok, error, busy or idle. */
export function show(element, kind, text) {
  element.dataset.kind = kind;
  element.textContent = text;
}

/** Clears an output element. */
export function clear(element) {
  show(element, 'idle', '');
}

/** Shows an error: a short text for the customer, the detail for developers. */
export function showError(element, error) {
  show(element, 'error', error?.customerText ?? CUSTOMER_TEXTS[error?.name] ?? FALLBACK_TEXT);
  const details = document.createElement('details');
  details.className = 'developer';
  const summary = document.createElement('summary');
  summary.textContent = 'Details for developers';
  const detail = document.createElement('pre');
  if (error instanceof KorvidaneError) detail.textContent = `${error.name}: ${error.message}\n${error.advice}`;
  else if (error?.code) detail.textContent = `${error.name} ${error.code}: ${error.message}`;
  else detail.textContent = `Unexpected problem: ${error?.message ?? error}`;
  details.append(summary, detail);
  element.append(details);
}
