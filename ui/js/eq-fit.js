/*
 * eq-fit.js: joint gain fit of a cascade of bell bands. A filter at 48 Hz also moves 52 Hz, so
 * bands cannot be sized one by one; the fit moves only the gains, on a ladder of shrinking steps,
 * until the whole cascade meets the target points.
 *
 * Bands are {freqHz, gainDb, q, type, stereo}: a missing type is "bell", a missing stereo is
 * "stereo". Targets are {freqHz, gainDbL, gainDbR, weight}: the desired total response of each
 * channel; a side that is missing or null is not counted, a missing weight counts as 1.
 *
 * Loads after biquad.js. Publishes VelmoraEqFit.
 */
(function (root) {
  'use strict';

  const Biquad = root.VelmoraBiquad;
  if (!Biquad) throw new Error('eq-fit.js needs VelmoraBiquad: load biquad.js first');
  const { designPeak, magnitudeDb } = Biquad;

  const DEFAULT_FS = 48000;
  const DEFAULTS = Object.freeze({
    gainPenalty: 0.002,
    maxCutDb: 30,
    maxBoostDb: 6,
    steps: Object.freeze([2, 1, 0.5, 0.25, 0.1]),
    minMoveDb: 0.5,
    maxMidpointOct: 0.5,
  });
  const MAX_PASSES = 12;
  const EPS = 1e-9;
  const WEIGHT_CENTRE = 1, WEIGHT_MIDPOINT = 0.8, WEIGHT_EDGE = 0.45;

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
  // The two-decimal value nearest to the double's exact value, a tie away from zero.
  const fixed2 = (v) => Number(Number(v).toFixed(2));

  function actsOn(band, channel) {
    const s = band.stereo;
    return s === undefined || s === 'stereo' || s === channel;
  }
  const isBell = (band) => band.type === undefined || band.type === 'bell';
  const bellDb = (band, freqHz, fs) =>
    magnitudeDb(designPeak(band.freqHz, fs, band.q || 1, band.gainDb || 0), freqHz, fs);

  /** Response in dB of the bell bands acting on one channel, at one frequency. */
  function responseDb(bands, freqHz, channel, sampleRate) {
    const fs = sampleRate || DEFAULT_FS;
    let sum = 0;
    for (const b of list(bands)) {
      if (actsOn(b, channel) && isBell(b)) sum += bellDb(b, freqHz, fs);
    }
    return sum;
  }

  /** The fit's loss: weighted squared misses at every target side, plus a small gain penalty. */
  function targetLoss(bands, targets, opts) {
    const o = opts || {};
    const fs = o.sampleRate || DEFAULT_FS;
    const penalty = orDefault(o.gainPenalty, DEFAULTS.gainPenalty);
    let loss = 0;
    for (const t of list(targets)) {
      const w = orDefault(t.weight, 1);
      if (t.gainDbL != null) {
        const d = responseDb(bands, t.freqHz, 'left', fs) - t.gainDbL;
        loss += w * (d * d);
      }
      if (t.gainDbR != null) {
        const d = responseDb(bands, t.freqHz, 'right', fs) - t.gainDbR;
        loss += w * (d * d);
      }
    }
    for (const b of list(bands)) loss += penalty * (b.gainDb * b.gainDb);
    return loss;
  }

  /*
   * The loss of targetLoss, for the fit's inner loop: each band's response at every target is
   * kept, so trying a gain designs one section instead of all of them. Sums run in the same
   * order as targetLoss, so every loss is bit-for-bit the one targetLoss gives.
   */
  function makeLossModel(bands, targets, fs, penalty) {
    const nb = bands.length;
    const tg = targets.map((t) => ({
      freqHz: t.freqHz,
      w: orDefault(t.weight, 1),
      hasL: t.gainDbL != null, dL: t.gainDbL,
      hasR: t.gainDbR != null, dR: t.gainDbR,
    }));
    const inL = bands.map((b) => isBell(b) && actsOn(b, 'left'));
    const inR = bands.map((b) => isBell(b) && actsOn(b, 'right'));
    const counted = bands.map((b, i) => inL[i] || inR[i]);

    function responses(band) {
      const out = new Float64Array(tg.length);
      const coef = designPeak(band.freqHz, fs, band.q || 1, band.gainDb || 0);
      for (let t = 0; t < tg.length; t++) out[t] = magnitudeDb(coef, tg[t].freqHz, fs);
      return out;
    }
    const resp = bands.map((b, i) => (counted[i] ? responses(b) : null));

    // Loss with band `i` at gain `gi` and responses `ri`, the others as they stand.
    function loss(i, gi, ri) {
      let total = 0;
      for (let t = 0; t < tg.length; t++) {
        const x = tg[t];
        if (x.hasL) {
          let sum = 0;
          for (let b = 0; b < nb; b++) if (inL[b]) sum += (b === i ? ri : resp[b])[t];
          const d = sum - x.dL;
          total += x.w * (d * d);
        }
        if (x.hasR) {
          let sum = 0;
          for (let b = 0; b < nb; b++) if (inR[b]) sum += (b === i ? ri : resp[b])[t];
          const d = sum - x.dR;
          total += x.w * (d * d);
        }
      }
      for (let b = 0; b < nb; b++) {
        const g = b === i ? gi : bands[b].gainDb;
        total += penalty * (g * g);
      }
      return total;
    }

    return {
      loss,
      current: () => loss(-1, 0, null),
      responsesAt(i, gainDb) {
        return counted[i] ? responses({ freqHz: bands[i].freqHz, q: bands[i].q, gainDb }) : null;
      },
      set(i, gainDb, r) { bands[i].gainDb = gainDb; resp[i] = r; },
      responseOf: (i) => resp[i],
    };
  }

  /**
   * Fits the gains of `bands` jointly to `targets`. Returns new band records; the input is never
   * changed. A cut stays a cut and a boost a boost; bands that end below minMoveDb are dropped,
   * and gains and Qs come back in two-decimal fixed rounding.
   * Throws a RangeError when the loss is not a finite number (a band or target holding a value
   * that is not a finite number): a poisoned fit is never passed off as a result.
   */
  function fitBandGains(bands, targets, opts) {
    const o = opts || {};
    const out = list(bands).map((b) => ({
      freqHz: b.freqHz,
      gainDb: b.gainDb,
      q: b.q,
      type: b.type === undefined ? 'bell' : b.type,
      stereo: b.stereo === undefined ? 'stereo' : b.stereo,
    }));
    const tl = list(targets);
    if (out.length === 0 || tl.length === 0) return out;

    const fs = o.sampleRate || DEFAULT_FS;
    const penalty = orDefault(o.gainPenalty, DEFAULTS.gainPenalty);
    const maxCut = orDefault(o.maxCutDb, DEFAULTS.maxCutDb);
    const maxBoost = orDefault(o.maxBoostDb, DEFAULTS.maxBoostDb);
    const steps = list(o.steps).length ? o.steps : DEFAULTS.steps;
    const minMove = orDefault(o.minMoveDb, DEFAULTS.minMoveDb);

    const bounds = out.map((b) => (b.gainDb < 0 ? [-maxCut, 0] : b.gainDb > 0 ? [0, maxBoost] : [0, 0]));
    const model = makeLossModel(out, tl, fs, penalty);
    let best = model.current();
    if (!Number.isFinite(best)) {
      throw new RangeError('fitBandGains: the loss is not a finite number; a band or target holds a value that is not finite');
    }

    for (const step of steps) {
      for (let pass = 0; pass < MAX_PASSES; pass++) {
        let changed = false;
        for (let i = 0; i < out.length; i++) {
          const g = out[i].gainDb;
          const [lo, hi] = bounds[i];
          let bestGain = g;
          let bestResp = model.responseOf(i);
          for (const candidate of [g - step, g + step]) {
            const c = clamp(candidate, lo, hi);
            const r = model.responsesAt(i, c);
            const l = model.loss(i, c, r);
            if (l + EPS < best) { best = l; bestGain = c; bestResp = r; }
          }
          model.set(i, bestGain, bestResp);
          if (Math.abs(bestGain - g) > EPS) changed = true;
        }
        if (!changed) break;
      }
    }

    return out
      .filter((b) => Math.abs(b.gainDb) >= minMove)
      .map((b) => ({ freqHz: b.freqHz, gainDb: fixed2(b.gainDb), q: fixed2(b.q), type: b.type, stereo: b.stereo }));
  }

  function sideBoost(m, key) {
    return m[key] != null ? toNumber(m[key], 0) : toNumber(m.boostDb, 0);
  }

  /**
   * Target points from measured booms ({freqHz, lowHz, highHz, boostDbL, boostDbR, boostDb};
   * positive boost = too loud): one at each centre, one between close neighbours, and one at
   * each outer edge of a boom. Ordered by frequency. An entry without a finite positive
   * frequency has nowhere to put a target and is skipped.
   */
  function targetsFromMeasurements(measurements, opts) {
    const o = opts || {};
    const strength = orDefault(o.strength, 1);
    const allow = !!o.allowBoosts;
    const maxCut = orDefault(o.maxCutDb, DEFAULTS.maxCutDb);
    const maxBoost = allow ? orDefault(o.maxBoostDb, DEFAULTS.maxBoostDb) : 0;
    const maxGapOct = orDefault(o.maxMidpointOct, DEFAULTS.maxMidpointOct);
    const want = (boost) => clamp(-boost * strength, -maxCut, maxBoost);

    const ms = list(measurements)
      .filter((m) => m !== null && typeof m === 'object')
      .map((m) => ({
        freqHz: toNumber(m.freqHz, NaN),
        lowHz: toNumber(m.lowHz, NaN),
        highHz: toNumber(m.highHz, NaN),
        dL: want(sideBoost(m, 'boostDbL')),
        dR: want(sideBoost(m, 'boostDbR')),
      }))
      .filter((m) => m.freqHz > 0)
      .sort((a, b) => a.freqHz - b.freqHz);

    const target = (freqHz, gainDbL, gainDbR, weight) => ({ freqHz, gainDbL, gainDbR, weight });
    const centres = ms.map((m) => target(m.freqHz, m.dL, m.dR, WEIGHT_CENTRE));
    const midpoints = [];
    for (let i = 0; i + 1 < ms.length; i++) {
      const a = ms[i], b = ms[i + 1];
      if (Math.log2(b.freqHz / a.freqHz) <= maxGapOct) {
        midpoints.push(target(Math.sqrt(a.freqHz * b.freqHz), (a.dL + b.dL) / 2, (a.dR + b.dR) / 2, WEIGHT_MIDPOINT));
      }
    }
    const edges = [];
    ms.forEach((m, i) => {
      const prev = ms[i - 1], next = ms[i + 1];
      const lowCovered = !!prev && prev.highHz > 0 && prev.highHz >= m.lowHz;
      const highCovered = !!next && next.lowHz > 0 && next.lowHz <= m.highHz;
      if (m.lowHz > 0 && m.lowHz < m.freqHz && !lowCovered) edges.push(target(m.lowHz, m.dL / 2, m.dR / 2, WEIGHT_EDGE));
      if (m.highHz > m.freqHz && !highCovered) edges.push(target(m.highHz, m.dL / 2, m.dR / 2, WEIGHT_EDGE));
    });
    return centres.concat(midpoints, edges).sort((a, b) => a.freqHz - b.freqHz);
  }

  root.VelmoraEqFit = Object.freeze({ responseDb, targetLoss, fitBandGains, targetsFromMeasurements });
})(globalThis);
