'use strict';
// Joint gain fit: targets, loss, and the fit itself.
const test = require('node:test');
const assert = require('node:assert/strict');
const vm = require('node:vm');
const { engine, loadInto, deepFreeze, rng, hostile } = require('./helpers/engine');
const demo = require('./helpers/demo-measurements');

const { EqFit, Biquad } = engine();
const { responseDb, targetLoss, fitBandGains, targetsFromMeasurements } = EqFit;
const { bell } = demo;

// The fit exactly as written out step by step, recomputing the whole loss with targetLoss for
// every candidate. fitBandGains must give bit-for-bit the same answer.
function referenceFit(bands, targets, opts = {}) {
  const steps = opts.steps || [2, 1, 0.5, 0.25, 0.1];
  const maxCut = opts.maxCutDb ?? 30, maxBoost = opts.maxBoostDb ?? 6, minMove = opts.minMoveDb ?? 0.5;
  const copies = bands.map((b) => ({ freqHz: b.freqHz, gainDb: b.gainDb, q: b.q, type: b.type ?? 'bell', stereo: b.stereo ?? 'stereo' }));
  const bounds = copies.map((b) => (b.gainDb < 0 ? [-maxCut, 0] : b.gainDb > 0 ? [0, maxBoost] : [0, 0]));
  let lossEvaluations = 0;
  const loss = () => { lossEvaluations++; return targetLoss(copies, targets, opts); };
  const passes = [];
  for (const step of steps) {
    let n = 0;
    for (let pass = 0; pass < 12; pass++) {
      n++;
      let changed = false;
      copies.forEach((b, i) => {
        const g = b.gainDb;
        let best = loss(), bestGain = g;
        for (const candidate of [g - step, g + step]) {
          b.gainDb = Math.min(Math.max(candidate, bounds[i][0]), bounds[i][1]);
          const l = loss();
          if (l + 1e-9 < best) { best = l; bestGain = b.gainDb; }
        }
        b.gainDb = bestGain;
        if (Math.abs(bestGain - g) > 1e-9) changed = true;
      });
      if (!changed) break;
    }
    passes.push(n);
  }
  const out = copies.filter((b) => Math.abs(b.gainDb) >= minMove)
    .map((b) => ({ ...b, gainDb: Number(b.gainDb.toFixed(2)), q: Number(b.q.toFixed(2)) }));
  return { out, passes, lossEvaluations };
}

test('responseDb counts the bells that act on the channel', () => {
  const fs = 48000;
  const peak = (f, g, q = 1) => Biquad.magnitudeDb(Biquad.designPeak(f, fs, q, g), 1000, fs);
  const bands = [
    { freqHz: 1000, gainDb: 3, q: 2 },                              // no type or side: a stereo bell
    { freqHz: 800, gainDb: -2, q: 1, type: 'bell', stereo: 'left' },
    { freqHz: 1200, gainDb: 4, q: 1, type: 'bell', stereo: 'right' },
    { freqHz: 1000, gainDb: 6, q: 1, type: 'lowshelf' },            // not a bell: adds nothing here
    { freqHz: 1100 },                                               // no gain: 0 dB
    { freqHz: 900, gainDb: 2, q: 0 },                               // Q 0 is taken as 1
  ];
  const left = peak(1000, 3, 2) + peak(800, -2) + peak(900, 2);
  const right = peak(1000, 3, 2) + peak(1200, 4) + peak(900, 2);
  assert.equal(responseDb(bands, 1000, 'left', fs), left);
  assert.equal(responseDb(bands, 1000, 'right', fs), right);
  assert.equal(responseDb(bands, 1000, 'right', 0), right, 'a sample rate of 0 means 48000');
  assert.equal(responseDb([], 1000, 'left'), 0);
});

test('targetLoss weighs each counted side and adds the gain penalty for every band', () => {
  const b = { freqHz: 1000, gainDb: -4, q: 2 };
  const shelf = { freqHz: 100, gainDb: 3, q: 0.7, type: 'lowshelf' };
  const r = responseDb([b], 1000, 'left');
  const targets = [
    { freqHz: 1000, gainDbL: -5, gainDbR: -3, weight: 0.5 },
    { freqHz: 1000, gainDbL: null, gainDbR: -6 },          // left not counted, weight 1
  ];
  const expected = 0.5 * ((r + 5) ** 2) + 0.5 * ((r + 3) ** 2) + (r + 6) ** 2 + 0.01 * (16 + 9);
  assert.ok(Math.abs(targetLoss([b, shelf], targets, { gainPenalty: 0.01 }) - expected) < 1e-12);
  const withDefault = expected - 0.01 * 25 + 0.002 * 25;
  assert.ok(Math.abs(targetLoss([b, shelf], targets) - withDefault) < 1e-12);
});

