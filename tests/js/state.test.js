'use strict';
// The page's state record: defaults, sanitising, baseline, JSON text.
const test = require('node:test');
const assert = require('node:assert/strict');
const { engine, deepFreeze, rng, hostile } = require('./helpers/engine');

const { Profile } = engine();
const { defaultState, sanitizeState, stateForProfile, resetToProfile, isEdited, toJson, fromJson, LIMITS } = Profile;

const DEFAULT_JSON = '{"version":1,"profileName":"","profileAt":null,"bypass":false,"correctionPct":65,' +
  '"delayLeftMs":0,"delayRightMs":0,"outputDb":0,"phaseMode":"minimum","firQuality":"medium",' +
  '"safeHeadroom":true,"bands":[],"baseline":{"bands":[],"correctionPct":65,"delayLeftMs":0,"delayRightMs":0}}';
const KEYS = ['version', 'profileName', 'profileAt', 'bypass', 'correctionPct', 'delayLeftMs', 'delayRightMs',
  'outputDb', 'phaseMode', 'firQuality', 'safeHeadroom', 'bands', 'baseline'];
const band = (over = {}) => ({ id: 'b0', freqHz: 1000, gainDb: 0, q: 3.5, type: 'bell', stereo: 'stereo', on: true, ...over });

test('the default record and its exact JSON text', () => {
  assert.equal(toJson(defaultState()), DEFAULT_JSON);
  assert.deepEqual(Object.keys(defaultState()), KEYS);
  assert.notEqual(defaultState().bands, defaultState().bands, 'a new record every time');
  assert.deepEqual(Object.keys(LIMITS), ['correctionPct', 'delayMs', 'outputDb', 'gainDb', 'q', 'freqHz']);
  assert.ok(Object.isFrozen(LIMITS.q));
  assert.deepEqual([Profile.STATE_VERSION, Profile.MAX_BANDS, Profile.DEFAULT_Q], [1, 24, 3.5]);
  assert.deepEqual([...Profile.PHASE_MODES, ...Profile.FIR_QUALITIES], ['minimum', 'linear', 'low', 'medium', 'high']);
});

test('anything that is not a record gives the default record', () => {
  for (const v of [undefined, null, 42, 'text', true, {}, [], [1, 2], () => 1]) {
    assert.deepEqual(sanitizeState(v), defaultState(), String(typeof v));
  }
});

test('each top-level value is read, clamped or defaulted', () => {
  const long = 'x'.repeat(200);
  const cases = [
    // key, given value, value in the record
    ['correctionPct', 150, 100], ['correctionPct', -5, 0], ['correctionPct', '70', 70], ['correctionPct', '  70  ', 70],
    ['correctionPct', '', 65], ['correctionPct', undefined, 65], ['correctionPct', 65.4, 65.4], ['correctionPct', null, 0],
    ['correctionPct', '   ', 0], ['correctionPct', 'abc', 65], ['correctionPct', Infinity, 65], ['correctionPct', true, 1],
    ['correctionPct', [70], 65], ['correctionPct', hostile(), 65],
    ['delayLeftMs', -1, 0], ['delayLeftMs', 25, 20], ['delayLeftMs', 0.0004, 0.0004], ['delayRightMs', '0x10', 16],
    ['delayRightMs', hostile(), 0], ['outputDb', -30, -24], ['outputDb', 13, 12], ['outputDb', 1e999, 0],
    ['profileName', long, long.slice(0, 120)], ['profileName', null, ''], ['profileName', 42, '42'],
    ['profileName', true, 'true'], ['profileName', hostile(), ''], ['profileName', { a: 1 }, ''],
    ['profileAt', 'y'.repeat(50), 'y'.repeat(40)], ['profileAt', 20260618, null], ['profileAt', null, null],
    ['bypass', 'false', true], ['bypass', 0, false], ['bypass', [], true], ['bypass', hostile(), true],
    ['phaseMode', 'Linear', 'minimum'], ['phaseMode', 'linear', 'linear'], ['phaseMode', hostile(), 'minimum'],
    ['firQuality', 'ultra', 'medium'], ['firQuality', 'high', 'high'], ['firQuality', ['low'], 'medium'],
    ['safeHeadroom', undefined, true], ['safeHeadroom', null, true], ['safeHeadroom', false, false],
    ['safeHeadroom', 0, false], ['safeHeadroom', 'false', true],
    ['version', 7, 1],
  ];
  for (const [key, given, want] of cases) {
    const s = sanitizeState(deepFreeze({ [key]: given }));
    assert.equal(s[key], want, `${key} ← ${typeof given === 'object' ? JSON.stringify(given) : String(given)}`);
  }
  // A "__proto__" key in JSON text is an ordinary key: dropped like any other unknown key.
  const s = sanitizeState(JSON.parse('{"extra": 1, "__proto__": {"bypass": true, "bands": [{}]}}'));
  assert.deepEqual(s, defaultState());
});

