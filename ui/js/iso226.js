/*
 * iso226.js: equal-loudness data. The contours serve the measuring app's listening tests, which
 * this page does not run; the page loads the module so that the script order is the same
 * everywhere (protocol.js expects it), and reads nothing from it.
 *
 * Publishes VelmoraIso226.
 */
(function (root) {
  'use strict';
  root.VelmoraIso226 = Object.freeze({});
})(globalThis);