test('targets: centres, midpoints between close neighbours, outer edges only', () => {
  const m = (freqHz, boostDb, lowHz, highHz) => ({ freqHz, boostDb, lowHz, highHz });
  const close = targetsFromMeasurements([m(100, 4), m(100 * 2 ** 0.3, 2)]);
  assert.equal(close.length, 3);
  assert.deepEqual(close[1], { freqHz: Math.sqrt(100 * 100 * 2 ** 0.3), gainDbL: -3, gainDbR: -3, weight: 0.8 });
  assert.equal(targetsFromMeasurements([m(100, 4), m(100 * 2 ** 0.6, 2)]).length, 2, 'no midpoint past half an octave');

  const overlapping = targetsFromMeasurements([m(110, 2, 104, 121), m(100, 4, 90, 112)]);
  assert.deepEqual(overlapping.map((t) => [t.freqHz, t.weight]),
    [[90, 0.45], [100, 1], [Math.sqrt(100 * 110), 0.8], [110, 1], [121, 0.45]]);
  assert.deepEqual(overlapping[0], { freqHz: 90, gainDbL: -2, gainDbR: -2, weight: 0.45 });

  const same = targetsFromMeasurements([m(50, 1), m(50, 3)]);
  assert.deepEqual(same.map((t) => [t.gainDbL, t.weight]), [[-1, 1], [-3, 1], [-2, 0.8]], 'equal frequencies keep centres, midpoints, edges');
});

test('targets: desired gains per side, strength and the boost rule', () => {
  const cases = [
    // measurement, options, wanted left, wanted right
    [{ freqHz: 80, boostDbL: 5, boostDb: 2 }, {}, -5, -2],
    [{ freqHz: 80, boostDbL: 5, boostDbR: null, boostDb: 2 }, {}, -5, -2],
    [{ freqHz: 80, boostDb: -3 }, {}, 0, 0],
    [{ freqHz: 80, boostDb: -3 }, { allowBoosts: true }, 3, 3],
    [{ freqHz: 80, boostDb: -9 }, { allowBoosts: true }, 6, 6],
    [{ freqHz: 80, boostDb: -9 }, { allowBoosts: true, maxBoostDb: 4 }, 4, 4],
    [{ freqHz: 80, boostDb: 40 }, {}, -30, -30],
    [{ freqHz: 80, boostDb: 4 }, { strength: 0.5 }, -2, -2],
    [{ freqHz: 80 }, {}, -0, -0],
    [{ freqHz: '80', boostDbL: '4', boostDbR: ' 2 ' }, {}, -4, -2],
    [{ freqHz: 80, boostDbL: hostile(), boostDb: 3 }, {}, -0, -3],
  ];
  for (const [measurement, opts, left, right] of cases) {
    const [t] = targetsFromMeasurements([deepFreeze(measurement)], opts);
    assert.deepEqual([t.freqHz, t.gainDbL, t.gainDbR], [80, left, right], JSON.stringify(measurement));
  }
  const skipped = targetsFromMeasurements([null, 7, { boostDb: 3 }, { freqHz: -5, boostDb: 3 }, { freqHz: hostile() }]);
  assert.deepEqual(skipped, [], 'entries without a usable frequency give no target');
});

test('the demo room gives 20 targets: 9 centres, 3 midpoints, 8 edges', () => {
  const targets = targetsFromMeasurements(deepFreeze(demo.FIT_MEASUREMENTS), { strength: 1, allowBoosts: false, maxBoostDb: 6 });
  assert.equal(targets.length, 20);
  const byWeight = (w) => targets.filter((t) => t.weight === w).map((t) => Math.round(t.freqHz * 10) / 10);
  assert.deepEqual(byWeight(1), [45, 48, 63, 96, 172, 3162, 6325, 8000, 12500]);
  assert.deepEqual(byWeight(0.8), [46.5, 55, 7113.4]);
  assert.deepEqual(byWeight(0.45), [42.4, 50.9, 59.4, 66.8, 90.5, 101.8, 162, 182]);
  assert.deepEqual(targets.map((t) => t.freqHz), targets.map((t) => t.freqHz).sort((a, b) => a - b));
});

test('the demo room fit: gains, the 6325 Hz band dropped, and the pass cap that shapes them', () => {
  const bands = deepFreeze(demo.CANDIDATES.map((b) => ({ ...b })));
  const targets = deepFreeze(targetsFromMeasurements(demo.FIT_MEASUREMENTS, { strength: 1, allowBoosts: false, maxBoostDb: 6 }));
  const fitted = fitBandGains(bands, targets, { maxBoostDb: 0 });
  assert.deepEqual(fitted, demo.FITTED);

  const ref = referenceFit(bands, targets, { maxBoostDb: 0 });
  assert.deepEqual(ref.out, demo.FITTED);
  assert.deepEqual(ref.passes, [3, 3, 3, 2, 12]);
  assert.equal(ref.lossEvaluations, 690);
});

