'use strict';
// The documents the plug-in serves: the build's table and the page tests' server list the same
// thirteen files, and every byte of them is ASCII (the web view here reads a document without a
// declared character set as Windows-1252, so anything else would show as other characters).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { ROOT, DOCUMENTS } = require('../page/harness');

/** The documents that plugin/CMakeLists.txt compiles into the document table, as tree paths. */
function builtDocuments() {
  const cmake = fs.readFileSync(path.join(ROOT, 'plugin', 'CMakeLists.txt'), 'utf8');
  const block = cmake.match(/set\(quenza_documents\s*([\s\S]*?)\)/);
  assert.ok(block, 'the document list in plugin/CMakeLists.txt');
  return [...block[1].matchAll(/"([^"]+)"/g)].map(([, p]) => p
    .replace('${CMAKE_SOURCE_DIR}/', '')
    .replace('${CMAKE_CURRENT_SOURCE_DIR}/', 'plugin/'));
}

test('the build serves the thirteen documents the page tests serve', () => {
  const built = builtDocuments();
  assert.equal(built.length, 13);
  assert.deepEqual(Object.fromEntries(built.map((p) => [path.basename(p), p])), DOCUMENTS);
});

test('every served document is ASCII', () => {
  const found = [];
  for (const rel of builtDocuments()) {
    const bytes = fs.readFileSync(path.join(ROOT, rel));
    let line = 1;
    for (let i = 0; i < bytes.length; i++) {
      if (bytes[i] === 10) line += 1;
      else if (bytes[i] > 127) {
        found.push(`${rel}:${line}: byte 0x${bytes[i].toString(16)}`);
        while (i + 1 < bytes.length && bytes[i + 1] > 127) i++;
      }
    }
  }
  assert.deepEqual(found, []);
});
