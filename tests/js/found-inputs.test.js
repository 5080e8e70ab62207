'use strict';
// The page's share of the fuzzers' findings (tests/fixtures/fuzz-found, table.json): each input
// goes through readProfile, fromJson and sanitizeState under the page fuzzer's own rules.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { fixturePath } = require('./helpers/engine');
const { loadPage, rules } = require('../fuzz/page_fuzz');

// Only a hang takes this long, however busy the machine.
const HANG_MS = 60000;

test('found inputs keep the page readers\' rules, and none hangs', () => {
  const dir = fixturePath('fuzz-found');
  const rows = JSON.parse(fs.readFileSync(path.join(dir, 'table.json'), 'utf8')).page;
  const files = fs.readdirSync(path.join(dir, 'page')).sort();
  assert.deepEqual(rows.map((r) => r.file).sort(), files, 'every found page input has a row, and every row a file');

  const runOne = rules(loadPage());
  for (const row of rows) {
    const text = fs.readFileSync(path.join(dir, 'page', row.file), 'utf8');
    const t0 = performance.now();
    assert.doesNotThrow(() => runOne(text), row.file);
    assert.ok(performance.now() - t0 < HANG_MS, `${row.file} hung`);
  }
});
