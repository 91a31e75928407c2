// The client as a site installs it: the module type-checks and its
// declarations are the ones tsc makes from it, the packed package holds the
// client alone, it installs offline from the packed file into a new page
// project, a typed page compiles against it and a page with misspelt
// options does not.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { CLIENT_VERSION } from '../../web/korvidane-client.js';

const root = fileURLToPath(new URL('../..', import.meta.url));
const web = path.join(root, 'web');
const types = path.join(root, 'tests', 'web', 'types');
const tsc = path.join(root, 'node_modules', 'typescript', 'bin', 'tsc');
const DECLARATIONS = 'korvidane-client.d.ts';

// Runs a program to its end; returns its exit status, standard output and
// all its output.
function run(command, args, options = {}) {
  const done = spawnSync(command, args, { encoding: 'utf8', ...options });
  if (done.error) throw done.error;
  return { status: done.status, stdout: done.stdout, output: `${done.stdout}${done.stderr}` };
}

// npm run offline with a cache of its own. A registry certificate given to
// this process (npm_config_cafile) is left out: nothing here talks to a
// registry, and a descriptor path (/proc/self/fd/N) would not reach npm.
function offlineNpmEnv(cache) {
  const env = { ...process.env, npm_config_cache: cache };
  for (const name of Object.keys(env)) if (name.toLowerCase() === 'npm_config_cafile') delete env[name];
  return env;
}

function runTsc(args, cwd) {
  return run(process.execPath, [tsc, ...args], { cwd });
}

describe('the client package', () => {
  let scratch;
  let tarball;
  before(() => {
    scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'korvidane-package-'));
  });
  after(() => fs.rmSync(scratch, { recursive: true, force: true }));

  it('type-checks the module and ships the declarations tsc makes from it', () => {
    const out = path.join(scratch, 'declarations');
    const checked = runTsc(['-p', path.join(web, 'tsconfig.json'), '--outDir', out], root);
    assert.equal(checked.status, 0, checked.output);
    assert.equal(fs.readFileSync(path.join(web, DECLARATIONS), 'utf8'), fs.readFileSync(path.join(out, DECLARATIONS), 'utf8'),
      'web/korvidane-client.d.ts is out of date: npm run types writes it again');
  });

  it('packs the client alone, under its own name and version', () => {
    const env = offlineNpmEnv(path.join(scratch, 'npm-cache'));
    const packed = run('npm', ['pack', '--json', '--pack-destination', scratch], { cwd: web, env });
    assert.equal(packed.status, 0, packed.output);
    const [entry] = JSON.parse(packed.stdout);
    assert.equal(entry.name, 'korvidane-client');
    assert.equal(entry.version, CLIENT_VERSION);
    assert.deepEqual(entry.files.map((file) => file.path).sort(),
      ['CHANGELOG.md', 'LICENSE', 'README.md', DECLARATIONS, 'korvidane-client.js', 'package.json']);
    const manifest = JSON.parse(fs.readFileSync(path.join(web, 'package.json'), 'utf8'));
    assert.equal(manifest.license, 'Apache-2.0');
    assert.match(fs.readFileSync(path.join(web, 'CHANGELOG.md'), 'utf8'), new RegExp(`^## ${CLIENT_VERSION.replace(/\./g, '\\.')}$`, 'm'));
    tarball = path.join(scratch, entry.filename);
  });

  it('installs offline from the packed file into a page project that imports it', () => {
    assert.ok(tarball, 'the package was packed');
    const project = path.join(scratch, 'page');
    fs.mkdirSync(project);
    fs.writeFileSync(path.join(project, 'package.json'), JSON.stringify({ name: 'bank-page', private: true, type: 'module' }));
    const env = offlineNpmEnv(path.join(scratch, 'empty-cache'));
    const installed = run('npm', ['install', '--offline', '--no-audit', '--no-fund', tarball], { cwd: project, env });
    assert.equal(installed.status, 0, installed.output);
    const imported = run(process.execPath, ['--input-type=module', '-e',
      "const m = await import('korvidane-client'); console.log(m.CLIENT_VERSION, typeof m.KorvidaneClient);"], { cwd: project });
    assert.equal(imported.stdout, `${CLIENT_VERSION} function\n`, imported.output);
  });

  // How sites resolve modules: a bundler, and node's own rules.
  const resolutions = [['bundler', 'es2022'], ['nodenext', 'nodenext']];
  function compile(file, [moduleResolution, module]) {
    const project = path.join(scratch, 'page');
    fs.writeFileSync(path.join(project, 'tsconfig.json'), JSON.stringify({
      compilerOptions: { strict: true, noEmit: true, target: 'es2022', lib: ['es2022', 'dom'], types: [], module, moduleResolution },
      files: [file],
    }));
    return runTsc(['-p', 'tsconfig.json'], project);
  }

  for (const mode of resolutions) {
    it(`compiles a typed page against the installed package (${mode[0]})`, () => {
      fs.copyFileSync(path.join(types, 'page.ts'), path.join(scratch, 'page', 'page.ts'));
      const compiled = compile('page.ts', mode);
      assert.equal(compiled.status, 0, compiled.output);
    });

    it(`refuses every misspelt option and name of a page, and nothing else (${mode[0]})`, () => {
      fs.copyFileSync(path.join(types, 'misspelt.ts'), path.join(scratch, 'page', 'misspelt.ts'));
      const source = fs.readFileSync(path.join(types, 'misspelt.ts'), 'utf8').split('\n');
      const marked = source.flatMap((line, i) => (line.endsWith('// error') ? [i + 1] : []));
      const compiled = compile('misspelt.ts', mode);
      const refused = [...new Set([...compiled.output.matchAll(/misspelt\.ts\((\d+),\d+\): error TS\d+/g)].map((m) => Number(m[1])))];
      assert.notEqual(compiled.status, 0);
      assert.deepEqual(refused, marked, compiled.output);
    });
  }
});
