// What the card reader adapter answers, read in one place: the rest of the
// demo sees only the shapes these functions return. Two adapters answer: the
// bank card reader of a real card stack, and the demo one that simulates it.

// What a customer reads for each failure the bank card reader names.
const CARD_PROBLEMS = {
  NoReader: 'Please connect your card reader.',
  NoCard: 'Please insert your card.',
  CardRemoved: 'Your card was removed. Please insert it again.',
  UnknownReader: 'That card reader is no longer connected.',
  ReaderInUse: 'Another program is using the card reader. Please close it and try again.',
  CardMute: 'Your card cannot be read. Please contact your bank.',
  NoPaymentApplication: 'Your card cannot be read. Please contact your bank.',
  CardError: 'Your card cannot be read. Please contact your bank.',
  BadInput: 'Please enter a PIN of 4 to 12 digits.',
  ServiceNotRunning: 'The smart card service of this computer is not running.',
};

/** A failure the card reader answered: code is its name, message its sentence. */
export class CardProblem extends Error {
  constructor(code, message) {
    super(message);
    this.name = 'CardProblem';
    this.code = code;
    this.customerText = CARD_PROBLEMS[code];
  }
}

// The bank card reader answers a failure as {"Error": name, "Message": text}.
function checked(answer) {
  if (answer.startsWith('{')) {
    let parsed;
    try {
      parsed = JSON.parse(answer);
    } catch {
      return answer;
    }
    if (typeof parsed.Error === 'string') throw new CardProblem(parsed.Error, String(parsed.Message ?? ''));
  }
  return answer;
}

/** The reader names of a ListReaders answer (one per line). */
export function readerNames(answer) {
  return checked(answer).split('\n').filter((name) => name !== '');
}

/** The lines a customer sees of a ReadCard answer, as [label, value] pairs. */
export function cardLines(answer) {
  const card = JSON.parse(checked(answer));
  const lines = card.Application !== undefined
    ? [['Card', card.Label], ['Account', card.Account], ['Expires', card.Expiry], ['Holder', card.Holder]]
    : [['Bank', card.Bank], ['Account', card.Account], ['Holder', card.Holder]];
  return lines.filter(([, value]) => value !== undefined);
}

/**
 * A VerifyPin answer as the customer reads it: kind (ok or error), text,
 * and whether the card is now locked.
 */
export function pinOutcome(answer) {
  const text = checked(answer);
  if (text === 'PIN verified') return { kind: 'ok', text: 'PIN correct.', locked: false };
  if (text === 'Card locked') {
    return { kind: 'error', text: 'Card locked after three wrong PINs. Please contact your bank.', locked: true };
  }
  const wrong = /^PIN wrong, (\d+) (?:tries|try) left$/.exec(text);
  if (wrong) return { kind: 'error', text: `Wrong PIN. ${wrong[1] === '1' ? '1 try' : `${wrong[1]} tries`} left.`, locked: false };
  throw new CardProblem('UnexpectedAnswer', text);
}