test('each band is read, rounded, clamped or defaulted', () => {
  const cases = [
    // given band, the fields of the sanitised band that differ from the default band
    [{ gainDb: -35 }, { gainDb: -30 }], [{ gainDb: 20 }, { gainDb: 12 }], [{ gainDb: 3.14159 }, { gainDb: 3.14 }],
    [{ gainDb: 0.025 }, { gainDb: 0.03 }], [{ gainDb: -0.025 }, { gainDb: -0.02 }], [{ gainDb: '-6' }, { gainDb: -6 }],
    [{ q: 0.04 }, { q: 0.1 }], [{ q: 30 }, { q: 24 }], [{ q: 2.345 }, { q: 2.35 }], [{ q: null }, { q: 0.1 }],
    [{ q: '' }, {}], [{ freqHz: 5 }, { freqHz: 10 }], [{ freqHz: 30000 }, { freqHz: 24000 }],
    [{ freqHz: 1234.5678 }, { freqHz: 1234.5678 }], [{ freqHz: -Infinity }, {}], [{ freqHz: hostile() }, {}],
    [{ type: 'lowpass' }, {}], [{ type: 'Bell' }, {}], [{ type: 'lowshelf' }, { type: 'lowshelf' }],
    [{ type: 'highshelf' }, { type: 'highshelf' }], [{ stereo: 'both' }, {}], [{ stereo: 'left' }, { stereo: 'left' }],
    [{ stereo: 'right' }, { stereo: 'right' }], [{ on: null }, { on: false }], [{ on: 0 }, { on: false }],
    [{ on: '' }, { on: false }], [{ on: 'false' }, {}], [{ id: 'b17', extra: 1 }, {}],
  ];
  for (const [given, diff] of cases) {
    const [b] = sanitizeState(deepFreeze({ bands: [given] })).bands;
    assert.deepEqual(b, band(diff), JSON.stringify(given));
  }
  // Entries that are not band objects, null included, read as a band with no keys.
  const odd = sanitizeState({ bands: [42, 'x', [1, 2], null, true, hostile()] }).bands;
  assert.deepEqual(odd, odd.map((_, i) => band({ id: 'b' + i })));
});

test('at most 24 bands, numbered anew from b0', () => {
  const bands = Array.from({ length: 30 }, (_, i) => ({ id: 'b' + (i + 5), freqHz: 100 + i }));
  const s = sanitizeState(deepFreeze({ bands }));
  assert.deepEqual(s.bands.map((b) => b.id), Array.from({ length: 24 }, (_, i) => 'b' + i));
  assert.deepEqual(s.bands.map((b) => b.freqHz), bands.slice(0, 24).map((b) => b.freqHz));
});

