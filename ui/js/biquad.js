/*
 * biquad.js: second-order filter sections by the Audio EQ Cookbook, and their exact magnitude
 * response. The audio engine designs its sections with the same formulas, term for term, so a
 * curve drawn or fitted here is what the cascade plays.
 *
 * Coefficients are {b0, b1, b2, a1, a2}, already divided by a0. Frequencies and the sample rate
 * are in Hz, gains in dB. The designs do not clamp: a frequency above half the sample rate or a Q
 * of 0 is the caller's business.
 *
 * Publishes VelmoraBiquad.
 */
(function (root) {
  'use strict';

  function normalised(b0, b1, b2, a0, a1, a2) {
    return { b0: b0 / a0, b1: b1 / a0, b2: b2 / a0, a1: a1 / a0, a2: a2 / a0 };
  }

  // The terms every design shares: cos w0, alpha and the amplitude A.
  function terms(f0, fs, q, gainDb) {
    const w0 = 2 * Math.PI * f0 / fs;
    return { cw: Math.cos(w0), alpha: Math.sin(w0) / (2 * q), A: Math.pow(10, gainDb / 40) };
  }

  /** Peaking section (the page's "bell"). */
  function designPeak(f0, fs, q, gainDb) {
    const { cw, alpha, A } = terms(f0, fs, q, gainDb);
    return normalised(1 + alpha * A, -2 * cw, 1 - alpha * A,
                      1 + alpha / A, -2 * cw, 1 - alpha / A);
  }

  /** Low shelf with its slope given as Q. */
  function designLowShelf(f0, fs, q, gainDb) {
    const { cw, alpha, A } = terms(f0, fs, q, gainDb);
    const t = 2 * Math.sqrt(A) * alpha;
    return normalised(A * ((A + 1) - (A - 1) * cw + t),
                      2 * A * ((A - 1) - (A + 1) * cw),
                      A * ((A + 1) - (A - 1) * cw - t),
                      (A + 1) + (A - 1) * cw + t,
                      -2 * ((A - 1) + (A + 1) * cw),
                      (A + 1) + (A - 1) * cw - t);
  }

  /** High shelf with its slope given as Q. */
  function designHighShelf(f0, fs, q, gainDb) {
    const { cw, alpha, A } = terms(f0, fs, q, gainDb);
    const t = 2 * Math.sqrt(A) * alpha;
    return normalised(A * ((A + 1) + (A - 1) * cw + t),
                      -2 * A * ((A - 1) + (A + 1) * cw),
                      A * ((A + 1) + (A - 1) * cw - t),
                      (A + 1) - (A - 1) * cw + t,
                      2 * ((A - 1) - (A + 1) * cw),
                      (A + 1) - (A - 1) * cw - t);
  }

  /**
   * The section's gain in dB at frequency f, evaluated on the unit circle by plain complex
   * arithmetic (no algebraic shortcut), so that it matches a running cascade. Allocates nothing:
   * it is the innermost operation of the fit and of every drawn curve.
   */
  function magnitudeDb(coef, f, fs) {
    const w = 2 * Math.PI * f / fs;
    const c1 = Math.cos(w), s1 = Math.sin(w);
    const c2 = Math.cos(2 * w), s2 = Math.sin(2 * w);
    const nRe = coef.b0 + coef.b1 * c1 + coef.b2 * c2;
    const nIm = -(coef.b1 * s1 + coef.b2 * s2);
    const dRe = 1 + coef.a1 * c1 + coef.a2 * c2;
    const dIm = -(coef.a1 * s1 + coef.a2 * s2);
    return 10 * Math.log10((nRe * nRe + nIm * nIm) / (dRe * dRe + dIm * dIm));
  }

  root.VelmoraBiquad = Object.freeze({ designPeak, designLowShelf, designHighShelf, magnitudeDb });
})(globalThis);
