'use strict';
// How the scripts load: page order, one frozen global each, nothing else touched.
const test = require('node:test');
const assert = require('node:assert/strict');
const vm = require('node:vm');
const { PAGE_ORDER, source, loadInto, engine } = require('./helpers/engine');

const files = PAGE_ORDER.map(([f]) => f);
const globals = PAGE_ORDER.map(([, g]) => g);

test('loaded into an empty context, the scripts add exactly their globals, each frozen', () => {
  const ctx = loadInto();
  assert.deepEqual(Object.getOwnPropertyNames(ctx).sort(), [...globals].sort());
  for (const name of globals) {
    assert.ok(Object.isFrozen(ctx[name]), `${name} is frozen`);
    for (const v of Object.values(ctx[name])) {
      if (v !== null && typeof v === 'object') assert.ok(Object.isFrozen(v), `${name} member is frozen`);
    }
  }
});

test('each script is one function scope, so no top-level name can clash with another script', () => {
  for (const rel of files) {
    const body = source(rel).replace(/^\s*\/\*[\s\S]*?\*\/\s*/, '');
    assert.match(body, /^\(function \(root\) \{\n  'use strict';\n[\s\S]*\n\}\)\(globalThis\);\n$/, rel);
  }
});

test('a script whose dependency is missing fails loudly at load', () => {
  const cases = [
    ['ui/js/protocol.js', /VelmoraBiquad/],
    ['ui/js/eq-fit.js', /VelmoraBiquad/],
    ['ui/js/profile.js', /VelmoraBiquad/],
  ];
  for (const [rel, message] of cases) {
    assert.throws(() => loadInto(vm.createContext({}), [rel]), message, rel);
  }
});

test('profile.js names each missing dependency', () => {
  const before = ['ui/js/biquad.js', 'ui/js/iso226.js', 'ui/js/protocol.js', 'ui/js/eq-fit.js', 'ui/js/fabfilter-ffp.js'];
  const missing = [['ui/js/eq-fit.js', 'VelmoraEqFit'], ['ui/js/fabfilter-ffp.js', 'VelmoraFFP'], ['ui/js/protocol.js', 'VelmoraProtocol']];
  for (const [skip, name] of missing) {
    const ctx = loadInto(vm.createContext({}), before.filter((f) => f !== skip));
    assert.throws(() => loadInto(ctx, ['ui/js/profile.js']), new RegExp('needs ' + name), skip);
  }
});

test('in a context with nothing but the language, the engine reads the demo room', () => {
  const ctx = loadInto();
  const answer = ctx.VelmoraProfile.readProfile(ctx.VelmoraDemoProfile);
  assert.equal(answer.ok, true);
  assert.equal(answer.profile.bands.length, 11);
});

test('the page needs only TONAL.minCorrectionHz and usToMm of the listening-test modules', () => {
  const { Protocol, Arrival } = engine();
  assert.equal(Protocol.TONAL.minCorrectionHz, 500);
  assert.equal(Arrival.usToMm(1000), 343);
  assert.equal(Arrival.usToMm(1000, null), 343);
  assert.equal(Arrival.usToMm(1000, 340), 340);
  assert.equal(Math.round(Arrival.usToMm(354) * 10) / 10, 121.4);
});