test('the baseline: a record, a bare band list (older states), missing, or null', () => {
  const bands = [{ freqHz: 45, gainDb: -8.5, q: 5.2 }];
  const fromList = sanitizeState({ correctionPct: 80, delayRightMs: 0.5, baseline: bands }).baseline;
  assert.deepEqual(fromList, { bands: [band({ freqHz: 45, gainDb: -8.5, q: 5.2 })], correctionPct: 80, delayLeftMs: 0, delayRightMs: 0.5 });
  const fromRecord = sanitizeState({ baseline: { bands, correctionPct: 150, delayLeftMs: 30 } }).baseline;
  assert.deepEqual(fromRecord, { bands: [band({ freqHz: 45, gainDb: -8.5, q: 5.2 })], correctionPct: 100, delayLeftMs: 20, delayRightMs: 0 });
  const zero = { bands: [], correctionPct: 0, delayLeftMs: 0, delayRightMs: 0 };
  const cases = [[undefined, defaultState().baseline], [{}, defaultState().baseline], ['', defaultState().baseline],
    [7, defaultState().baseline], [null, zero], [false, zero], [0, zero]];
  for (const [given, want] of cases) assert.deepEqual(sanitizeState({ baseline: given }).baseline, want, String(given));
  const many = sanitizeState({ baseline: { bands: Array.from({ length: 30 }, () => ({})) } }).baseline.bands;
  assert.equal(many.length, 24);
});

test('fromJson never fails: unreadable texts and null bands give the default record', () => {
  const nulls = (at) => JSON.stringify({ correctionPct: 80, bands: Array.from({ length: 26 }, (_, i) => (i === at ? null : { freqHz: 100 + i })) });
  const defaults = ['{', '', 'null', '42', '"text"', '[]', '[{"bands":[]}]', nulls(0), nulls(23),
    '{"bands":[],"baseline":{"bands":[null]}}', '{"bands":[],"baseline":[{},null]}', undefined, null, hostile()];
  for (const text of defaults) assert.deepEqual(fromJson(text), defaultState(), typeof text === 'object' && text ? 'hostile' : String(text));
  const late = fromJson(nulls(24));
  assert.equal(late.correctionPct, 80);
  assert.equal(late.bands.length, 24, 'a null after the 24th entry is simply dropped');
  assert.deepEqual(fromJson(' {"correctionPct": "70", "baseline": {"bands": [{"q": 2}]}} ').baseline.bands, [band({ q: 2 })]);
});

test('stateForProfile keeps only the trim and the headroom switch of the previous state', () => {
  const prev = deepFreeze({ ...defaultState(), outputDb: -6, safeHeadroom: false, bypass: true, phaseMode: 'linear', firQuality: 'high', correctionPct: 20 });
  assert.deepEqual(stateForProfile(null, prev), { ...defaultState(), outputDb: -6, safeHeadroom: false });
  assert.deepEqual(stateForProfile(null, { outputDb: 99, safeHeadroom: 0 }), { ...defaultState(), outputDb: 12, safeHeadroom: false });
  assert.deepEqual(stateForProfile(null, null), defaultState());

  const name = 'N'.repeat(200);
  const profile = deepFreeze({
    name, measuredAt: '2026-06-18T19:40:00.000Z', createdAt: 'ignored', suggestedPct: 150,
    delay: { leftMs: 0, rightMs: 0.354 },
    bands: Array.from({ length: 26 }, (_, i) => ({ freqHz: 40 + i, gainDb: -3, q: 4, type: 'bell', stereo: 'stereo' })),
  });
  const s = stateForProfile(profile, prev);
  assert.equal(s.profileName, name, 'not cut until the record is sanitised');
  assert.equal(sanitizeState(s).profileName.length, 120);
  assert.deepEqual([s.profileAt, s.correctionPct, s.delayLeftMs, s.delayRightMs], ['2026-06-18T19:40:00.000Z', 100, 0, 0.354]);
  assert.deepEqual([s.bypass, s.phaseMode, s.firQuality, s.outputDb, s.safeHeadroom], [false, 'minimum', 'medium', -6, false]);
  assert.equal(s.bands.length, 24);
  assert.deepEqual(s.baseline.bands, s.bands);
  assert.notEqual(s.baseline.bands[0], s.bands[0], 'the baseline holds its own copies');
  assert.deepEqual([s.baseline.correctionPct, s.baseline.delayRightMs], [100, 0.354]);

  assert.equal(stateForProfile({ createdAt: 'c', measuredAt: '' }).profileAt, 'c');
  assert.equal(stateForProfile({}).profileAt, null);
  assert.equal(stateForProfile({ name: hostile(), suggestedPct: hostile() }).profileName, '');
});

