// The teller page: reads the note that the card services page left in the
// value store for this page's origin.
import { KorvidaneClient } from '../korvidane-client.js';
import { CARD_READER, show, showError } from './ui.js';

const $ = (id) => document.getElementById(id);
const client = new KorvidaneClient();

$('origin').textContent = location.origin;

$('read-note').addEventListener('click', async () => {
  const button = $('read-note');
  const out = $('teller-note');
  button.disabled = true;
  button.setAttribute('aria-busy', 'true');
  show(out, 'busy', 'Reading…');
  try {
    const session = await client.openSession(CARD_READER);
    try {
      const note = await session.getValue($('teller-channel').value);
      if (note === '') show(out, 'error', 'No note for this page: none was left, it expired, or this address may not read it.');
      else show(out, 'ok', `Note: ${note}`);
    } finally {
      await session.forceRelease();
    }
  } catch (error) {
    showError(out, error);
  } finally {
    button.disabled = false;
    button.removeAttribute('aria-busy');
  }
});
