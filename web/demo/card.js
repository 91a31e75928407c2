// What the card reader adapter answers, read in one place: the rest of the
// demo sees only the shapes these functions return.

/** The reader names of a ListReaders answer (one per line). */
export function readerNames(answer) {
  return answer.split('\n').filter((name) => name !== '');
}

/** The account data of a ReadCard answer (a JSON text). */
export function cardData(answer) {
  const { Bank, Account, Holder } = JSON.parse(answer);
  return { bank: Bank, account: Account, holder: Holder };
}

/**
 * A VerifyPin answer as the customer reads it: kind (ok or error), text,
 * and whether the card is now locked.
 */
export function pinOutcome(answer) {
  if (answer === 'PIN verified') return { kind: 'ok', text: 'PIN correct.', locked: false };
  if (answer === 'Card locked') {
    return { kind: 'error', text: 'Card locked after three wrong PINs. Please contact your bank.', locked: true };
  }
  const wrong = /^PIN wrong, (\d+) (?:tries|try) left$/.exec(answer);
  if (wrong) return { kind: 'error', text: `Wrong PIN. ${wrong[1] === '1' ? '1 try' : `${wrong[1]} tries`} left.`, locked: false };
  return { kind: 'error', text: 'The card reader gave an answer we did not expect. Please try again.', locked: false };
}
