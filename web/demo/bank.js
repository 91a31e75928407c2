// The card services page of the demo bank: drives the card reader adapter
// through the local Korvidane service with the page client.
import { KorvidaneClient } from '../korvidane-client.js';
import { CARD_READER, otherHost, show, withButton } from './ui.js';

const $ = (id) => document.getElementById(id);
const client = new KorvidaneClient();
const sessionButtons = ['list-readers', 'read-card', 'verify-pin', 'slow-check', 'leave-note', 'release'];
let session = null;
let cardLocked = false;

const tellerOrigin = `${location.protocol}//${otherHost()}${location.port ? `:${location.port}` : ''}`;
$('teller-link').href = `${tellerOrigin}/demo/teller.html`;
$('note-readers').value = otherHost();

// Sets every control from the page's state: the session, and whether the
// card reader locked the card.
function render() {
  const connected = session !== null;
  for (const id of sessionButtons) $(id).disabled = !connected;
  $('connect').disabled = connected;
  $('pin').disabled = !connected || cardLocked;
  $('verify-pin').disabled = !connected || cardLocked;
}

// An adapter answer as lines a person can read: a JSON object becomes
// "name: value" lines, anything else is shown as it came.
function readable(answer) {
  try {
    const parsed = JSON.parse(answer);
    if (parsed && typeof parsed === 'object') {
      return Object.entries(parsed).map(([key, value]) => `${key}: ${Array.isArray(value) ? value.join(', ') : value}`).join('\n');
    }
  } catch {
    // Not JSON: the answer is plain text.
  }
  return answer;
}

// Runs one step on the open session when its button is clicked (or its
// form is sent); a session the service has forgotten sends the page back to
// "connect".
function step(buttonId, outputId, action) {
  const run = () => withButton($(buttonId), $(outputId), () => action($(outputId)), () => {
    if (session && session.id === null) session = null;
    render();
  });
  const form = $(buttonId).form;
  if (form) {
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      run();
    });
  } else {
    $(buttonId).addEventListener('click', run);
  }
}

$('connect').addEventListener('click', () => withButton($('connect'), $('connect-state'), async () => {
  show($('service-state'), 'idle', 'Connecting…');
  try {
    session = await client.openSession(CARD_READER);
  } catch (error) {
    show($('service-state'), 'error', 'Not connected');
    throw error;
  }
  // A new session holds a new card reader instance, with its own PIN tries.
  cardLocked = false;
  show($('service-state'), 'ok', `Service ${session.serverVersion} · card reader ${session.libVersion}`);
  show($('connect-state'), 'ok', 'Card reader connected.');
}, render));

step('list-readers', 'readers', async (out) => {
  show(out, 'ok', `Readers:\n${readable(await session.call('ListReaders'))}`);
});

step('read-card', 'card', async (out) => {
  show(out, 'ok', `Card:\n${readable(await session.call('ReadCard'))}`);
});

// The card reader's PIN answers, as a person would want to read them.
function pinOutcome(answer) {
  if (answer === 'PIN verified') return ['ok', 'PIN correct.'];
  if (answer === 'Card locked') return ['error', 'Card locked after three wrong PINs. Please contact your bank.'];
  const wrong = /^PIN wrong, (\d+) (?:tries|try) left$/.exec(answer);
  if (wrong) return ['error', `Wrong PIN. ${wrong[1] === '1' ? '1 try' : `${wrong[1]} tries`} left.`];
  return ['error', answer];
}

step('verify-pin', 'pin-result', async (out) => {
  const answer = await session.call('VerifyPin', { Pin: $('pin').value }, { hide: ['Pin'] });
  $('pin').value = '';
  const [kind, text] = pinOutcome(answer);
  show(out, kind, text);
  cardLocked = answer === 'Card locked';
});

step('slow-check', 'slow-state', async (out) => {
  const started = Date.now();
  show(out, 'busy', 'Still working… the card reader is busy.');
  const answer = await session.call('Wait', { Milliseconds: Number($('slow-ms').value) }, {
    mainThread: true,
    timeLimitMs: 120000,
    onHeartbeat: (count) => show(out, 'busy', `Still working… the service is busy (heartbeat ${count}, ${Math.round((Date.now() - started) / 1000)} s).`),
  });
  show(out, 'ok', `Security check done after ${Math.round((Date.now() - started) / 1000)} s: ${readable(answer)}`);
});

step('leave-note', 'note-result', async (out) => {
  await session.setValue($('channel').value, $('note').value, { domainList: $('note-readers').value, timeoutMinutes: 10 });
  show(out, 'ok', `Note left for ${$('note-readers').value} on channel "${$('channel').value}" for 10 minutes.`);
});

step('release', 'session-state', async (out) => {
  await session.forceRelease();
  session = null;
  show($('service-state'), 'idle', 'Not connected');
  show($('connect-state'), 'idle', '');
  show(out, 'ok', 'Card reader released. You can take your card.');
});


render();
