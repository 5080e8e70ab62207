/*
 * arrival.js: arrival-time helpers of the stereo-focus test. The page needs one: how far sound
 * travels in a given delay, to show a channel delay as millimetres of speaker distance.
 *
 * Publishes VelmoraArrival.
 */
(function (root) {
  'use strict';

  const SPEED_OF_SOUND_MPS = 343;

  /** Millimetres that sound travels in `us` microseconds (343 m/s unless a speed is given). */
  function usToMm(us, speedMps) {
    const speed = speedMps == null ? SPEED_OF_SOUND_MPS : speedMps;
    return speed * (us / 1e6) * 1000;
  }

  root.VelmoraArrival = Object.freeze({ usToMm });
})(globalThis);
