// Starts the real service for a test and stops it again: the executable
// named by KORVIDANE_SERVICE, run from its own folder (data.dat and the demo
// adapters beside it) on the service's fixed ports.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const READY_WITHIN_MS = 20000;
const STOP_WITHIN_MS = 30000;
// The start-up's last line (the value comes after a colour escape).
const READY_LINE = /OSKENAKorvidane initialization: (\x1b\[[0-9;]*m)*Success/;

/** The executable under test; the tests cannot run without it. */
export function serviceExecutable() {
  const executable = process.env.KORVIDANE_SERVICE;
  if (!executable) throw new Error('set KORVIDANE_SERVICE to the OSKENAKorvidane executable of a build');
  return executable;
}

/**
 * The adapter the tests make slow calls with: the demo card reader under
 * its second row, whose "Wait" answers after the time it is given.
 */
export const SLOW_ADAPTER = Object.freeze({ pathId: '84F238A42514FD10EAD22916E79378D9' });

/** The certificate the service presents (PEM), beside the executable. */
export function serviceCertificatePath() {
  return path.join(path.dirname(serviceExecutable()), 'data.dat');
}

/** A fetch that sends the given Origin header, as a page of that origin would. */
export function fetchFrom(origin) {
  if (!process.env.NODE_EXTRA_CA_CERTS) {
    throw new Error(`set NODE_EXTRA_CA_CERTS to ${serviceCertificatePath()} so that node trusts the service`);
  }
  return (url, init = {}) => fetch(url, { ...init, headers: { ...init.headers, Origin: origin } });
}

/**
 * Starts the service and resolves, once it serves, to { output(), stop() }.
 * output() is its console text so far; stop() sends SIGTERM and resolves to
 * the exit code (SIGKILL after 30 s).
 */
export async function startService() {
  const executable = serviceExecutable();
  const child = spawn(executable, [], { cwd: path.dirname(executable), stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (chunk) => { output += chunk; });
  child.stderr.on('data', (chunk) => { output += chunk; });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve(code ?? signal)));
  const killOnExit = () => child.kill('SIGKILL');
  process.once('exit', killOnExit);

  const service = {
    output: () => output,
    async stop() {
      process.off('exit', killOnExit);
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), STOP_WITHIN_MS);
      const code = await exited;
      clearTimeout(timer);
      return code;
    },
  };
  // Ready once the service says so on its console; waiting by sending
  // requests would leave connections on whichever port answered first.
  const deadline = Date.now() + READY_WITHIN_MS;
  while (Date.now() < deadline && child.exitCode === null && child.signalCode === null) {
    if (READY_LINE.test(output)) return service;
    await sleep(100);
  }
  await service.stop();
  throw new Error(`the service did not start:\n${output}`);
}
