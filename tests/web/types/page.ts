// A typed page as a site would write it against the installed package: it
// must compile without errors.
import {
  CLIENT_VERSION, ERRORS, KorvidaneClient, KorvidaneError, KorvidaneSession, MIN_SERVICE_VERSION, SERVICE_PORTS,
  type CallOptions, type KorvidaneErrorName, type Reply, type ServiceStatus,
} from 'korvidane-client';

const client = new KorvidaneClient({ host: '127.0.0.1', timeLimitMs: 10000, ports: [...SERVICE_PORTS] });

export async function run(): Promise<string> {
  const status: ServiceStatus = await client.status();
  if (status.state !== 'running') return `${status.state} ${status.trusted}`;
  const session: KorvidaneSession = await client.openSession(
    { pathId: '5C1A0152E47E64CAFC85563013A88D0A' }, { minServerVersion: MIN_SERVICE_VERSION, browserMode: false });
  const options: CallOptions = { mainThread: true, onHeartbeat: (count: number) => console.log(count) };
  const answer: string = await session.call('VerifyPin', { Pin: '1234', Attempt: 1, Quiet: true }, { hide: ['Pin'], ...options });
  await session.setValue('note', answer, { domainList: 'localhost', timeoutMinutes: 5, encrypt: ['value'] });
  const note: string = await session.getValue('note', { signal: AbortSignal.timeout(5000) });
  const versions = await session.echo();
  const reply: Reply = await client.send({ FunctionName: 'KorvidaneEcho', SessionId: session.id ?? '' });
  const closed: boolean = await session.close();
  return `${versions.serverVersion} ${note} ${reply.result} ${closed} ${CLIENT_VERSION} ${status.port}`;
}

export function explain(error: unknown): string {
  if (!(error instanceof KorvidaneError)) return ERRORS.map((entry) => entry.name).join(', ');
  const name: KorvidaneErrorName = error.name;
  if (name === 'ServiceNotRunning' || name === 'CertificateNotTrusted') return error.advice;
  return `${error.code}: ${error.message} ${error.detail ?? ''}`;
}
