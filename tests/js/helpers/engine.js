'use strict';
// Loads the correction engine's scripts the way the page does: plain scripts, in page order, into
// one global scope.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const ROOT = path.resolve(__dirname, '..', '..', '..');
const FIXTURES = path.join(ROOT, 'tests', 'fixtures');

const PAGE_ORDER = [
  ['ui/js/biquad.js', 'VelmoraBiquad'],
  ['ui/js/iso226.js', 'VelmoraIso226'],
  ['ui/js/protocol.js', 'VelmoraProtocol'],
  ['ui/js/arrival.js', 'VelmoraArrival'],
  ['ui/js/eq-fit.js', 'VelmoraEqFit'],
  ['ui/js/fabfilter-ffp.js', 'VelmoraFFP'],
  ['ui/js/profile.js', 'VelmoraProfile'],
  ['plugin/ui/demo-profile.js', 'VelmoraDemoProfile'],
];

const source = (rel) => fs.readFileSync(path.join(ROOT, rel), 'utf8');

/** Runs the given scripts in order inside a vm context (a fresh, empty one by default). */
function loadInto(context = vm.createContext({}), files = PAGE_ORDER.map(([f]) => f)) {
  for (const rel of files) vm.runInContext(source(rel), context, { filename: rel });
  return context;
}

let page = null;
/** The engine's globals, loaded once per test file into this realm's global scope. */
function engine() {
  if (!page) {
    for (const [rel] of PAGE_ORDER) vm.runInThisContext(source(rel), { filename: rel });
    page = Object.fromEntries(PAGE_ORDER.map(([, name]) => [name.replace(/^Velmora/, ''), globalThis[name]]));
  }
  return page;
}

const fixturePath = (...parts) => path.join(FIXTURES, ...parts);
const readFixture = (...parts) => fs.readFileSync(fixturePath(...parts), 'utf8');
const readJsonFixture = (...parts) => JSON.parse(readFixture(...parts));

function deepFreeze(v) {
  if (v !== null && typeof v === 'object' && !Object.isFrozen(v)) {
    Object.freeze(v);
    for (const k of Reflect.ownKeys(v)) deepFreeze(v[k]);
  }
  return v;
}

/** Small seeded generator (mulberry32), so random cases are the same on every run. */
function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6D2B79F5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** A value whose conversion to a number or a text throws, as a crafted JSON text can carry. */
const hostile = () => ({ toString: 1, valueOf: 1 });

module.exports = {
  ROOT, PAGE_ORDER, source, loadInto, engine, fixturePath, readFixture, readJsonFixture,
  deepFreeze, rng, hostile,
};
