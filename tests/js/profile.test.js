'use strict';
// The profile reader and the correction pipeline, with the demo room and a folder of room
// profiles (tests/fixtures/profiles), accepted and malformed.
const test = require('node:test');
const assert = require('node:assert/strict');
const { engine, readFixture, deepFreeze, rng, hostile } = require('./helpers/engine');
const { bell } = require('./helpers/demo-measurements');

const { Profile, DemoProfile } = engine();
const { readProfile, buildCorrection, delayOf, stateForProfile, isEdited, sanitizeState } = Profile;

const ERR_JSON = 'That file is not valid JSON.';
const ERR_NOT_PROFILE = 'That file does not contain a room profile.';
const ERR_EMPTY = 'No measurements in this profile — nothing was measured, or it is not a Halvane export.';
const WARN_FLAT = 'This room measured flat enough that the fit produced no filters.';
const WARN_NOT_APPLIED = 'The stereo-focus test ran but was not applied, so both delays start at zero.';
const NO_DELAY = { leftMs: 0, rightMs: 0, channel: null, ms: 0, applied: false, source: 'none' };

const read = (name, opts) => readProfile(readFixture('profiles', name), opts);
const counts = (booms, tonal, tonalSweep, balance, dips, bands) => ({ booms, tonal, tonalSweep, balance, dips, bands });

const DEMO_LOADED = {
  name: 'Demo room — small rectangular, suspended floor',
  createdAt: '2026-06-18T19:40:00.000Z',
  measuredAt: '2026-06-18T19:40:00.000Z',
  monitoring: 'speakers',
  allowBoosts: false,
  suggestedPct: 65,
  bands: [
    bell(45, -5.1, 5.2), bell(48, -3.3, 5), bell(63, -2.2, 4.6), bell(96, -4.25, 4.2, 'left'),
    bell(96, -2.15, 4.2, 'right'), bell(130, 2.5, 3.2), bell(172, -3.15, 3.8), bell(210, -2.5, 3.4, 'left'),
    bell(3162, -1.05, 1), bell(8000, -2.1, 1), bell(12500, -0.9, 1),
  ],
  delay: { leftMs: 0, rightMs: 0.354, channel: 'right', ms: 0.354, applied: true, source: 'measured' },
  counts: counts(5, 12, 4, 1, 1, 11),
  nulls: [{ freqHz: 78 }],
};

test('the demo room reads to its LoadedProfile, as an object and as JSON text', () => {
  assert.ok(Object.isFrozen(DemoProfile.match[0]), 'the demo room is frozen throughout');
  const want = { ok: true, warnings: [], profile: DEMO_LOADED };
  assert.deepEqual(readProfile(DemoProfile), want);
  assert.deepEqual(readProfile(JSON.stringify(DemoProfile)), want);
  assert.deepEqual(readProfile(DemoProfile), want, 'read afresh, the same again');
  assert.deepEqual(Object.keys(readProfile(DemoProfile).profile), Object.keys(DEMO_LOADED));
});

test('the demo room becomes a state at 65 % with the right channel delayed', () => {
  const s = stateForProfile(readProfile(DemoProfile).profile, null);
  assert.deepEqual([s.correctionPct, s.delayLeftMs, s.delayRightMs], [65, 0, 0.354]);
  assert.deepEqual(s.bands.map((b) => b.id), Array.from({ length: 11 }, (_, i) => 'b' + i));
  assert.ok(s.bands.every((b) => b.on));
  assert.equal(s.profileName, DEMO_LOADED.name);
  assert.equal(isEdited(s), false);
});

test('every failure answers with its text, never by an exception', () => {
  const cases = [
    ['truncated.json', ERR_JSON], ['bom.json', ERR_JSON], ['bare-number.json', ERR_NOT_PROFILE],
    ['list.json', ERR_NOT_PROFILE], ['empty-object.json', ERR_EMPTY], ['map-null.json', ERR_EMPTY],
    ['arrival-not-record.json', ERR_EMPTY],
  ];
  for (const [name, error] of cases) assert.deepEqual(read(name), { ok: false, error }, name);
  const inline = [
    ['', ERR_JSON], ['nul', ERR_JSON], ['null', ERR_NOT_PROFILE], ['"text"', ERR_NOT_PROFILE], ['true', ERR_NOT_PROFILE],
    [null, ERR_NOT_PROFILE], [undefined, ERR_NOT_PROFILE], [42, ERR_NOT_PROFILE], [[], ERR_NOT_PROFILE],
    [{}, ERR_EMPTY], [{ map: 'x', match: 'x', arrival: 'applied' }, ERR_EMPTY], [{ arrival: 7 }, ERR_EMPTY],
    [{ tonalSweep: [{ freqHz: 1000, offsetDb: 3 }], nulls: { flagged: [{ freqHz: 78 }] } }, ERR_EMPTY],
    [{ match: [{ q: 4, boostDb: 9 }] }, ERR_EMPTY],
  ];
  for (const [input, error] of inline) assert.deepEqual(readProfile(input), { ok: false, error }, JSON.stringify(input));
});

