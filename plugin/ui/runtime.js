/*
 * runtime.js: the console's only door to the native side.
 *
 * Sends "state" (always a sanitised record, as JSON text) and "ready" through the page bridge
 * that the plug-in's web view puts into the page before any script runs, lets the console listen
 * for "restore" and "params", and keeps the host's sample rate and the channels that run for the
 * console's computations.
 *
 * Each "state" also says what the page had taken in when it was made: the serial of the last
 * "params" and the "restore"s after it. The native side then knows which host values a state
 * changed and whether it was made before a restore; see `heard` below.
 *
 * Loads after profile.js. Publishes VelmoraRuntime.
 */
(function (root) {
  'use strict';

  const Profile = root.VelmoraProfile;
  if (!Profile) throw new Error('runtime.js needs VelmoraProfile: load it first');

  const DEFAULT_RATE = 48000;
  const MIN_RATE = 8000;
  const MAX_RATE = 768000;

  function backend() {
    const juce = root.__JUCE__;
    return juce && juce.backend ? juce.backend : null;
  }

  // Fixed once, when the script runs: the bridge does not come and go during a page's life.
  const post = (function nativeBridge() {
    const b = backend();
    if (b && typeof b.emitEvent === 'function') return (name, payload) => b.emitEvent(name, payload);
    return () => {};
  })();

  let hostSampleRate = DEFAULT_RATE;
  // 1 in a mono instance, where only the left channel runs, else 2.
  let hostChannels = 2;

  // What the page has taken in from the native side: the "serial" of the last "params" (0 for
  // none since the page loaded) and how many "restore"s came after it. Null once a "params"
  // came without a serial: the page can then not say, and sends its states as plain text.
  let heard = { paramsSerial: 0, restoresSince: 0 };

  function tookParams(payload) {
    const serial = payload != null && typeof payload === 'object' ? payload.serial : undefined;
    heard = Number.isSafeInteger(serial) && serial > 0 ? { paramsSerial: serial, restoresSince: 0 } : null;
  }

  function tookRestore() {
    if (heard) heard = { paramsSerial: heard.paramsSerial, restoresSince: heard.restoresSince + 1 };
  }

  /** Sanitises a copy of the state and sends it as "state" with what the page had heard; returns
      the sanitised copy. The record's text travels on its own, as the native side keeps it. */
  function apply(state) {
    const sanitised = Profile.sanitizeState(state);
    const text = Profile.toJson(sanitised);
    post('state', heard ? { state: text, paramsSerial: heard.paramsSerial, restoresSince: heard.restoresSince } : text);
    return sanitised;
  }

  /** Listens for a native event; false when the page bridge cannot take listeners. */
  function onHostEvent(name, handler) {
    const b = backend();
    if (!b || typeof b.addEventListener !== 'function') return false;
    // One listener per event: what the page has heard is counted before the console's handler
    // runs, so that a state sent from inside that handler already counts it.
    if (name === 'params') {
      b.addEventListener(name, (payload) => {
        tookParams(payload);
        const p = payload != null && typeof payload === 'object' ? payload : {};
        const r = Number(p.sampleRate);
        if (Number.isFinite(r) && r >= MIN_RATE && r <= MAX_RATE) hostSampleRate = r;
        if (p.channels === 1 || p.channels === 2) hostChannels = p.channels;
        handler(payload);
      });
    } else if (name === 'restore') {
      b.addEventListener(name, (payload) => {
        tookRestore();
        handler(payload);
      });
    } else {
      b.addEventListener(name, handler);
    }
    return true;
  }

  /** Tells the native side that the page has booted. */
  function announceReady() {
    post('ready', {});
  }

  /** The host's sample rate in Hz: 48000 until "params" has carried one. */
  function sampleRate() {
    return hostSampleRate;
  }

  /** The channels that run: 1 in a mono instance (the left one only), 2 until told otherwise. */
  function channels() {
    return hostChannels;
  }

  root.VelmoraRuntime = Object.freeze({ apply, onHostEvent, announceReady, sampleRate, channels });
})(globalThis);
