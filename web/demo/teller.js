// The teller page: reads the note that the card services page left in the
// value store for this page's origin.
import { KorvidaneClient } from '../korvidane-client.js';
import { CARD_READER, show, withButton } from './ui.js';

const $ = (id) => document.getElementById(id);
const client = new KorvidaneClient();

$('origin').textContent = location.origin;

$('read-note').addEventListener('click', () => withButton($('read-note'), $('teller-note'), async () => {
  show($('teller-note'), 'busy', 'Reading…');
  const session = await client.openSession(CARD_READER);
  try {
    const note = await session.getValue($('teller-channel').value);
    if (note === '') show($('teller-note'), 'error', 'No note for this page: none was left, it expired, or this address may not read it.');
    else show($('teller-note'), 'ok', `Note: ${note}`);
  } finally {
    await session.forceRelease();
  }
}));