test('accepted shapes: live keys, the map, and the two warnings in their order', () => {
  const cases = [
    // fixture, warnings, counts, bands (freqHz/gainDb/stereo), delay, [createdAt, measuredAt], nulls
    ['full-export.json', [], counts(2, 1, 1, 1, 0, 4), ['52/-5.25/stereo', '110/-3.4/stereo', '300/-2/left', '3162/-2.5/stereo'],
      { ...DEMO_LOADED.delay }, ['2026-05-02T10:00:00.000Z', '2026-05-01T09:00:00.000Z'], [88]],
    ['live-only.json', [], counts(2, 0, 0, 0, 1, 3), ['41/-6.75/stereo', '87/-2.9/stereo', '150/3/stereo'],
      NO_DELAY, ['2026-04-11T18:00:00.000Z', '2026-04-11T18:00:00.000Z'], []],
    ['map-only.json', [], counts(1, 0, 0, 1, 0, 2), ['60/-5/stereo', '240/-2/right'],
      { leftMs: 0.5, rightMs: 0, channel: 'left', ms: 0.5, applied: true, source: 'measured' },
      ['2025-12-24T08:00:00.000Z', '2025-12-24T08:00:00.000Z'], [95, 190]],
    ['mixed.json', [], counts(1, 1, 1, 0, 0, 2), ['55/-6/stereo', '6325/-2.5/stereo'], NO_DELAY,
      ['2026-03-03T12:00:00.000Z', '2026-03-03T12:00:00.000Z'], []],
    ['arrival-applied.json', [WARN_FLAT], counts(0, 0, 0, 0, 0, 0), [], DEMO_LOADED.delay, [null, null], []],
    ['arrival-not-applied.json', [WARN_FLAT, WARN_NOT_APPLIED], counts(0, 0, 0, 0, 0, 0), [], NO_DELAY, [null, null], []],
    ['arrival-left.json', [WARN_FLAT], counts(0, 0, 0, 0, 0, 0), [],
      { leftMs: 0.5, rightMs: 0, channel: 'left', ms: 0.5, applied: true, source: 'measured' }, [null, null], []],
    ['headphones-boosts.json', [], counts(2, 2, 0, 0, 0, 4), ['90/4.15/stereo', '200/-3.4/stereo', '1000/3.1/stereo', '9000/-4/stereo'],
      NO_DELAY, [null, null], []],
    ['minimal.json', [], counts(1, 0, 0, 0, 0, 1), ['50/-6/stereo'], NO_DELAY, [null, null], []],
    ['flat.json', [WARN_FLAT], counts(1, 1, 0, 0, 0, 0), [], NO_DELAY, [null, null], []],
  ];
  for (const [name, warnings, c, bands, delay, [createdAt, measuredAt], nulls] of cases) {
    const answer = read(name);
    assert.equal(answer.ok, true, name);
    assert.deepEqual(answer.warnings, warnings, name);
    const p = answer.profile;
    assert.deepEqual(p.counts, c, name);
    assert.deepEqual(p.bands.map((b) => `${b.freqHz}/${b.gainDb}/${b.stereo}`), bands, name);
    assert.deepEqual(p.delay, delay, name);
    assert.deepEqual([p.createdAt, p.measuredAt], [createdAt, measuredAt], name);
    assert.deepEqual(p.nulls.map((n) => n.freqHz), nulls, name);
  }
  const headphones = read('headphones-boosts.json').profile;
  assert.deepEqual([headphones.monitoring, headphones.allowBoosts, headphones.suggestedPct], ['headphones', true, 80]);
  assert.equal(read('minimal.json').profile.name, 'Untitled room');
  assert.equal(read('minimal.json', { name: 'Living room' }).profile.name, 'Living room');
  assert.equal(read('live-only.json', { name: 'From the file name' }).profile.name, 'Living room');
});

