'use strict';
// Candidate correction bands from booms, balance fixes and tonal ranges.
const test = require('node:test');
const assert = require('node:assert/strict');
const { engine, deepFreeze, hostile } = require('./helpers/engine');
const demo = require('./helpers/demo-measurements');

const { FFP } = engine();
const { correctionBands, tonalBands, capBands, NBANDS } = FFP;
const { bell } = demo;

test('narrow bands: one stereo band within the split tolerance, else one per side', () => {
  const cases = [
    // measurement, options, bands
    [{ freqHz: 96, boostDbL: 5.5, boostDbR: 3 }, {}, [bell(96, -5.5, 4, 'left'), bell(96, -3, 4, 'right')]],
    [{ freqHz: 96, boostDbL: 4, boostDbR: 3.6 }, {}, [bell(96, -3.8, 4)]],
    [{ freqHz: 96, boostDb: 0.3 }, {}, []],
    [{ freqHz: 96, boostDb: 40 }, {}, [bell(96, -30, 4)]],
    [{ freqHz: 96, boostDb: -4 }, { maxBoostDb: 0 }, []],
    [{ freqHz: 96, boostDb: -4 }, { maxBoostDb: 6 }, [bell(96, 4, 4)]],
    [{ freqHz: 210, boostDbL: 2.5, boostDbR: 0 }, { maxBoostDb: 0, splitTolDb: 0.25 }, [bell(210, -2.5, 4, 'left')]],
    // Fixed rounding works on the double's exact value: 5.555 is 5.55499999..., so 5.55.
    [{ freqHz: 96, boostDb: 3, q: 5.555 }, { qFn: (m) => m.q }, [bell(96, -3, 5.55)]],
    [{ freqHz: 96, boostDb: 3.333 }, { q: 2 }, [bell(96, -3.33, 2)]],
  ];
  for (const [m, opts, bands] of cases) {
    assert.deepEqual(correctionBands(deepFreeze([m]), opts), bands, JSON.stringify([m, opts]));
  }
});

test('narrow bands from file values: texts convert, unusable entries and Qs are skipped or defaulted', () => {
  const cases = [
    [{ freqHz: '96', boostDbL: '4', boostDbR: '4' }, [bell(96, -4, 4)]],
    [{ freqHz: 96, boostDb: hostile() }, []],
    [{ freqHz: 96, boostDbL: hostile(), boostDbR: 5, boostDb: 5 }, [bell(96, -5, 4, 'right')]],
    [{ boostDb: 5 }, []],
    [{ freqHz: 0, boostDb: 5 }, []],
    [{ freqHz: -20, boostDb: 5 }, []],
    [{ freqHz: hostile(), boostDb: 5 }, []],
    [null, []],
    ['96', []],
  ];
  for (const [m, bands] of cases) assert.deepEqual(correctionBands([m]), bands, JSON.stringify(m));
  [-2, 0, NaN, Infinity, 'x', hostile()].forEach((q, i) => {
    assert.deepEqual(correctionBands([{ freqHz: 96, boostDb: 3, q }], { qFn: (m) => m.q }), [bell(96, -3, 4)], `Q case ${i}`);
  });
});

test('tonal bands: at or above the smallest frequency, broad and not rounded in Q', () => {
  const cases = [
    [{ freqHz: 400, offsetDb: 3 }, { minFreqHz: 500 }, []],
    [{ freqHz: 500, offsetDb: 3 }, { minFreqHz: 500 }, [bell(500, -3, 1)]],
    [{ freqHz: 1000, offsetDb: 0.8 }, {}, []],
    [{ freqHz: 1000, offsetDb: 15 }, {}, [bell(1000, -12, 1)]],
    [{ freqHz: 1000, offsetDb: -9 }, {}, [bell(1000, 6, 1)]],
    [{ freqHz: 1000, offsetDb: -9 }, { maxBoostDb: 0 }, []],
    [{ freqHz: 1000, offsetDb: 2 }, { q: 0.707 }, [bell(1000, -2, 0.707)]],
    [{ freqHz: 1000, offsetDb: 2.345 }, {}, [bell(1000, -2.35, 1)]],
    [{ freqHz: 320 }, {}, []],
    [{ freqHz: '1000', offsetDb: '2' }, {}, [bell(1000, -2, 1)]],
    [{ freqHz: 1000, offsetDb: hostile() }, {}, []],
    [{ offsetDb: 5 }, {}, []],
  ];
  for (const [t, opts, bands] of cases) assert.deepEqual(tonalBands(deepFreeze([t]), opts), bands, JSON.stringify([t, opts]));
  const ranges = [{ freqHz: 8000, offsetDb: 2 }, { freqHz: 1000, offsetDb: 3 }];
  assert.deepEqual(tonalBands(ranges).map((b) => b.freqHz), [8000, 1000], 'neither sorted nor capped');
});

test('capBands keeps the 24 strongest in frequency order; ties go to the earlier band', () => {
  assert.equal(NBANDS, 24);
  // 30 bands of sizes 1 to 30, three of them re-made with size 7: 22 are larger, so two of the
  // three sevens make the cut, the two that come first.
  const bands = Array.from({ length: 30 }, (_, i) => bell(3000 - i * 100, (i % 2 ? -1 : 1) * (i + 1), 1));
  bands[5] = bell(2500, -7, 1);
  bands[6] = bell(950, 7, 1);
  bands[21] = bell(850, 7, 1);
  const kept = capBands(deepFreeze(bands));
  assert.equal(kept.length, 24);
  const sizes = kept.map((b) => Math.abs(b.gainDb)).sort((a, b) => a - b);
  assert.deepEqual(sizes.slice(0, 3), [7, 7, 8]);
  assert.ok(kept.some((b) => b.freqHz === 950) && !kept.some((b) => b.freqHz === 850));
  assert.deepEqual(kept.map((b) => b.freqHz), kept.map((b) => b.freqHz).sort((a, b) => a - b));
  // Equal frequencies keep their order from the ranking: the stronger side first.
  assert.deepEqual(capBands([bell(96, -3, 4, 'right'), bell(96, -5.5, 4, 'left')]).map((b) => b.stereo), ['left', 'right']);
  assert.deepEqual(capBands([null, bell(50, -3, 1), 'x']).length, 3, 'odd entries neither throw nor vanish');
});

test('the demo room booms give six bands, the 96 Hz boom split', () => {
  const qFn = (m) => (typeof m.q === 'number' && m.q !== 0 ? m.q : 3.5);
  assert.deepEqual(correctionBands(deepFreeze(demo.BOOMS), { qFn, maxBoostDb: 0 }), [
    bell(45, -8.5, 5.2), bell(48, -7, 5), bell(63, -3.5, 4.6),
    bell(96, -5.5, 4.2, 'left'), bell(96, -3, 4.2, 'right'), bell(172, -4, 3.8),
  ]);
});