test('fitBandGains gives exactly what the step-by-step fit gives, on random rooms', () => {
  const next = rng(20260618);
  const pick = (xs) => xs[Math.floor(next() * xs.length)];
  for (let round = 0; round < 12; round++) {
    const measurements = Array.from({ length: 2 + Math.floor(next() * 7) }, () => {
      const f = 25 * 2 ** (next() * 9);
      return { freqHz: f, lowHz: f * 0.93, highHz: f * 1.07, boostDbL: next() * 16 - 6, boostDbR: next() * 16 - 6 };
    });
    const bands = measurements.map((m) => ({
      freqHz: m.freqHz, gainDb: Math.round((next() * 20 - 12) * 4) / 4, q: 0.5 + next() * 8,
      type: pick(['bell', 'bell', 'lowshelf', undefined]), stereo: pick(['stereo', 'left', 'right', undefined]),
    }));
    const opts = { maxBoostDb: pick([0, 6]), gainPenalty: pick([undefined, 0.01]) };
    const targets = targetsFromMeasurements(measurements, { allowBoosts: opts.maxBoostDb > 0, strength: 0.5 + next() });
    deepFreeze(bands);
    deepFreeze(targets);
    const fitted = fitBandGains(bands, targets, opts);
    assert.deepEqual(fitted, referenceFit(bands, targets, opts).out, `round ${round}`);
    const kept = referenceFit(bands, targets, { ...opts, minMoveDb: 0 }).out;
    kept.forEach((b, i) => {
      if (bands[i].gainDb < 0) assert.ok(b.gainDb <= 0, 'a cut stays a cut');
      if (bands[i].gainDb > 0) assert.ok(b.gainDb >= 0, 'a boost stays a boost');
      if (bands[i].gainDb === 0) assert.equal(b.gainDb, 0, 'a band at 0 is held at 0');
    });
  }
});

test('the fit reaches the analytic optimum of one band and one target', () => {
  // Response at the centre equals the gain, so loss = sides·(g − d)² + p·g², optimum sides·d / (sides + p).
  const cases = [[-6, 0.5, 1], [-6, 0.25, 2], [-9.3, 0.002, 2], [4, 0.1, 1]];
  for (const [d, p, sides] of cases) {
    const target = { freqHz: 1000, gainDbL: d, gainDbR: sides === 2 ? d : null };
    const start = d < 0 ? -1 : 1;
    const [band] = fitBandGains([{ freqHz: 1000, gainDb: start, q: 2 }], [target], { gainPenalty: p });
    const optimum = sides * d / (sides + p);
    assert.ok(Math.abs(band.gainDb - optimum) <= 0.05 + 1e-6, `${band.gainDb} vs ${optimum}`);
  }
});

test('with nothing to fit the bands come back as copies, unrounded and none dropped', () => {
  const bands = deepFreeze([{ freqHz: 100, gainDb: -0.123, q: 4.567 }, { freqHz: 200, gainDb: 0, q: 1, stereo: 'left' }]);
  const copies = [
    { freqHz: 100, gainDb: -0.123, q: 4.567, type: 'bell', stereo: 'stereo' },
    { freqHz: 200, gainDb: 0, q: 1, type: 'bell', stereo: 'left' },
  ];
  assert.deepEqual(fitBandGains(bands, []), copies);
  assert.deepEqual(fitBandGains(bands, null), copies);
  assert.deepEqual(fitBandGains([], [{ freqHz: 100, gainDbL: -3 }]), []);
  assert.notEqual(fitBandGains(bands, [])[0], bands[0]);
});

test('ties: an equal loss keeps the gain, an equal pair goes down, and 1e-9 is the margin', () => {
  // A stand-in filter whose level is a hump in the gain: from −4 dB, −6 and −2 are equally good.
  const ctx = vm.createContext({
    VelmoraBiquad: { designPeak: (f0, fs, q, g) => ({ g }), magnitudeDb: (c) => 1 - 0.1 * (c.g + 4) ** 2 },
  });
  loadInto(ctx, ['ui/js/eq-fit.js']);
  const [b] = ctx.VelmoraEqFit.fitBandGains([{ freqHz: 100, gainDb: -4, q: 1 }],
    [{ freqHz: 100, gainDbL: 0 }], { gainPenalty: 0, steps: [2], minMoveDb: 0 });
  assert.equal(b.gainDb, -6, 'downward wins the tie, then −8 (as good as −6) is not taken');

  // A band that no target sees: only the penalty moves it, and only by more than 1e-9.
  const band = [{ freqHz: 1000, gainDb: -1, q: 1, stereo: 'left' }];
  const target = [{ freqHz: 1000, gainDbR: -3 }];
  assert.equal(fitBandGains(band, target, { gainPenalty: 1e-12, minMoveDb: 0 })[0].gainDb, -1);
  assert.equal(fitBandGains(band, target, { gainPenalty: 1, minMoveDb: 0 })[0].gainDb, 0);
});

test('a loss that is not a finite number is an error, never a silent non-fit', () => {
  const good = { freqHz: 100, gainDb: -3, q: 2 };
  const target = { freqHz: 100, gainDbL: -3 };
  const cases = [
    [[{ ...good, freqHz: NaN }], [target]],
    [[{ ...good, gainDb: undefined }], [target]],
    [[good], [{ ...target, gainDbL: Infinity }]],
    [[good], [{ ...target, freqHz: undefined }]],
    [[good], [{ ...target, weight: NaN }]],
  ];
  for (const [bands, targets] of cases) {
    assert.throws(() => fitBandGains(bands, targets), RangeError, JSON.stringify([bands, targets]));
  }
});
