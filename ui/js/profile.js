/*
 * profile.js: the page's correction engine proper.
 *
 *   - The state record (PluginState): defined, sanitised, compared with its baseline, written to
 *     and read from JSON text. Every record that crosses to the native side has passed
 *     sanitizeState, so the audio engine never sees a value out of range, a missing key, a key
 *     outside the record or more than MAX_BANDS bands.
 *
 * All functions are pure: they keep nothing between calls and never change their arguments.
 *
 * Publishes VelmoraProfile.
 */
(function (root) {
  'use strict';

  // ---------------------------------------------------------------------------------------------
  // Values

  function deepFreeze(o) {
    for (const v of Object.values(o)) if (v !== null && typeof v === 'object') deepFreeze(v);
    return Object.freeze(o);
  }

  /*
   * A number from any value: numbers, texts (ToNumber: blanks around allowed, blanks only give 0),
   * booleans and null (0) convert; the empty text, a non-finite result and every other kind of
   * value (objects, lists: their conversion can run or throw arbitrary code) give the fallback.
   */
  function num(v, fallback) {
    if (v === '' || (v !== null && typeof v !== 'number' && typeof v !== 'string' && typeof v !== 'boolean')) return fallback;
    const n = Number(v);
    return Number.isFinite(n) ? n : fallback;
  }

  /** Text from any value: texts as they are, numbers and booleans as written, anything else ''. */
  function text(v) {
    if (typeof v === 'string') return v;
    if (typeof v === 'number' || typeof v === 'boolean') return String(v);
    return '';
  }

  const clamp = (v, lo, hi) => (v < lo ? lo : v > hi ? hi : v);
  const arr = (v) => (Array.isArray(v) ? v : []);
  const isObject = (v) => v !== null && typeof v === 'object';

  /** × 100, rounded to a whole number with an exact half going up, ÷ 100. */
  const round2 = (v) => Math.round(v * 100) / 100;

  function clampTo(v, limit, fallback) {
    return clamp(num(v, fallback == null ? limit.def : fallback), limit.min, limit.max);
  }

  // ---------------------------------------------------------------------------------------------
  // State record

  const STATE_VERSION = 1;
  const MAX_BANDS = 24;
  const DEFAULT_Q = 3.5;
  const MAX_NAME = 120;
  const MAX_AT = 40;
  const PHASE_MODES = Object.freeze(['minimum', 'linear']);
  const FIR_QUALITIES = Object.freeze(['low', 'medium', 'high']);
  const LIMITS = deepFreeze({
    correctionPct: { min: 0, max: 100, step: 1, def: 65 },
    delayMs: { min: 0, max: 20, step: 0.001, def: 0 },
    outputDb: { min: -24, max: 12, step: 0.1, def: 0 },
    gainDb: { min: -30, max: 12 },
    q: { min: 0.1, max: 24 },
    freqHz: { min: 10, max: 24000 },
  });
  const NO_KEYS = Object.freeze({});

  function defaultBaseline() {
    return { bands: [], correctionPct: LIMITS.correctionPct.def, delayLeftMs: 0, delayRightMs: 0 };
  }

  function defaultState() {
    return {
      version: STATE_VERSION,
      profileName: '',
      profileAt: null,
      bypass: false,
      correctionPct: LIMITS.correctionPct.def,
      delayLeftMs: 0,
      delayRightMs: 0,
      outputDb: 0,
      phaseMode: 'minimum',
      firQuality: 'medium',
      safeHeadroom: true,
      bands: [],
      baseline: defaultBaseline(),
    };
  }

  /** One band, numbered i. Anything that is not an object reads as a band with no keys. */
  function bandFrom(b, i) {
    const src = isObject(b) ? b : NO_KEYS;
    return {
      id: 'b' + i,
      freqHz: clampTo(src.freqHz, LIMITS.freqHz, 1000),
      gainDb: clamp(round2(num(src.gainDb, 0)), LIMITS.gainDb.min, LIMITS.gainDb.max),
      q: clamp(round2(num(src.q, DEFAULT_Q)), LIMITS.q.min, LIMITS.q.max),
      type: src.type === 'lowshelf' || src.type === 'highshelf' ? src.type : 'bell',
      stereo: src.stereo === 'left' || src.stereo === 'right' ? src.stereo : 'stereo',
      on: src.on === undefined ? true : !!src.on,
    };
  }

  /** The first MAX_BANDS entries of a list, as bands numbered from b0. */
  function bandsFrom(list) {
    const src = arr(list);
    const out = [];
    for (let i = 0; i < src.length && i < MAX_BANDS; i++) out.push(bandFrom(src[i], i));
    return out;
  }

  /*
   * The baseline of a record. A null, false or 0 record reads each number as itself (so 0);
   * a missing record, or one without these keys, gives the defaults.
   */
  function baselineOf(s) {
    const pick = (k) => s && s[k];
    return {
      bands: bandsFrom(pick('bands')),
      correctionPct: clampTo(pick('correctionPct'), LIMITS.correctionPct),
      delayLeftMs: clampTo(pick('delayLeftMs'), LIMITS.delayMs, 0),
      delayRightMs: clampTo(pick('delayRightMs'), LIMITS.delayMs, 0),
    };
  }

  /** A new valid record built from any value; never changes its input. */
  function sanitizeState(input) {
    const s = defaultState();
    if (!isObject(input)) return s;
    s.profileName = text(input.profileName).slice(0, MAX_NAME);
    s.profileAt = typeof input.profileAt === 'string' ? input.profileAt.slice(0, MAX_AT) : null;
    s.bypass = !!input.bypass;
    s.correctionPct = clampTo(input.correctionPct, LIMITS.correctionPct);
    s.delayLeftMs = clampTo(input.delayLeftMs, LIMITS.delayMs, 0);
    s.delayRightMs = clampTo(input.delayRightMs, LIMITS.delayMs, 0);
    s.outputDb = clampTo(input.outputDb, LIMITS.outputDb, 0);
    s.phaseMode = PHASE_MODES.includes(input.phaseMode) ? input.phaseMode : 'minimum';
    s.firQuality = FIR_QUALITIES.includes(input.firQuality) ? input.firQuality : 'medium';
    s.safeHeadroom = input.safeHeadroom == null ? true : !!input.safeHeadroom;
    s.bands = bandsFrom(input.bands);
    // Older records carry the baseline as a bare band list, with the record's own amount and delays.
    s.baseline = Array.isArray(input.baseline)
      ? baselineOf({ bands: input.baseline, correctionPct: s.correctionPct,
                     delayLeftMs: s.delayLeftMs, delayRightMs: s.delayRightMs })
      : baselineOf(input.baseline);
    return s;
  }

  /** A fresh record for a loaded profile; only the trim and the headroom switch of prev carry over. */
  function stateForProfile(profile, prev) {
    const s = defaultState();
    if (prev != null && prev.outputDb != null) s.outputDb = clampTo(prev.outputDb, LIMITS.outputDb);
    if (prev != null && prev.safeHeadroom != null) s.safeHeadroom = !!prev.safeHeadroom;
    if (profile == null) return s;
    s.profileName = text(profile.name);
    s.profileAt = firstText(profile.measuredAt, profile.createdAt);
    s.correctionPct = clampTo(profile.suggestedPct, LIMITS.correctionPct);
    const delay = profile.delay;
    s.delayLeftMs = clampTo(delay && delay.leftMs, LIMITS.delayMs, 0);
    s.delayRightMs = clampTo(delay && delay.rightMs, LIMITS.delayMs, 0);
    s.bands = bandsFrom(profile.bands);
    s.baseline = baselineOf(s);
    return s;
  }

  /** The first value that reads as a non-empty text, as text; null when there is none. */
  function firstText(...values) {
    for (const v of values) {
      const t = text(v);
      if (t !== '') return t;
    }
    return null;
  }

  /** Bands, amount and delays put back to the baseline; everything else as sanitised. */
  function resetToProfile(state) {
    const s = sanitizeState(state);
    s.bands = s.baseline.bands.map((b) => ({ ...b }));
    s.correctionPct = s.baseline.correctionPct;
    s.delayLeftMs = s.baseline.delayLeftMs;
    s.delayRightMs = s.baseline.delayRightMs;
    return s;
  }

  /** True when anything that the baseline records has moved (exact comparison). */
  function isEdited(state) {
    const s = sanitizeState(state);
    const b = s.baseline;
    if (s.correctionPct !== b.correctionPct || s.delayLeftMs !== b.delayLeftMs ||
        s.delayRightMs !== b.delayRightMs || s.bands.length !== b.bands.length) return true;
    return s.bands.some((x, i) => {
      const y = b.bands[i];
      return x.freqHz !== y.freqHz || x.gainDb !== y.gainDb || x.q !== y.q ||
             x.on !== y.on || x.stereo !== y.stereo;
    });
  }

  function toJson(state) {
    return JSON.stringify(sanitizeState(state));
  }

  // A saved text whose band list holds null among the bands that would be read is not a record
  // this page wrote: such a text reads as the default record.
  function holdsNullBand(v) {
    if (!isObject(v)) return false;
    const base = v.baseline;
    const baseBands = Array.isArray(base) ? base : arr(base && base.bands);
    return arr(v.bands).slice(0, MAX_BANDS).includes(null) || baseBands.slice(0, MAX_BANDS).includes(null);
  }

  /** A record read from JSON text; never fails (anything unreadable gives the default record). */
  function fromJson(json) {
    let v;
    try {
      v = JSON.parse(json);
    } catch (e) {
      return defaultState();
    }
    return holdsNullBand(v) ? defaultState() : sanitizeState(v);
  }

  root.VelmoraProfile = Object.freeze({
    // state record
    defaultState, sanitizeState, stateForProfile, resetToProfile, isEdited, toJson, fromJson,
    LIMITS, STATE_VERSION, MAX_BANDS, PHASE_MODES, FIR_QUALITIES, DEFAULT_Q,
  });
})(globalThis);
