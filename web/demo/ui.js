// Shared pieces of the demo pages: the card reader's adapter, the address of
// the other demo page, and how a result or an error is shown to a person.
import { KorvidaneError } from '../korvidane-client.js';

/** The card reader of the web ATM, by its row in the service's adapter table. */
export const CARD_READER = Object.freeze({ pathId: '5C1A0152E47E64CAFC85563013A88D0A' });

/** The other loopback name of this page's address: localhost and 127.0.0.1 swap. */
export function otherHost(hostname = location.hostname) {
  return hostname === '127.0.0.1' ? 'localhost' : '127.0.0.1';
}

/** Shows a text in an output element; kind is ok, error, busy or idle. */
export function show(element, kind, text, advice) {
  element.dataset.kind = kind;
  element.textContent = text;
  if (advice) {
    const hint = document.createElement('span');
    hint.className = 'advice';
    hint.textContent = advice;
    element.append(hint);
  }
}

/** Shows an error: the client's message and what to do about it. */
export function showError(element, error) {
  if (error instanceof KorvidaneError) show(element, 'error', `${error.name}: ${error.message}`, error.advice);
  else show(element, 'error', `Unexpected problem: ${error.message}`);
}

/**
 * Runs an async action with its button disabled, showing any error; then
 * settle() sets the page's controls again (by default it enables the button).
 */
export async function withButton(button, output, action, settle = () => { button.disabled = false; }) {
  button.disabled = true;
  try {
    await action();
  } catch (error) {
    showError(output, error);
  } finally {
    settle();
  }
}