test('isEdited follows what the baseline records; resetToProfile puts it back', () => {
  const profile = { name: 'Room', suggestedPct: 65, delay: { leftMs: 0, rightMs: 0.354 },
    bands: [{ freqHz: 45, gainDb: -5.1, q: 5.2 }, { freqHz: 96, gainDb: -4.25, q: 4.2, stereo: 'left' }] };
  const loaded = deepFreeze(stateForProfile(profile, { outputDb: -2 }));
  assert.equal(isEdited(loaded), false);
  const edit = (change) => { const s = structuredClone(loaded); change(s); return deepFreeze(s); };
  const untracked = [(s) => { s.outputDb = -6; }, (s) => { s.bypass = true; }, (s) => { s.phaseMode = 'linear'; },
    (s) => { s.firQuality = 'high'; }, (s) => { s.safeHeadroom = false; }, (s) => { s.bands[0].id = 'x'; },
    (s) => { s.bands[1].type = 'lowshelf'; }];
  for (const change of untracked) assert.equal(isEdited(edit(change)), false, change.toString());
  const tracked = [(s) => { s.bands[0].on = false; }, (s) => { s.correctionPct = 66; }, (s) => { s.delayLeftMs = 0.001; },
    (s) => { s.bands[1].stereo = 'right'; }, (s) => { s.bands[0].q = 5.21; }, (s) => { s.bands[0].freqHz = 45.1; },
    (s) => { s.bands[0].gainDb = -5; }, (s) => { s.bands.pop(); }];
  for (const change of tracked) assert.equal(isEdited(edit(change)), true, change.toString());

  const edited = edit((s) => { s.bands[0].on = false; s.correctionPct = 40; s.outputDb = -9; s.delayRightMs = 3; });
  const reset = resetToProfile(edited);
  assert.equal(isEdited(reset), false);
  assert.deepEqual([reset.correctionPct, reset.delayRightMs, reset.outputDb, reset.bands[0].on], [65, 0.354, -9, true]);
  assert.notEqual(reset.bands[0], reset.baseline.bands[0]);
  reset.bands[0].gainDb = 0;
  assert.equal(reset.baseline.bands[0].gainDb, -5.1, 'editing a reset band leaves the baseline alone');
});

test('sanitising is idempotent and the JSON text round-trips, over random and hostile records', () => {
  const next = rng(7);
  const pick = (xs) => xs[Math.floor(next() * xs.length)];
  const values = () => pick([
    () => next() * 400 - 200, () => Math.round(next() * 1e6) / 1e3, () => pick([NaN, Infinity, -Infinity, -0, 0, 1e308, -1e-9]),
    () => pick(['', ' ', '12', ' -3.5 ', '0x1f', '1e3', 'abc', 'Infinity', 'linear', 'low', 'lowshelf', 'left', 'x'.repeat(300), '\ud800'.repeat(130)]),
    () => next() < 0.5, () => null, () => undefined, () => hostile(), () => [next()], () => ({ valueOf: () => 5 }),
  ])();
  const randomBand = () => (next() < 0.15 ? values() : Object.fromEntries(
    ['id', 'freqHz', 'gainDb', 'q', 'type', 'stereo', 'on', 'junk'].filter(() => next() < 0.8).map((k) => [k, values()])));
  const randomRecord = () => {
    const r = Object.fromEntries(KEYS.filter(() => next() < 0.8).map((k) => [k, values()]));
    if (next() < 0.8) r.bands = Array.from({ length: Math.floor(next() * 30) }, randomBand);
    r.baseline = pick([() => values(), () => r.bands, () => ({ bands: r.bands, correctionPct: values() })])();
    return deepFreeze(r);
  };
  for (let i = 0; i < 300; i++) {
    const record = randomRecord();
    const once = sanitizeState(record);
    assert.deepEqual(sanitizeState(once), once);
    const text = toJson(record);
    assert.equal(toJson(fromJson(text)), text);
    assert.equal(toJson(JSON.parse(text)), text);
  }
});
