// The card services page of the demo bank: drives the card reader adapter
// through the local Korvidane service with the page client.
import { KorvidaneClient, SERVICE_PORTS } from '../korvidane-client.js';
import { cardLines, pinOutcome, readerNames } from './card.js';
import { CARD_READER, LOST_SERVICE, LOST_SESSION, clear, otherHost, show, showError } from './ui.js';

const $ = (id) => document.getElementById(id);
const client = new KorvidaneClient();
const sessionButtons = ['list-readers', 'read-card', 'verify-pin', 'leave-note', 'release'];
// What the customer may see of a session; all of it goes with the session.
const sessionOutputs = ['connect-state', 'readers', 'card', 'pin-result', 'note-result'];
let session = null;
let cardLocked = false;
// One step at a time: while one runs, every other control waits.
let working = false;
let trustTab = null;

const tellerOrigin = `${location.protocol}//${otherHost()}${location.port ? `:${location.port}` : ''}`;
$('teller-link').href = `${tellerOrigin}/demo/teller.html`;
$('note-readers').value = otherHost();

// Sets every control from the page's state.
function render() {
  const connected = session !== null;
  for (const id of sessionButtons) $(id).disabled = working || !connected;
  $('connect').disabled = working || connected;
  $('pin').disabled = working || !connected || cardLocked;
  $('verify-pin').disabled = working || !connected || cardLocked;
  if (connected) {
    show($('service-state'), 'ok', 'Connected');
    $('service-state').title = `Service ${session.serverVersion} · card reader ${session.libVersion}`;
  } else if ($('service-state').dataset.kind === 'ok') {
    show($('service-state'), 'idle', 'Not connected');
    $('service-state').title = '';
  }
}

// Forgets the session and everything it showed.
function endSession() {
  session = null;
  cardLocked = false;
  for (const id of sessionOutputs) clear($(id));
  $('pin').value = '';
  if ($('service-state').dataset.kind === 'ok') show($('service-state'), 'idle', 'Not connected');
}

const SETUP_TEXTS = {
  unreachable: 'We cannot reach the card service on this computer. If it is not installed yet, install it from the bank\'s download page. If it is installed, your browser may not trust it yet: trust its certificate below.',
  untrusted: 'The card service runs, but your browser does not trust it yet: trust its certificate below.',
  blocked: 'Your browser blocked this page from reaching the card reader. Allow local network access for this site in the browser\'s site settings, then check again.',
};

// Asks whether the service is there and shows the setup step when not.
async function checkService() {
  const status = await client.status();
  const ready = status.state === 'running';
  $('setup').hidden = ready;
  $('trust').hidden = status.state === 'blocked';
  if (ready) {
    if (trustTab && !trustTab.closed) trustTab.close();
    trustTab = null;
    if (!session) show($('service-state'), 'idle', 'Not connected');
    show($('setup-state'), 'ok', 'The service is ready.');
  } else {
    if (session) endSession();
    show($('service-state'), 'error', status.state === 'blocked' ? 'Blocked' : 'Service not found');
    show($('setup-text'), 'error', SETUP_TEXTS[status.state]);
  }
  render();
}

// Runs one step: the page shows that it works, refuses other clicks until
// the step ends, and after a lost session or service starts over.
async function run(button, output, busyText, action) {
  working = true;
  button.setAttribute('aria-busy', 'true');
  render();
  show(output, 'busy', busyText);
  try {
    await action(output);
  } catch (error) {
    if (LOST_SESSION.has(error.name) || LOST_SERVICE.has(error.name)) endSession();
    showError(output, error);
    if (LOST_SERVICE.has(error.name)) await checkService();
  } finally {
    working = false;
    button.removeAttribute('aria-busy');
    render();
  }
}

function step(buttonId, outputId, busyText, action) {
  const button = $(buttonId);
  const start = () => run(button, $(outputId), busyText, action);
  if (button.form) {
    button.form.addEventListener('submit', (event) => {
      event.preventDefault();
      if (!working) start();
    });
  } else {
    button.addEventListener('click', start);
  }
}

step('connect', 'connect-state', 'Connecting to the card reader…', async (out) => {
  session = await client.openSession(CARD_READER);
  // A new session holds a new card reader instance, with its own PIN tries.
  cardLocked = false;
  show(out, 'ok', 'Card reader connected.');
});

step('list-readers', 'readers', 'Looking for card readers…', async (out) => {
  show(out, 'ok', `Readers:\n${readerNames(await session.call('ListReaders')).join('\n')}`);
});

step('read-card', 'card', 'Reading your card…', async (out) => {
  const lines = cardLines(await session.call('ReadCard'));
  show(out, 'ok', `Card:\n${lines.map(([label, value]) => `${label}: ${value}`).join('\n')}`);
});

step('verify-pin', 'pin-result', 'Checking your PIN…', async (out) => {
  const pin = $('pin').value;
  if (pin === '') {
    show(out, 'error', 'Please enter your PIN.');
    $('pin').focus();
    return;
  }
  $('pin').value = '';
  const outcome = pinOutcome(await session.call('VerifyPin', { Pin: pin }, { hide: ['Pin'] }));
  show(out, outcome.kind, outcome.text);
  cardLocked = outcome.locked;
});

step('leave-note', 'note-result', 'Leaving the note…', async (out) => {
  await session.setValue($('channel').value, $('note').value, { domainList: $('note-readers').value, timeoutMinutes: 10 });
  show(out, 'ok', `Note left for ${$('note-readers').value} on channel "${$('channel').value}" for 10 minutes.`);
});

step('release', 'session-state', 'Releasing the card reader…', async (out) => {
  await session.forceRelease();
  endSession();
  show(out, 'ok', 'Card reader released. You can take your card.');
});

// The trust step opens the service's own address, where the browser asks
// about the certificate; the check runs again when this tab is back.
$('trust').addEventListener('click', () => {
  trustTab = window.open(`https://localhost:${client.port ?? SERVICE_PORTS[0]}/`, '_blank');
});
$('check-again').addEventListener('click', () => checkService());
window.addEventListener('focus', () => {
  if (!working && !session) checkService();
});

// A first request to the loopback interface may make the browser ask for
// Local Network Access; that question belongs to a click, so without the
// permission the check waits for the customer's first step.
async function mayAskWithoutClick() {
  try {
    return (await navigator.permissions.query({ name: 'loopback-network' })).state !== 'prompt';
  } catch {
    return true;
  }
}

render();
if (await mayAskWithoutClick()) await checkService();
else show($('service-state'), 'idle', 'Not connected');
