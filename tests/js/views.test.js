'use strict';
// Derived views: bands in force, responses and curves, headroom, largest move, FIR length,
// latency, narrowest band. Response figures are checked against scipy
// (tests/fixtures/profiles/make_views_reference.py).
const test = require('node:test');
const assert = require('node:assert/strict');
const { engine, readJsonFixture, deepFreeze } = require('./helpers/engine');

const { Profile, EqFit, Biquad, DemoProfile } = engine();
const { activeBands, responseDb, curve, headroomDb, peakMoveDb, firTapsFor, latencySamples, narrowestBandHz, defaultState } = Profile;
const REF = readJsonFixture('profiles', 'views-reference.json');

const near = (a, b, tol, what) => assert.ok(Math.abs(a - b) <= tol, `${what}: ${a} vs ${b}`);
const demoState = (pct) => deepFreeze({ ...Profile.stateForProfile(Profile.readProfile(DemoProfile).profile, null), correctionPct: pct });
const band = (freqHz, gainDb, extra = {}) => ({ freqHz, gainDb, q: 1, ...extra });

test('bands in force: bypass, amount, the 0.05 dB floor, and switched-off bands', () => {
  const state = (bands, extra = {}) => deepFreeze({ correctionPct: 65, bands, ...extra });
  assert.deepEqual(activeBands(state([band(100, -6)], { bypass: true })), []);
  assert.deepEqual(activeBands(state([band(100, -6)], { correctionPct: 0 })), []);
  assert.deepEqual(activeBands(state([band(100, 0.07)])), [{ freqHz: 100, gainDb: 0.05, q: 1, type: 'bell', stereo: 'stereo' }]);
  assert.deepEqual(activeBands(state([band(100, 0.06)])), []);
  assert.deepEqual(activeBands(state([band(100, -6, { on: false })])), []);
  assert.deepEqual(activeBands(state([band(100, 0.06)]), { minMoveDb: 0.01 }).length, 1);
  assert.deepEqual(activeBands(null), []);
  const bands = Array.from({ length: 30 }, (_, i) => band(100 + i, -3));
  assert.equal(activeBands(state(bands)).length, 24);
});

test('the demo room in force at 65 %: gains, headroom and largest move', () => {
  const inForce = activeBands(demoState(65));
  assert.deepEqual(inForce.map((b) => b.gainDb), [-3.31, -2.14, -1.43, -2.76, -1.4, 1.63, -2.05, -1.62, -0.68, -1.37, -0.59]);
  assert.deepEqual(inForce, REF.demo65.bands);
  assert.deepEqual(activeBands(demoState(100)), REF.demo100.bands);
  const cases = [
    ['demo65', -1, -5.14], ['demo100', -1.53, -7.91], ['lowshelf', -3.99, 3.99], ['twoBells', -3.7, 3.7],
  ];
  for (const [name, headroom, move] of cases) {
    const bands = REF[name].bands;
    assert.equal(headroomDb(bands, { sampleRate: 48000 }), headroom, name);
    assert.equal(headroomDb(bands, 48000), headroom, `${name}, rate as a number`);
    assert.equal(headroomDb(bands), headroom, `${name}, default rate`);
    assert.deepEqual([REF[name].headroomDb, REF[name].peakMoveDb], [headroom, move], `${name}: scipy agrees`);
    assert.equal(peakMoveDb(bands, { sampleRate: 48000 }), move, name);
    assert.equal(peakMoveDb(bands, 48000), move, `${name}, rate as a number`);
  }
});

test('the headroom grid matches scipy point by point', () => {
  for (const name of Object.keys(REF)) {
    const points = curve(REF[name].bands, { points: 128, fromHz: 20, toHz: 20000, sampleRate: 48000 });
    assert.equal(points.length, 128);
    points.forEach((p, i) => {
      near(p.left, REF[name].headroomGrid.left[i], 1e-9, `${name} left ${i}`);
      near(p.right, REF[name].headroomGrid.right[i], 1e-9, `${name} right ${i}`);
    });
  }
});

test('headroom counts only a positive peak; the sample rate given is the one used', () => {
  assert.equal(headroomDb([]), 0);
  assert.equal(headroomDb([band(100, -6), band(1000, -3, { type: 'lowshelf', q: 0.5 })]), 0, 'a correction that only cuts');
  const high = [band(15000, 6, { q: 1 })];
  assert.notEqual(headroomDb(high, 32000), headroomDb(high, 48000), 'a bare number is a sample rate, not ignored');
  assert.equal(headroomDb(high, 32000), headroomDb(high, { sampleRate: 32000 }));
  assert.equal(peakMoveDb(high, 32000), peakMoveDb(high, { sampleRate: 32000 }));
  assert.equal(peakMoveDb([]), 0);
  // The larger move wins whatever its sign, on whichever channel it is.
  assert.equal(peakMoveDb([band(1000, -3, { stereo: 'left' }), band(1000, 4, { stereo: 'right' })], { points: 2, fromHz: 1000, toHz: 2000 }), 4);
  assert.equal(peakMoveDb([band(1000, -5, { stereo: 'right' }), band(1000, 4, { stereo: 'left' })], { points: 2, fromHz: 1000, toHz: 2000 }), -5);
});