test('thirty booms give at most 24 bands, in frequency order', () => {
  const p = read('thirty-booms.json').profile;
  assert.equal(p.counts.booms, 30);
  assert.ok(p.bands.length <= 24 && p.bands.length === p.counts.bands && p.bands.length > 0);
  assert.deepEqual(p.bands.map((b) => b.freqHz), p.bands.map((b) => b.freqHz).sort((a, b) => a - b));
});

test('malformed values read as their defaults; nothing becomes a band it was not', () => {
  const cases = [
    // fixture, warnings, counts, bands (freqHz/gainDb/q/stereo), delay
    ['null-entries.json', [], counts(1, 0, 0, 0, 1, 2), ['50/-6/4/stereo', '130/2/3.5/stereo'], NO_DELAY],
    ['no-frequency.json', [], counts(1, 0, 0, 0, 0, 1), ['70/-5/4/stereo'], NO_DELAY],
    ['infinities.json', [WARN_NOT_APPLIED], counts(1, 1, 1, 0, 0, 1), ['80/-6/3.5/right'], NO_DELAY],
    ['negative-q.json', [], counts(1, 0, 0, 1, 1, 3), ['60/-6/3.5/stereo', '130/2/3.5/stereo', '200/-3/3.5/left'], NO_DELAY],
    ['sample-rate-zero.json', [WARN_FLAT], counts(0, 0, 0, 0, 0, 0), [], DEMO_LOADED.delay],
    ['hostile-tostring.json', [WARN_NOT_APPLIED], counts(1, 1, 1, 0, 0, 1), ['60/-5/3.5/right'], NO_DELAY],
    ['proto-keys.json', [], counts(1, 0, 0, 0, 0, 1), ['60/-5/3.5/stereo'], NO_DELAY],
    ['numbers-as-text.json', [], counts(1, 0, 0, 0, 1, 2), ['45/-3.65/5/stereo', '130/2/3/stereo'], DEMO_LOADED.delay],
  ];
  for (const [name, warnings, c, bands, delay] of cases) {
    const answer = read(name);
    assert.equal(answer.ok, true, name);
    assert.deepEqual(answer.warnings, warnings, name);
    assert.deepEqual(answer.profile.counts, c, name);
    assert.deepEqual(answer.profile.bands.map((b) => `${b.freqHz}/${b.gainDb}/${b.q}/${b.stereo}`), bands, name);
    assert.deepEqual(answer.profile.delay, delay, name);
  }
  const hostileAnswer = read('hostile-tostring.json').profile;
  assert.deepEqual([hostileAnswer.name, hostileAnswer.monitoring, hostileAnswer.suggestedPct, hostileAnswer.createdAt],
    ['Untitled room', 'speakers', 65, null]);
  const text = read('numbers-as-text.json').profile;
  assert.deepEqual([text.name, text.suggestedPct, text.allowBoosts], ['42', 50, false]);
  // A delay too large for the record is clamped by the state, not lost.
  const huge = read('huge-delay.json').profile;
  assert.deepEqual([huge.delay.leftMs, stateForProfile(huge).delayLeftMs], [5000, 20]);
});

