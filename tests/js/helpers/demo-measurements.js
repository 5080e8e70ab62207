'use strict';
// The demo room's booms and its merged tonal measurements at or above 500 Hz, as the fit sees
// them (offsets 1.5, 2.5, 2.8 and 1.8 dB after averaging the sweep points in).
const BOOMS = [
  { freqHz: 45, lowHz: 42.4, highHz: 47.7, q: 5.2, boostDbL: 8.5, boostDbR: 8.5 },
  { freqHz: 48, lowHz: 45.3, highHz: 50.9, q: 5.0, boostDbL: 7.0, boostDbR: 7.0 },
  { freqHz: 63, lowHz: 59.4, highHz: 66.8, q: 4.6, boostDbL: 3.5, boostDbR: 3.5 },
  { freqHz: 96, lowHz: 90.5, highHz: 101.8, q: 4.2, boostDbL: 5.5, boostDbR: 3.0 },
  { freqHz: 172, lowHz: 162, highHz: 182, q: 3.8, boostDbL: 4.0, boostDbR: 4.0 },
];
const TONAL = [[3162, 1.5], [6325, 2.5], [8000, 2.8], [12500, 1.8]]
  .map(([freqHz, offsetDb]) => ({ freqHz, offsetDb }));
const FIT_MEASUREMENTS = BOOMS.concat(TONAL.map((t) => ({ freqHz: t.freqHz, boostDbL: t.offsetDb, boostDbR: t.offsetDb })));

const bell = (freqHz, gainDb, q, stereo = 'stereo') => ({ freqHz, gainDb, q, type: 'bell', stereo });
// The ten candidates, in frequency order, at full strength.
const CANDIDATES = [
  bell(45, -8.5, 5.2), bell(48, -7, 5), bell(63, -3.5, 4.6), bell(96, -5.5, 4.2, 'left'),
  bell(96, -3, 4.2, 'right'), bell(172, -4, 3.8), bell(3162, -1.5, 1), bell(6325, -2.5, 1),
  bell(8000, -2.8, 1), bell(12500, -1.8, 1),
];
// What the joint fit makes of them.
const FITTED = [
  bell(45, -5.1, 5.2), bell(48, -3.3, 5), bell(63, -2.2, 4.6), bell(96, -4.25, 4.2, 'left'),
  bell(96, -2.15, 4.2, 'right'), bell(172, -3.15, 3.8), bell(3162, -1.05, 1), bell(8000, -2.1, 1),
  bell(12500, -0.9, 1),
];

module.exports = { BOOMS, TONAL, FIT_MEASUREMENTS, CANDIDATES, FITTED, bell };