test('responses: each channel, each type, and the fit\'s response for bells', () => {
  const bands = deepFreeze([
    { freqHz: 45, gainDb: -5, q: 5, stereo: 'left' }, { freqHz: 96, gainDb: -3, q: 4, type: 'bell', stereo: 'right' },
    { freqHz: 130, gainDb: 2.5, q: 3.2, type: 'bell', stereo: 'stereo' },
  ]);
  for (const f of [40, 45, 96, 130, 1000]) {
    for (const ch of ['left', 'right']) assert.equal(responseDb(bands, f, ch), EqFit.responseDb(bands, f, ch), `${f} ${ch}`);
  }
  assert.equal(responseDb(bands, 45), responseDb(bands, 45, 'left'), 'left unless a channel is given');
  const shelf = { freqHz: 100, gainDb: 4, q: 0.707, type: 'lowshelf' };
  const own = Biquad.magnitudeDb(Biquad.designLowShelf(100, 44100, 0.707, 4), 50, 44100);
  assert.equal(responseDb([shelf], 50, 'right', 44100), own);
  assert.equal(responseDb([{ ...shelf, type: 'lowpass' }], 50, 'right'), 0, 'other types add nothing');
  assert.equal(EqFit.responseDb([shelf], 50, 'right'), 0, 'the fit counts bells only');
});

test('the default curve: 160 points from 20 Hz to 20 kHz', () => {
  const points = curve([]);
  assert.equal(points.length, 160);
  assert.equal(points[0].freqHz, 20);
  near(points[159].freqHz, 20000, 1e-9, 'last point');
  assert.deepEqual(Object.keys(points[0]), ['freqHz', 'left', 'right']);
  assert.equal(curve([], { points: 5, fromHz: 100, toHz: 1600 })[2].freqHz, 400);
});

test('FIR length of each tier at the usual sample rates', () => {
  const table = [
    [44100, 4096, 16384, 65536], [48000, 4096, 16384, 65536], [88200, 8192, 30720, 65536],
    [96000, 8192, 32768, 65536], [176400, 15360, 60416, 65536], [192000, 16384, 65536, 65536],
    [22050, 4096, 16384, 65536], [undefined, 4096, 16384, 65536], [0, 4096, 16384, 65536],
  ];
  for (const [rate, low, medium, high] of table) {
    assert.deepEqual(['low', 'medium', 'high'].map((q) => firTapsFor(q, rate)), [low, medium, high], String(rate));
  }
  for (const other of ['ultra', 'Low', undefined, 'toString', { toString: 1 }]) assert.equal(firTapsFor(other, 96000), 32768);
  assert.deepEqual(Profile.FIR_TAPS, { low: 4096, medium: 16384, high: 65536 });
});

test('latency: the larger delay, the delay line, and the FIR in linear phase; bypass changes nothing', () => {
  const s = deepFreeze({ ...defaultState(), delayRightMs: 0.354 });
  const cases = [
    [s, 48000, 31.992], [{ ...s, phaseMode: 'linear' }, 48000, 9247.992], [{ ...s, bypass: true }, 48000, 31.992],
    [{ ...s, phaseMode: 'linear', bypass: true }, undefined, 9247.992], [{ ...s, delayLeftMs: 1 }, 44100, 59.1],
    [{ ...s, phaseMode: 'linear', firQuality: 'high' }, 96000, 15 + 33.984 + 32768 + 1024], [{}, 48000, 15], [null, 0, 15],
  ];
  for (const [state, rate, want] of cases) near(latencySamples(state, rate), want, 1e-9, JSON.stringify([state && state.phaseMode, rate]));
});

test('the narrowest band: smallest frequency over Q among the bands that are on', () => {
  assert.equal(narrowestBandHz([]), 0);
  assert.equal(narrowestBandHz(null), 0);
  near(narrowestBandHz([band(45, -5, { q: 5.2 }), band(1000, -1, { q: 1 })]), 8.654, 1e-3, 'demo pair');
  assert.equal(narrowestBandHz([band(45, -5, { q: 5.2, on: false }), band(1000, -1, { q: 1 })]), 1000);
  assert.equal(narrowestBandHz([null, band(100, -1, { q: 0 }), band(100, -1, { q: 'x' }), band(200, 1, { q: '2' })]), 100);
});