test('suggested strength, boosts and Q of the pipeline', () => {
  const withStrength = (strength) => readProfile({ match: [{ freqHz: 50, boostDb: 6 }], strength }).profile.suggestedPct;
  const cases = [[2, 150], [0.333, 33], [undefined, 65], [null, 65], ['0.5', 50], [-1, 0], [0.005, 1], [hostile(), 65], ['', 65]];
  for (const [strength, pct] of cases) assert.equal(withStrength(strength), pct, String(typeof strength === 'object' ? 'hostile' : strength));
  assert.equal(stateForProfile(readProfile({ match: [{ freqHz: 50, boostDb: 6 }], strength: 2 }).profile).correctionPct, 100);

  const quiet = { tonal: [{ freqHz: 1000, offsetDb: -3 }] };
  assert.deepEqual(readProfile({ ...quiet, allowBoosts: 'true' }).profile.bands, []);
  assert.deepEqual(readProfile({ ...quiet, allowBoosts: true }).profile.bands.map((b) => b.gainDb > 0), [true]);

  const q = (boom) => readProfile({ match: [{ freqHz: 50, boostDb: 6, ...boom }] }).profile.bands[0].q;
  assert.deepEqual([q({ q: 0 }), q({}), q({ q: null }), q({ q: '4.5' }), q({ q: 50 })], [3.5, 3.5, 3.5, 4.5, 24]);
  const dip = readProfile({ dips: [{ freqHz: 130, kind: 'dip', boostDb: 5 }] }).profile.bands;
  assert.deepEqual(dip, [bell(130, 3, 3.5)]);
  // Bands are placed within the record's limits before they are fitted: a 5 Hz boom is cut at
  // 10 Hz, and a 30 kHz one, placed at 24 kHz (the fit's Nyquist frequency), does nothing there.
  assert.deepEqual(readProfile({ match: [{ freqHz: 5, boostDb: 6 }, { freqHz: 30000, boostDb: 6 }] }).profile.bands.map((b) => b.freqHz),
    [10]);
  // A boom at the fit's Nyquist frequency: band and target there would meet in a 0/0.
  assert.deepEqual(readProfile({ match: [{ freqHz: 24000, boostDb: 6 }, { freqHz: 1e300, boostDb: 6 }, { freqHz: 2e300, boostDb: 6 }] }).ok, true);
});

test('tonal ranges: only at or above 500 Hz, merged with the sweep points inside them', () => {
  const sweep = [{ freqHz: 300, offsetDb: 6 }, { freqHz: 2000, offsetDb: 1 }, { freqHz: 4000, offsetDb: 2 }];
  const tonal = [
    { freqHz: 316, lowHz: 200, highHz: 500, offsetDb: 4 },     // below 500: no band, no merge
    { freqHz: 3162, lowHz: 2000, highHz: 5000, offsetDb: 1.5 }, // (1.5 + 1.5) / 2
    { freqHz: 8000, lowHz: 7000, highHz: 9000, offsetDb: 2.25 },// no sweep point inside: kept
  ];
  const { bands, counts: c } = buildCorrection(deepFreeze({ tonal, tonalSweep: sweep }));
  assert.deepEqual(c, counts(0, 3, 3, 0, 0, 2));
  assert.deepEqual(bands.map((b) => [b.freqHz, b.q]), [[3162, 1], [8000, 1]]);
  assert.deepEqual(Object.keys(buildCorrection({})), ['bands', 'counts', 'strength', 'allowBoosts']);
  assert.deepEqual([buildCorrection({}, { strength: 5 }).strength, buildCorrection({}, { strength: null }).strength,
    buildCorrection({}, { strength: 'x' }).strength, buildCorrection({}, { allowBoosts: 1 }).allowBoosts], [2, 1, 1, true]);
});

test('the channel delay of an arrival result', () => {
  const base = { applied: true, delayChannel: 'left', delayUs: 500, delaySamples: 24 };
  const left = (ms) => ({ leftMs: ms, rightMs: 0, channel: 'left', ms, applied: true, source: 'measured' });
  const right = (ms, channel = 'right') => ({ leftMs: 0, rightMs: ms, channel, ms, applied: true, source: 'measured' });
  const cases = [
    [base, left(0.5)],
    [{ ...base, delaySamples: 0 }, NO_DELAY],
    [{ ...base, delaySamples: null }, NO_DELAY],
    [{ applied: true, delayChannel: 'right', delaySamples: 17 }, right(0.354)],
    [{ applied: true, delayChannel: 'right', delaySamples: 17, sampleRate: 96000 }, right(0.177)],
    [{ applied: true, delayChannel: 'right', delaySamples: 17, sampleRate: 0 }, right(0.354)],
    [{ applied: true, delayChannel: 'right', delaySamples: 17, sampleRate: -44100 }, right(0.354)],
    [{ applied: true, delayChannel: 'right', delaySamples: 17, sampleRate: 'fast' }, right(0.354)],
    [{ ...base, verified: false }, left(0.5)],
    [{ ...base, delayChannel: 'centre' }, right(0.5, 'centre')],
    [{ ...base, delayChannel: '' }, NO_DELAY],
    [{ ...base, delayChannel: hostile() }, NO_DELAY],
    [{ ...base, applied: false }, NO_DELAY],
    [{ ...base, applied: 'yes' }, left(0.5)],
    [{ ...base, delayUs: 0.4 }, NO_DELAY],
    [{ ...base, delayUs: 0.5 }, left(0.001)],
    [{ ...base, delayUs: -300 }, NO_DELAY],
    [{ ...base, delayUs: 5e6 }, left(5000)],
    [{ applied: true, delayChannel: 'right', delaySamples: 1e308 }, NO_DELAY],
    [null, NO_DELAY], ['right', NO_DELAY], [[base], NO_DELAY],
  ];
  for (const [arrival, want] of cases) {
    assert.deepEqual(delayOf(arrival === null || typeof arrival !== 'object' ? arrival : deepFreeze(arrival)), want,
      JSON.stringify(arrival));
  }
});

