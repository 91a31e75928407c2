// docs/protocol.md and the page client describe the same errors: the guide's
// table of results must be the client's table, row for row.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { it } from 'node:test';
import { ERRORS } from '../../web/korvidane-client.js';

const guide = fs.readFileSync(new URL('../../docs/protocol.md', import.meta.url), 'utf8');

// The body rows of the first table in a section, as lists of cell texts.
function firstTableOf(heading) {
  const start = guide.indexOf(`\n${heading}\n`);
  assert.notEqual(start, -1, heading);
  const lines = guide.slice(start).split('\n');
  const first = lines.findIndex((line) => line.startsWith('| '));
  const end = lines.findIndex((line, i) => i > first + 1 && !line.startsWith('| '));
  return lines.slice(first + 2, end).map((line) => line.slice(2, -2).split(' | '));
}

it('lists every error of the client with its meaning and advice, in order', () => {
  assert.deepEqual(firstTableOf('## Results and errors'), ERRORS.map(({ code, name, message, advice }) => [code, name, message, advice]));
});

it('names every built-in function', () => {
  for (const name of ['KorvidaneEcho', 'Echo', 'KorvidaneClose', 'KorvidaneRelease', 'KorvidaneForceRelease',
    'setKorvidaneValue', 'getKorvidaneValue', 'ListReaders', 'ReadCard', 'VerifyPin', 'Wait']) {
    assert.ok(guide.includes(`\`${name}\``), name);
  }
});
