// The Node.js versions that package.json admits must be ones that every
// locked package accepts too: a package that raises its minimum otherwise
// fails only on a machine with an older Node.js, such as Debian 12's own,
// which scripts/bootstrap installs where no Node.js is present.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, it } from 'node:test';

const DEBIAN_12_NODE_MAJOR = 18;

const readJson = (name) => JSON.parse(readFileSync(new URL(`../../${name}`, import.meta.url), 'utf8'));

// The lowest major version a range of the form ">=N[.N.N]" admits; other
// forms are refused so that this check never passes by misreading one.
function minimumMajor(range, owner) {
  const match = /^>=\s*(\d+)(\.\d+){0,2}$/.exec(range.trim());
  assert.ok(match, `${owner}: engines.node "${range}" is not of the form >=N`);
  return Number(match[1]);
}

const ours = minimumMajor(readJson('package.json').engines.node, 'package.json');

describe('the Node.js versions package.json admits', () => {
  it("admit Debian 12's Node.js", () => {
    assert.ok(ours <= DEBIAN_12_NODE_MAJOR, `package.json asks for Node.js ${ours} or newer`);
  });

  it('admit the Node.js that runs the tests', () => {
    const running = Number(process.versions.node.split('.')[0]);
    assert.ok(running >= ours, `Node.js ${process.versions.node} runs the tests; package.json asks for ${ours}`);
  });

  it('are accepted by every locked package', () => {
    const locked = Object.entries(readJson('package-lock.json').packages).filter(([name, entry]) => name && entry.engines?.node);
    assert.ok(locked.length > 0, 'no locked package names its Node.js versions');
    for (const [name, entry] of locked) {
      const theirs = minimumMajor(entry.engines.node, name);
      assert.ok(theirs <= ours, `${name} ${entry.version} needs Node.js ${theirs}; package.json admits ${ours}`);
    }
  });
});