test('a profile from outside cannot make the reader throw, hang or swell', () => {
  const base = JSON.parse(readFixture('profiles', 'base-for-generated.json'));
  // Deep nesting under a key nobody reads, a 1 MB name, lists of 5,000 entries.
  const deep = JSON.stringify(base).replace(/}$/, `,"notes":${'['.repeat(100000)}${']'.repeat(100000)}}`);
  assert.equal(readProfile(deep).ok, true);
  const named = readProfile({ ...base, name: 'n'.repeat(1 << 20) });
  assert.equal(sanitizeState(stateForProfile(named.profile)).profileName.length, 120);

  const many = (n, make) => Array.from({ length: n }, (_, i) => make(20 * 1000 ** (i / n)));
  const big = {
    match: many(5000, (f) => ({ freqHz: f, lowHz: f * 0.95, highHz: f * 1.05, boostDbL: 6, boostDbR: 2 })),
    tonal: many(5000, (f) => ({ freqHz: f, lowHz: f * 0.9, highHz: f * 1.1, offsetDb: 3 })),
    tonalSweep: many(5000, (f) => ({ freqHz: f, offsetDb: 1 })),
    balanceFix: many(5000, (f) => ({ freqHz: f, boostDbL: 2, boostDbR: 0 })),
    dips: many(5000, (f) => ({ freqHz: f, kind: 'dip', boostDb: 2 })),
    nulls: { flagged: many(5000, (f) => ({ freqHz: f })) },
  };
  const answer = readProfile(JSON.stringify(big));
  assert.deepEqual(answer.profile.counts, counts(256, 256, 256, 256, 256, 24), 'each list is read up to 256 entries');
  assert.equal(answer.profile.nulls.length, 256);
});

test('random damage to the demo room always gives an answer the window can use', () => {
  const next = rng(4242);
  const pick = (xs) => xs[Math.floor(next() * xs.length)];
  const junk = () => pick([null, 0, -1, 1e308, -1e308, '', 'x', '12', true, [], {}, hostile(), [1, 2], { freqHz: 'x' }, NaN]);
  const damage = (v, depth) => {
    if (next() < 0.08) return junk();
    if (Array.isArray(v)) return v.filter(() => next() < 0.9).map((x) => damage(x, depth + 1));
    if (v !== null && typeof v === 'object') {
      const out = {};
      for (const [k, x] of Object.entries(v)) if (next() < 0.92) out[k] = damage(x, depth + 1);
      if (next() < 0.05) out[pick(['q', 'freqHz', 'boostDb', 'lowHz', 'kind', 'applied', 'map'])] = junk();
      return out;
    }
    return v;
  };
  for (let i = 0; i < 300; i++) {
    const input = deepFreeze(damage(DemoProfile, 0));
    const answer = readProfile(input);
    assert.equal(typeof answer.ok, 'boolean');
    if (!answer.ok) { assert.ok([ERR_JSON, ERR_NOT_PROFILE, ERR_EMPTY].includes(answer.error)); continue; }
    const p = answer.profile;
    assert.ok(p.bands.length <= 24 && p.bands.length === p.counts.bands);
    for (const b of p.bands) {
      assert.ok([b.freqHz, b.gainDb, b.q].every(Number.isFinite), JSON.stringify(b));
      assert.ok(b.freqHz >= 10 && b.freqHz <= 24000 && b.q >= 0.1 && b.q <= 24);
    }
    assert.ok([p.delay.leftMs, p.delay.rightMs].every(Number.isFinite));
    assert.equal(typeof p.name, 'string');
    const s = stateForProfile(p, null);
    assert.equal(Profile.toJson(Profile.fromJson(Profile.toJson(s))), Profile.toJson(s));
  }
});
