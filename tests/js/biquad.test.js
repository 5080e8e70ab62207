'use strict';
// Filter designs and their analytic response, against an independent reference (numpy
// coefficients, scipy.signal.freqz responses: tests/fixtures/biquad/make_reference.py).
const test = require('node:test');
const assert = require('node:assert/strict');
const { engine, readJsonFixture } = require('./helpers/engine');

const { Biquad } = engine();
const { designPeak, designLowShelf, designHighShelf, magnitudeDb } = Biquad;
const DESIGNS = { peak: designPeak, lowshelf: designLowShelf, highshelf: designHighShelf };

const near = (actual, expected, tol, what) =>
  assert.ok(Math.abs(actual - expected) <= tol, `${what}: ${actual} vs ${expected} (tolerance ${tol})`);

test('designs and responses match the scipy reference', () => {
  const cases = readJsonFixture('biquad', 'reference.json');
  assert.ok(cases.length >= 10);
  for (const c of cases) {
    const label = `${c.kind} ${c.f0} Hz / ${c.fs} Hz, Q ${c.q}, ${c.gainDb} dB`;
    const coef = DESIGNS[c.kind](c.f0, c.fs, c.q, c.gainDb);
    assert.deepEqual(Object.keys(coef), ['b0', 'b1', 'b2', 'a1', 'a2'], label);
    for (const k of Object.keys(c.coef)) near(coef[k], c.coef[k], 1e-12, `${label} ${k}`);
    for (const [f, db] of c.response) near(magnitudeDb(coef, f, c.fs), db, 1e-9, `${label} at ${f} Hz`);
  }
});

test('a 0 dB peak is flat, and a peak measures its gain at its centre', () => {
  const flat = designPeak(1000, 48000, 2, 0);
  for (const f of [20, 100, 1000, 10000, 20000]) near(magnitudeDb(flat, f, 48000), 0, 1e-12, `${f} Hz`);
  near(magnitudeDb(designPeak(1000, 48000, 2, 6), 1000, 48000), 6, 1e-9, 'centre');
});

test('a cut is the exact inverse of the boost of the same size', () => {
  for (const [f0, q, g] of [[45, 5.2, 8.5], [1000, 0.7, 3], [12500, 1, 12]]) {
    const up = designPeak(f0, 48000, q, g);
    const down = designPeak(f0, 48000, q, -g);
    for (let f = 20; f < 20000; f *= 1.37) near(magnitudeDb(up, f, 48000) + magnitudeDb(down, f, 48000), 0, 1e-9, `${f0} at ${f}`);
  }
});

test('shelves reach their gain, half of it at the corner, and 0 dB at the other end', () => {
  const fs = 48000, g = 8;
  const low = designLowShelf(300, fs, 0.707, g);
  const high = designHighShelf(3000, fs, 0.707, g);
  const cases = [
    [low, 0, g], [low, 300, g / 2], [low, fs / 2, 0],
    [high, 0, 0], [high, 3000, g / 2], [high, fs / 2, g],
  ];
  for (const [coef, f, db] of cases) near(magnitudeDb(coef, f, fs), db, 1e-9, `${f} Hz`);
});

test('the sum of section levels is the level of the cascade', () => {
  const fs = 44100;
  const sections = [designPeak(45, fs, 5.2, -8.5), designLowShelf(80, fs, 0.71, 3), designHighShelf(9000, fs, 0.7, -2)];
  // The cascade's transfer function evaluated as one complex product.
  const h = (c, w) => {
    const z1 = [Math.cos(w), -Math.sin(w)], z2 = [Math.cos(2 * w), -Math.sin(2 * w)];
    const num = [c.b0 + c.b1 * z1[0] + c.b2 * z2[0], c.b1 * z1[1] + c.b2 * z2[1]];
    const den = [1 + c.a1 * z1[0] + c.a2 * z2[0], c.a1 * z1[1] + c.a2 * z2[1]];
    return Math.hypot(...num) / Math.hypot(...den);
  };
  for (let f = 20; f < 20000; f *= 1.5) {
    const w = 2 * Math.PI * f / fs;
    const product = sections.reduce((m, c) => m * h(c, w), 1);
    const sum = sections.reduce((s, c) => s + magnitudeDb(c, f, fs), 0);
    near(sum, 20 * Math.log10(product), 1e-9, `${f} Hz`);
  }
});
