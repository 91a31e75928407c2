// A small static web server for the demo pages: serves the web/ folder over
// HTTP (and optionally HTTPS) on the loopback interface only.
//
//   node web/serve.mjs [--port 8000] [--https-port 8443 --cert FILE --key FILE] [--public]
//
// --public marks the HTTPS pages as public ones (Content-Security-Policy
// treat-as-public-address), so that a browser treats them as a bank's site
// on the internet would be treated when they call the local service.
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const WEB_ROOT = path.dirname(fileURLToPath(import.meta.url));
const LOOPBACK_HOSTS = ['127.0.0.1', '::1'];
const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
};

// The file under root that a request path names, or null for a path that
// leaves root or names no file.
function fileFor(root, requestPath) {
  let decoded;
  try {
    decoded = decodeURIComponent(requestPath);
  } catch {
    return null;
  }
  if (decoded.includes('\0')) return null;
  let file = path.resolve(root, `.${decoded}`);
  if (file !== root && !file.startsWith(root + path.sep)) return null;
  try {
    if (fs.statSync(file).isDirectory()) file = path.join(file, 'index.html');
    return fs.statSync(file).isFile() ? file : null;
  } catch {
    return null;
  }
}

function handler(root, publicAddress) {
  return (request, response) => {
    const url = new URL(request.url, 'http://localhost');
    if (request.method !== 'GET' && request.method !== 'HEAD') {
      response.writeHead(405, { Allow: 'GET, HEAD' }).end();
      return;
    }
    if (url.pathname === '/') {
      response.writeHead(302, { Location: '/demo/' }).end();
      return;
    }
    const file = fileFor(root, url.pathname);
    if (file === null) {
      response.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' }).end('Not found\n');
      return;
    }
    const headers = {
      'Content-Type': CONTENT_TYPES[path.extname(file)] ?? 'application/octet-stream',
      'Cache-Control': 'no-store',
      'X-Content-Type-Options': 'nosniff',
    };
    if (publicAddress) headers['Content-Security-Policy'] = 'treat-as-public-address';
    response.writeHead(200, headers);
    if (request.method === 'HEAD') response.end();
    else fs.createReadStream(file).pipe(response);
  };
}

function listen(server, port, host) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      server.off('error', reject);
      resolve(server);
    });
  });
}

/**
 * Serves root on http://localhost:<port> and, with tls ({ cert, key } as PEM
 * texts), on https://localhost:<httpsPort>. Resolves to { close() } once
 * every listener is up. A host without IPv6 serves on 127.0.0.1 alone.
 */
export async function startWebServer({ root = WEB_ROOT, port = 8000, httpsPort, tls, publicAddress = false } = {}) {
  const resolvedRoot = path.resolve(root);
  const servers = [];
  const plan = [[() => http.createServer(handler(resolvedRoot, false)), port]];
  if (tls) plan.push([() => https.createServer(tls, handler(resolvedRoot, publicAddress)), httpsPort]);
  try {
    for (const [make, listenPort] of plan) {
      for (const host of LOOPBACK_HOSTS) {
        try {
          servers.push(await listen(make(), listenPort, host));
        } catch (error) {
          if (host !== '::1' || error.code !== 'EADDRNOTAVAIL') throw error;
        }
      }
    }
  } catch (error) {
    servers.forEach((server) => server.close());
    throw error;
  }
  return {
    close() {
      return Promise.all(servers.map((server) => new Promise((resolve) => {
        server.close(resolve);
        server.closeAllConnections?.();
      })));
    },
  };
}

function parseArguments(argv) {
  const options = { port: 8000 };
  for (let i = 0; i < argv.length; i += 1) {
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${argv[i]} needs a value`);
      return argv[++i];
    };
    switch (argv[i]) {
      case '--port': options.port = Number(value()); break;
      case '--https-port': options.httpsPort = Number(value()); break;
      case '--cert': options.cert = value(); break;
      case '--key': options.key = value(); break;
      case '--public': options.publicAddress = true; break;
      default: throw new Error(`unknown argument ${argv[i]}`);
    }
  }
  if (options.httpsPort !== undefined) {
    if (!options.cert || !options.key) throw new Error('--https-port needs --cert and --key');
    options.tls = { cert: fs.readFileSync(options.cert), key: fs.readFileSync(options.key) };
  }
  return options;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  let options;
  try {
    options = parseArguments(process.argv.slice(2));
  } catch (error) {
    console.error(`serve.mjs: ${error.message}`);
    process.exit(2);
  }
  const server = await startWebServer(options);
  console.log(`Demo pages: http://localhost:${options.port}/demo/`);
  if (options.tls) console.log(`Demo pages over HTTPS: https://localhost:${options.httpsPort}/demo/`);
  const stop = () => server.close().then(() => process.exit(0));
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}
