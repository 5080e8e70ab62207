/*
 * demo-profile.js: the built-in demo room, a whole room profile in the measuring app's export
 * shape, so that the window has something honest to draw before anything has been measured. It
 * goes through readProfile like any file; there is no special path and no made-up band.
 *
 * A small rectangular room on a suspended floor: a stacked 45/48 Hz mode pair, a 96 Hz harmonic
 * that leans left, a dip at 130 Hz where the floor bounce lands and a slightly bright top end.
 *
 * Publishes VelmoraDemoProfile (frozen throughout: every load reads it afresh).
 */
(function (root) {
  'use strict';

  function deepFreeze(o) {
    for (const v of Object.values(o)) if (v !== null && typeof v === 'object') deepFreeze(v);
    return Object.freeze(o);
  }

  const tonal = (key, label, freqHz, lowHz, highHz, offsetDb) => ({ key, label, freqHz, lowHz, highHz, offsetDb });

  root.VelmoraDemoProfile = deepFreeze({
    name: 'Demo room \u2014 small rectangular, suspended floor',
    createdAt: '2026-06-18T19:40:00.000Z',
    monitoring: 'speakers',
    strength: 0.65,
    allowBoosts: false,
    match: [
      { freqHz: 45, lowHz: 42.4, highHz: 47.7, q: 5.2, boostDbL: 8.5, boostDbR: 8.5 },
      { freqHz: 48, lowHz: 45.3, highHz: 50.9, q: 5.0, boostDbL: 7.0, boostDbR: 7.0 },
      { freqHz: 63, lowHz: 59.4, highHz: 66.8, q: 4.6, boostDbL: 3.5, boostDbR: 3.5 },
      { freqHz: 96, lowHz: 90.5, highHz: 101.8, q: 4.2, boostDbL: 5.5, boostDbR: 3.0 },
      { freqHz: 172, lowHz: 162, highHz: 182, q: 3.8, boostDbL: 4.0, boostDbR: 4.0 },
    ],
    tonal: [
      tonal('b20', '20\u201340 Hz', 28.3, 20, 40, -1.5),
      tonal('b40', '40\u201360 Hz', 49, 40, 60, 4.5),
      tonal('b60', '60\u201380 Hz', 69.3, 60, 80, 2.0),
      tonal('b80', '80\u2013100 Hz', 89.4, 80, 100, 2.5),
      tonal('b100', '100\u2013120 Hz', 109.5, 100, 120, 0.5),
      tonal('b120', '120\u2013160 Hz', 138.6, 120, 160, -2.0),
      tonal('b160', '160\u2013200 Hz', 178.9, 160, 200, 3.0),
      tonal('lomid', 'low-mid', 316, 200, 500, -1.0),
      tonal('himid', 'high-mid', 3162, 2000, 5000, 1.5),
      tonal('high', 'high', 6325, 5000, 8000, 2.5),
      tonal('k8', '8 kHz', 8000, 7000, 9000, 3.0),
      tonal('k12', '12.5 kHz', 12500, 11000, 14000, 2.0),
    ],
    tonalSweep: [
      { freqHz: 2000, offsetDb: 1.0 },
      { freqHz: 4000, offsetDb: 2.0 },
      { freqHz: 8000, offsetDb: 2.5 },
      { freqHz: 12500, offsetDb: 1.5 },
    ],
    balanceFix: [
      { freqHz: 210, q: 3.4, boostDbL: 2.5, boostDbR: 0 },
    ],
    dips: [
      { freqHz: 130, kind: 'dip', boostDb: 2.5, q: 3.2 },
      { freqHz: 78, kind: 'cancellation', boostDb: 0 },
    ],
    nulls: { flagged: [{ freqHz: 78 }] },
    arrival: {
      method: 'ear',
      applied: true,
      verified: true,
      fineTuned: true,
      delayChannel: 'right',
      delaySamples: 17,
      sampleRate: 48000,
      delayUs: 354.17,
      delayMs: 0.354,
      equivalentDistanceMm: 121.5,
    },
  });
})(globalThis);
