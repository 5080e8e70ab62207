/*
 * profile.js: the page's correction engine proper.
 *
 *   - The state record (PluginState): defined, sanitised, compared with its baseline, written to
 *     and read from JSON text. Every record that crosses to the native side has passed
 *     sanitizeState, so the audio engine never sees a value out of range, a missing key, a key
 *     outside the record or more than MAX_BANDS bands.
 *   - The profile reader and the correction pipeline: a room profile (the measuring app's JSON
 *     export, or the demo room) becomes a fitted list of at most 24 bands and a channel delay.
 *     A profile is a file from outside: readProfile answers every input, never throws, and its
 *     work is bounded.
 *   - Derived views: what the window shows and the audio engine does with a record (bands in
 *     force, response curves, headroom, largest move, FIR length, latency).
 *
 * All functions are pure: they keep nothing between calls and never change their arguments.
 *
 * Loads after biquad.js, protocol.js, eq-fit.js and fabfilter-ffp.js. Publishes VelmoraProfile.
 */
(function (root) {
  'use strict';

  function need(name) {
    const m = root[name];
    if (!m) throw new Error('profile.js needs ' + name + ': load it first');
    return m;
  }
  const Biquad = need('VelmoraBiquad');
  const EqFit = need('VelmoraEqFit');
  const FFP = need('VelmoraFFP');
  const Protocol = need('VelmoraProtocol');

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

  /** A plain record ({} or JSON-parsed, from any realm), not a list or an instance of a class. */
  function isPlainObject(v) {
    if (!isObject(v) || Array.isArray(v)) return false;
    const proto = Object.getPrototypeOf(v);
    return proto === null || Object.getPrototypeOf(proto) === null;
  }

  // The n-decimal value nearest to the double's exact value, a tie away from zero.
  const fixed = (v, n) => Number(v.toFixed(n));

  /** Times 100, rounded to a whole number with an exact half going up, divided by 100. */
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

  // ---------------------------------------------------------------------------------------------
  // Profile reader and correction pipeline

  const DIP_MAX_BOOST_DB = 3;
  const BOOST_LIMIT_DB = 6;
  const MIN_CORRECTION_HZ = (Protocol.TONAL && Protocol.TONAL.minCorrectionHz) || 500;
  // Real exports hold a few dozen entries per list; anything past this is not a measurement, and
  // reading it would only make the fit slow.
  const MAX_ENTRIES = 256;

  const ERR_NOT_JSON = 'That file is not valid JSON.';
  const ERR_NOT_PROFILE = 'That file does not contain a room profile.';
  const ERR_NO_MEASUREMENTS = 'No measurements in this profile \u2014 nothing was measured, or it is not a Halvane export.';
  const WARN_FLAT = 'This room measured flat enough that the fit produced no filters.';
  const WARN_NOT_APPLIED = 'The stereo-focus test ran but was not applied, so both delays start at zero.';

  const hasFrequency = (m) => isPlainObject(m) && num(m.freqHz, 0) > 0;
  /** The first MAX_ENTRIES entries of a list, keeping records that have a finite positive frequency. */
  const entries = (list) => arr(list).slice(0, MAX_ENTRIES).filter(hasFrequency);

  /** Q of a boom, balance fix or dip: its measured Q when that is a positive number, else DEFAULT_Q. */
  function measuredQ(m) {
    const q = num(m.q, 0);
    return q > 0 ? q : DEFAULT_Q;
  }

  // What is fitted is what will play: bands are placed within the state record's limits.
  function withinLimits(b) {
    return { ...b, freqHz: clamp(b.freqHz, LIMITS.freqHz.min, LIMITS.freqHz.max), q: clamp(b.q, LIMITS.q.min, LIMITS.q.max) };
  }
  const scaled = (b, strength) => withinLimits({ ...b, gainDb: fixed(b.gainDb * strength, 2) });
  // Fit targets stay below the fit's Nyquist frequency (the fit runs at 48 kHz), where the engine
  // still designs bands as given (0.49 of the rate): a target above it is aliased, one exactly at
  // it meets a band at 24 kHz in a 0/0, and a huge one overflows.
  const FIT_MAX_HZ = 0.49 * 48000;
  const reachable = (hz) => Math.min(num(hz, NaN), FIT_MAX_HZ);

  /** The measurement lists of a profile: a non-empty live list wins over the map's snapshot. */
  function measurementsOf(s) {
    const map = isPlainObject(s.map) ? s.map : {};
    const pick = (live, snapshot) => entries(Array.isArray(live) && live.length ? live : snapshot);
    const flagged = s.nulls ? arr(s.nulls.flagged) : arr(map.nulls);
    return {
      match: pick(s.match, map.peaks),
      tonal: pick(s.tonal, map.tonal),
      tonalSweep: pick(s.tonalSweep, map.tonalSweep),
      balanceFix: pick(s.balanceFix, map.balanceFix),
      dips: pick(s.dips, map.dips),
      nulls: entries(flagged).map((n) => ({ freqHz: num(n.freqHz, 0) })),
      arrival: [s.arrival, map.arrival].find(isPlainObject) || null,
    };
  }

  // A tonal range at or above MIN_CORRECTION_HZ with sweep points inside it takes the average of
  // its own offset and theirs: the test measured the same tilt twice.
  function mergedRange(t, sweep) {
    if (num(t.freqHz, 0) < MIN_CORRECTION_HZ) return t;
    const lo = num(t.lowHz, NaN), hi = num(t.highHz, NaN);
    const inside = sweep.filter((p) => {
      const f = num(p.freqHz, NaN);
      return f >= lo && f <= hi;
    });
    if (inside.length === 0) return t;
    const mean = inside.reduce((sum, p) => sum + num(p.offsetDb, 0), 0) / inside.length;
    return { ...t, offsetDb: fixed((num(t.offsetDb, 0) + mean) / 2, 1) };
  }

  /** The pipeline: measured lists in, fitted bands (at most 24, by frequency) out. */
  function buildCorrection(measurements, opts) {
    const m = isObject(measurements) ? measurements : {};
    const o = isObject(opts) ? opts : {};
    const strength = o.strength == null ? 1 : clamp(num(o.strength, 1), 0, 2);
    const allowBoosts = !!o.allowBoosts;
    const maxBoost = allowBoosts ? BOOST_LIMIT_DB : 0;
    const match = entries(m.match), tonal = entries(m.tonal), sweep = entries(m.tonalSweep);
    const balance = entries(m.balanceFix), dips = entries(m.dips);

    const modal = FFP.correctionBands(match, { qFn: measuredQ, maxBoostDb: maxBoost });
    const merged = tonal.map((t) => mergedRange(t, sweep));
    const broad = FFP.tonalBands(merged, { minFreqHz: MIN_CORRECTION_HZ, maxBoostDb: maxBoost });
    const candidates = FFP.capBands(modal.concat(broad)).map((b) => scaled(b, strength));

    const fitMeasurements = match
      .map((b) => ({ freqHz: reachable(b.freqHz), lowHz: reachable(b.lowHz), highHz: reachable(b.highHz),
                     boostDbL: b.boostDbL, boostDbR: b.boostDbR, boostDb: b.boostDb }))
      .concat(merged.filter((t) => num(t.freqHz, 0) >= MIN_CORRECTION_HZ).map((t) => {
        const offset = num(t.offsetDb, 0);
        return { freqHz: reachable(t.freqHz), boostDbL: offset, boostDbR: offset };
      }));
    const targets = EqFit.targetsFromMeasurements(fitMeasurements, { strength, allowBoosts, maxBoostDb: BOOST_LIMIT_DB });
    const fitted = targets.length ? EqFit.fitBandGains(candidates, targets, { maxBoostDb: maxBoost }) : candidates;

    // Balance fixes are single, independently measured bands: appended after the fit, not fitted.
    const balanceBands = FFP.correctionBands(balance, { qFn: measuredQ, maxBoostDb: 0, splitTolDb: 0.25 })
      .map((b) => scaled(b, strength));
    // A dip is boosted even when boosts are not allowed, by at most DIP_MAX_BOOST_DB.
    const dipBands = dips
      .filter((d) => d.kind === 'dip' && num(d.boostDb, 0) > 0)
      .map((d) => withinLimits({
        freqHz: num(d.freqHz, 0),
        gainDb: fixed(Math.min(num(d.boostDb, 0), DIP_MAX_BOOST_DB) * strength, 2),
        q: measuredQ(d), type: 'bell', stereo: 'stereo',
      }));

    const bands = FFP.capBands(fitted.concat(balanceBands, dipBands));
    return {
      bands,
      counts: { booms: match.length, tonal: tonal.length, tonalSweep: sweep.length, balance: balance.length,
                dips: dipBands.length, bands: bands.length },
      strength,
      allowBoosts,
    };
  }

  /** The channel delay of an arrival-time result, at 1 microsecond resolution; zero unless it is in force. */
  function delayOf(arrival) {
    const none = { leftMs: 0, rightMs: 0, channel: null, ms: 0, applied: false, source: 'none' };
    if (!isPlainObject(arrival)) return none;
    const samples = num(arrival.delaySamples, 0);
    let us = 0;
    if (arrival.delayUs != null) {
      us = num(arrival.delayUs, 0);
    } else if (samples !== 0) {
      const rate = num(arrival.sampleRate, 0);
      us = samples / (rate > 0 ? rate : 48000) * 1e6;
    }
    const ms = Math.round(us / 1000 * 1000) / 1000;
    const channel = text(arrival.delayChannel);
    const inForce = !!arrival.applied && channel !== '' && samples !== 0;
    if (!inForce || !(ms > 0) || !Number.isFinite(ms)) return none;
    return {
      leftMs: channel === 'left' ? ms : 0,
      rightMs: channel === 'left' ? 0 : ms,
      channel,
      ms,
      applied: true,
      source: 'measured',
    };
  }

  /**
   * Reads a room profile (an object, or its JSON text) into {ok: true, warnings, profile} or
   * {ok: false, error}. opts.name names a profile that has none.
   */
  function readProfile(input, opts) {
    let s = input;
    if (typeof input === 'string') {
      try {
        s = JSON.parse(input);
      } catch (e) {
        return { ok: false, error: ERR_NOT_JSON };
      }
    }
    if (!isObject(s) || Array.isArray(s)) return { ok: false, error: ERR_NOT_PROFILE };

    const m = measurementsOf(s);
    if (!m.match.length && !m.tonal.length && !m.balanceFix.length && !m.dips.length && !m.arrival) {
      return { ok: false, error: ERR_NO_MEASUREMENTS };
    }
    const allowBoosts = s.allowBoosts === true;
    const built = buildCorrection(m, { strength: 1, allowBoosts });
    const warnings = [];
    if (built.bands.length === 0) warnings.push(WARN_FLAT);
    const delay = delayOf(m.arrival);
    if (m.arrival && !delay.applied) warnings.push(WARN_NOT_APPLIED);

    const saved = s.strength == null ? null : clamp(num(s.strength, 0.65), 0, 1.5);
    const map = isPlainObject(s.map) ? s.map : {};
    return {
      ok: true,
      warnings,
      profile: {
        name: firstText(s.name, isObject(opts) ? opts.name : undefined) || 'Untitled room',
        createdAt: firstText(s.createdAt, map.at),
        measuredAt: firstText(map.at, s.createdAt),
        monitoring: s.monitoring === 'headphones' ? 'headphones' : 'speakers',
        allowBoosts,
        suggestedPct: Math.round((saved == null ? 0.65 : saved) * 100),
        bands: built.bands,
        delay,
        counts: built.counts,
        nulls: m.nulls,
      },
    };
  }

  // ---------------------------------------------------------------------------------------------
  // Derived views

  const DEFAULT_FS = 48000;
  const MIN_GAIN_IN_FORCE_DB = 0.05;
  const FIR_TAPS = Object.freeze({ low: 4096, medium: 16384, high: 65536 });
  const FIR_MAX_TAPS = 65536;
  const FIR_BLOCK = 1024;
  const DELAY_LINE_LATENCY = 15;
  const HEADROOM_GRID = Object.freeze({ points: 128, fromHz: 20, toHz: 20000 });

  /** The bands that act, with the gain that acts: gain * (correctionPct / 100), rounded. */
  function activeBands(state, opts) {
    const s = sanitizeState(state);
    if (s.bypass) return [];
    const minMove = isObject(opts) && opts.minMoveDb != null ? num(opts.minMoveDb, MIN_GAIN_IN_FORCE_DB) : MIN_GAIN_IN_FORCE_DB;
    const k = s.correctionPct / 100;
    const out = [];
    for (const b of s.bands) {
      if (!b.on) continue;
      const g = round2(b.gainDb * k);
      if (Math.abs(g) < minMove) continue;
      out.push({ freqHz: b.freqHz, gainDb: g, q: b.q, type: b.type, stereo: b.stereo });
    }
    return out;
  }

  function designFor(type) {
    switch (type) {
      case undefined: case 'bell': return Biquad.designPeak;
      case 'lowshelf': return Biquad.designLowShelf;
      case 'highshelf': return Biquad.designHighShelf;
      default: return null;
    }
  }

  /** Response in dB of one channel ("left" unless given) at one frequency, every type counted. */
  function responseDb(bands, freqHz, channel, sampleRate) {
    const ch = channel || 'left';
    const fs = sampleRate || DEFAULT_FS;
    let sum = 0;
    for (const b of arr(bands)) {
      if (b.stereo !== undefined && b.stereo !== 'stereo' && b.stereo !== ch) continue;
      const design = designFor(b.type);
      if (design) sum += Biquad.magnitudeDb(design(b.freqHz, fs, b.q || 1, b.gainDb || 0), freqHz, fs);
    }
    return sum;
  }

  /** Curve points {freqHz, left, right}, logarithmically spaced (160 from 20 Hz to 20 kHz). */
  function curve(bands, opts) {
    const o = isObject(opts) ? opts : {};
    const n = o.points || 160, f0 = o.fromHz || 20, f1 = o.toHz || 20000, fs = o.sampleRate || DEFAULT_FS;
    const ratio = Math.pow(f1 / f0, 1 / (n - 1));
    const out = [];
    let f = f0;
    for (let i = 0; i < n; i++) {
      out.push({ freqHz: f, left: responseDb(bands, f, 'left', fs), right: responseDb(bands, f, 'right', fs) });
      f *= ratio;
    }
    return out;
  }

  // The sample rate of the options ({sampleRate}), or a bare number given in their place.
  const rateOf = (opts) => (typeof opts === 'number' ? opts : isObject(opts) ? opts.sampleRate : undefined) || DEFAULT_FS;

  /** The safe-headroom attenuation: minus the positive peak of the response, on the fixed grid. */
  function headroomDb(bands, opts) {
    let peak = 0;
    for (const p of curve(bands, { ...HEADROOM_GRID, sampleRate: rateOf(opts) })) {
      if (p.left > peak) peak = p.left;
      if (p.right > peak) peak = p.right;
    }
    return peak > 0 ? -round2(peak) : 0;
  }

  /** The signed largest move of the response (first found wins among equal sizes). */
  function peakMoveDb(bands, opts) {
    const o = typeof opts === 'number' ? { sampleRate: opts } : opts;
    let peak = 0;
    for (const p of curve(bands, o)) {
      if (Math.abs(p.left) > Math.abs(peak)) peak = p.left;
      if (Math.abs(p.right) > Math.abs(peak)) peak = p.right;
    }
    return round2(peak);
  }

  /** FIR length of a quality tier: its length at 48 kHz kept in time, up to 65536, in blocks of 1024. */
  function firTapsFor(quality, sampleRate) {
    const base = FIR_QUALITIES.includes(quality) ? FIR_TAPS[quality] : FIR_TAPS.medium;
    const rate = sampleRate || DEFAULT_FS;
    const n = Math.min(FIR_MAX_TAPS, Math.max(base, base * rate / DEFAULT_FS));
    return Math.ceil(n / FIR_BLOCK) * FIR_BLOCK;
  }

  /** Latency in samples (unrounded): the larger delay, the delay line, and the FIR in linear phase. */
  function latencySamples(state, sampleRate) {
    const fs = sampleRate || DEFAULT_FS;
    const s = isObject(state) ? state : NO_KEYS;
    let l = Math.max(num(s.delayLeftMs, 0), num(s.delayRightMs, 0)) * 0.001 * fs + DELAY_LINE_LATENCY;
    if (s.phaseMode === 'linear') l += firTapsFor(s.firQuality, fs) / 2 + FIR_BLOCK;
    return l;
  }

  /** The smallest frequency / Q over the bands that are on, or 0 when none counts. */
  function narrowestBandHz(bands) {
    let narrowest = Infinity;
    for (const b of arr(bands)) {
      if (b == null || b.on === false) continue;
      const f = num(b.freqHz, NaN), q = num(b.q, NaN);
      if (!Number.isFinite(f) || !Number.isFinite(q) || q <= 0) continue;
      narrowest = Math.min(narrowest, f / q);
    }
    return narrowest === Infinity ? 0 : narrowest;
  }

  root.VelmoraProfile = Object.freeze({
    // state record
    defaultState, sanitizeState, stateForProfile, resetToProfile, isEdited, toJson, fromJson,
    LIMITS, STATE_VERSION, MAX_BANDS, PHASE_MODES, FIR_QUALITIES, DEFAULT_Q,
    // profile reader and pipeline
    readProfile, buildCorrection, delayOf, DIP_MAX_BOOST_DB, MIN_CORRECTION_HZ,
    // derived views
    activeBands, responseDb, curve, headroomDb, peakMoveDb, firTapsFor, latencySamples, narrowestBandHz, FIR_TAPS,
  });
})(globalThis);
