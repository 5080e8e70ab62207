/*
 * fabfilter-ffp.js: candidate correction bands from measurements. The room boosts a note, so the
 * correction cuts it: a band's gain is the negated measured boost, capped (a deep null cannot be
 * filled by an EQ), and moves too small to matter are dropped.
 *
 * Band records are {freqHz, gainDb, q, type, stereo}, type always "bell", gain and Q in
 * two-decimal fixed rounding (a tonal band's Q is the option's value as given). No builder
 * changes its input.
 *
 * Publishes VelmoraFFP.
 */
(function (root) {
  'use strict';

  const NBANDS = 24;

  // Measurements come from files: only numbers, texts, booleans and null convert (ToNumber);
  // anything else, the empty text and non-finite results take the fallback.
  function toNumber(v, fallback) {
    if (v === '' || (v !== null && typeof v !== 'number' && typeof v !== 'string' && typeof v !== 'boolean')) return fallback;
    const n = Number(v);
    return Number.isFinite(n) ? n : fallback;
  }
  const list = (v) => (Array.isArray(v) ? v : []);
  const clamp = (v, lo, hi) => (v < lo ? lo : v > hi ? hi : v);
  const orDefault = (v, def) => (v == null ? def : v);
  const positive = (v) => toNumber(v, NaN) > 0;
  // The two-decimal value nearest to the double's exact value, a tie away from zero.
  const fixed2 = (v) => Number(v.toFixed(2));
  const isEntry = (m) => m !== null && typeof m === 'object';

  function sideBoost(m, key) {
    return m[key] != null ? toNumber(m[key], 0) : toNumber(m.boostDb, 0);
  }
  const band = (freqHz, gainDb, q, stereo) => ({ freqHz, gainDb, q, type: 'bell', stereo });

  /**
   * Narrow bands from booms and balance fixes: one "stereo" band when the two sides differ by at
   * most the split tolerance, otherwise one band per side. Entries without a finite positive
   * frequency are skipped; a Q that is not a finite positive number takes the default.
   */
  function correctionBands(measurements, opts) {
    const o = opts || {};
    const defaultQ = positive(o.q) ? toNumber(o.q, 4) : 4;
    const qFn = typeof o.qFn === 'function' ? o.qFn : null;
    const maxBoost = orDefault(o.maxBoostDb, 6);
    const maxCut = orDefault(o.maxCutDb, 30);
    const tol = orDefault(o.splitTolDb, 0.5);
    const minMove = orDefault(o.minMoveDb, 0.5);

    const out = [];
    for (const m of list(measurements)) {
      if (!isEntry(m) || !positive(m.freqHz)) continue;
      const freqHz = toNumber(m.freqHz, NaN);
      const bl = sideBoost(m, 'boostDbL');
      const br = sideBoost(m, 'boostDbR');
      const rawQ = qFn ? qFn(m) : defaultQ;
      const q = fixed2(positive(rawQ) ? toNumber(rawQ, defaultQ) : defaultQ);
      if (Math.abs(bl - br) <= tol) {
        const g = clamp(-(bl + br) / 2, -maxCut, maxBoost);
        if (Math.abs(g) >= minMove) out.push(band(freqHz, fixed2(g), q, 'stereo'));
      } else {
        const gl = clamp(-bl, -maxCut, maxBoost);
        const gr = clamp(-br, -maxCut, maxBoost);
        if (Math.abs(gl) >= minMove) out.push(band(freqHz, fixed2(gl), q, 'left'));
        if (Math.abs(gr) >= minMove) out.push(band(freqHz, fixed2(gr), q, 'right'));
      }
    }
    return capBands(out);
  }

  /**
   * Broad bands from tonal-balance ranges ({freqHz, offsetDb}) at or above minFreqHz; below it
   * the narrow modal cuts own the correction. Neither capped nor sorted.
   */
  function tonalBands(ranges, opts) {
    const o = opts || {};
    const q = positive(o.q) ? toNumber(o.q, 1) : 1;
    const minFreq = orDefault(o.minFreqHz, 315);
    const maxBoost = orDefault(o.maxBoostDb, 6);
    const maxCut = orDefault(o.maxCutDb, 12);
    const minMove = orDefault(o.minMoveDb, 1);

    const out = [];
    for (const t of list(ranges)) {
      if (!isEntry(t) || !positive(t.freqHz)) continue;
      const freqHz = toNumber(t.freqHz, NaN);
      if (freqHz < minFreq) continue;
      const g = clamp(-toNumber(t.offsetDb, 0), -maxCut, maxBoost);
      if (Math.abs(g) >= minMove) out.push(band(freqHz, fixed2(g), q, 'stereo'));
    }
    return out;
  }

  /**
   * The NBANDS strongest bands (by size of gain; equal sizes keep their order), in frequency
   * order (equal frequencies keep their order from the ranking). Both sorts are stable.
   */
  function capBands(bands) {
    const key = (b, k) => (isEntry(b) ? toNumber(b[k], 0) : 0);
    return list(bands).slice()
      .sort((a, b) => Math.abs(key(b, 'gainDb')) - Math.abs(key(a, 'gainDb')))
      .slice(0, NBANDS)
      .sort((a, b) => key(a, 'freqHz') - key(b, 'freqHz'));
  }

  root.VelmoraFFP = Object.freeze({ correctionBands, tonalBands, capBands, NBANDS });
})(globalThis);
