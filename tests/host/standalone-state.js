'use strict';
// The state record the standalone program keeps in its settings file, printed as JSON:
//   node tests/host/standalone-state.js <settings file>
// JUCE's standalone holder keeps the plug-in's saved block under "filterState" in MemoryBlock's
// own base-64 form ("<size>." then six bits a character, lowest bit first); the block is JUCE's
// binary XML (a magic number, the text's length, the text) of the plug-in's tree, whose
// "profileJson" attribute holds the record. Prints the record with the tree's parameters beside it.
const fs = require('node:fs');

const TABLE = '.ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+';

function decode(text) {
  const dot = text.indexOf('.');
  const size = Number(text.slice(0, dot));
  const out = Buffer.alloc(size);
  let bit = 0;
  for (const c of text.slice(dot + 1)) {
    const v = TABLE.indexOf(c);
    if (v < 0) throw new Error(`not MemoryBlock base-64: ${c}`);
    for (let k = 0; k < 6; k++, bit++) if ((v >> k) & 1 && bit < size * 8) out[bit >> 3] |= 1 << (bit & 7);
  }
  return out;
}

const unescape = (s) => s.replace(/&quot;/g, '"').replace(/&apos;/g, "'").replace(/&lt;/g, '<').replace(/&gt;/g, '>')
  .replace(/&#(x?)([0-9a-fA-F]+);/g, (_, x, n) => String.fromCodePoint(parseInt(n, x ? 16 : 10))).replace(/&amp;/g, '&');

const settings = fs.readFileSync(process.argv[2], 'utf8');
const value = /<VALUE name="filterState" val="([^"]*)"/.exec(settings);
if (!value) throw new Error('no filterState in the settings file');
const block = decode(unescape(value[1]));
const length = block.readUInt32LE(4);
const xml = block.subarray(8, 8 + length).toString('utf8');
const json = /profileJson="([^"]*)"/.exec(xml);
if (!json) throw new Error('no profileJson in the saved tree');
const parameters = {};
for (const m of xml.matchAll(/<PARAM id="([^"]*)" value="([^"]*)"/g)) parameters[m[1]] = Number(m[2]);
process.stdout.write(JSON.stringify({ state: JSON.parse(unescape(json[1])), parameters }) + '\n');
