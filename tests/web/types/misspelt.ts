// The same calls with misspelt options and names: each line marked
// "error" must be refused by the compiler, and no other line.
import { KorvidaneClient, KorvidaneError } from 'korvidane-client';

const client = new KorvidaneClient({ timelimitMs: 1000 }); // error
const local = new KorvidaneClient({ host: 'localhost:54417' }); // error

export async function run(): Promise<void> {
  const session = await client.openSession({ pathID: '5C1A0152E47E64CAFC85563013A88D0A' }); // error
  await local.openSession({ libDir: 'WEBATM' }); // error
  await client.openSession({ pathId: 'x' }, { minServerVerson: '1.3.23.1214' }); // error
  await session.call('ReadCard', {}, { mainthread: true }); // error
  await session.call('VerifyPin', { Pin: '1234' }, { hide: 'Pin' }); // error
  await session.call('VerifyPin', { Pin: ['1', '2'] }); // error
  await session.setValue('note', 'text', { domainlist: 'localhost' }); // error
  await session.setValue('note', 'text', { domainList: 'localhost', encrypt: ['note'] }); // error
  const port: string = (await client.status()).port; // error
}

export function isGone(error: KorvidaneError): boolean {
  return error.name === 'SessionNotFund'; // error
}
