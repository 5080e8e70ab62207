/*
 * protocol.js: constants of the measuring app's test protocol that the correction shares. The
 * page needs one of them: tonal-balance corrections start at TONAL.minCorrectionHz; below it the
 * narrow modal cuts own the correction.
 *
 * Loads after biquad.js and iso226.js. Publishes VelmoraProtocol.
 */
(function (root) {
  'use strict';

  for (const name of ['VelmoraBiquad', 'VelmoraIso226']) {
    if (!root[name]) throw new Error('protocol.js needs ' + name + ': load it first');
  }

  root.VelmoraProtocol = Object.freeze({
    TONAL: Object.freeze({ minCorrectionHz: 500 }),
  });
})(globalThis);
