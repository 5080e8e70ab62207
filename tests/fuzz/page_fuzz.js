'use strict';
// A small mutation fuzzer for the page's readers: readProfile, fromJson and sanitizeState
// (ui/js/profile.js), loaded into a vm context as the page loads them.
//
//   node tests/fuzz/page_fuzz.js [--runs N] [--seconds S] [--workers W] [--seed K]
//                                [--found DIR] [--timeout-ms T] [--max-len B] [SEED_DIR...]
//
// Inputs start from the seed folders (room profiles, state texts, earlier findings) and are
// mutated as text (bytes and characters, spliced tokens, cuts, crossings) or as parsed values
// (a value replaced by an awkward number, text, list or object, keys dropped or duplicated,
// lists grown, nesting deepened). Each input goes through all three readers. A finding is:
// an exception (the readers never throw), a result that breaks their rules (below), or one
// call taking longer than --timeout-ms (a watchdog in the main thread sees a stalled worker).
// A finding is written to --found and the run exits 1. Inputs that give a new shape of
// result are kept as parents for later mutations.
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { Worker, isMainThread, parentPort, workerData } = require('node:worker_threads');

const ROOT = path.resolve(__dirname, '..', '..');

function parseArgs(argv) {
  const o = { runs: 0, seconds: 0, workers: 1, seed: 1, found: path.join(ROOT, 'build-fuzz', 'found'),
              timeoutMs: 60000, maxLen: 65536, dirs: [] };   // a call that runs a minute has hung
  for (let i = 0; i < argv.length; ++i) {
    const a = argv[i];
    const next = () => argv[++i];
    if (a === '--runs') o.runs = Number(next());
    else if (a === '--seconds') o.seconds = Number(next());
    else if (a === '--workers') o.workers = Math.max(1, Number(next()));
    else if (a === '--seed') o.seed = Number(next());
    else if (a === '--found') o.found = path.resolve(next());
    else if (a === '--timeout-ms') o.timeoutMs = Number(next());
    else if (a === '--max-len') o.maxLen = Number(next());
    else o.dirs.push(path.resolve(a));
  }
  if (!o.dirs.length) {
    o.dirs = ['tests/fixtures/profiles', 'tests/fixtures/states', 'tests/fixtures/fuzz-found/page']
      .map((d) => path.join(ROOT, d));
  }
  if (!o.runs && !o.seconds) o.runs = 10000;
  return o;
}

function readSeeds(dirs) {
  const seeds = [];
  for (const dir of dirs) {
    if (!fs.existsSync(dir)) continue;
    for (const name of fs.readdirSync(dir).sort()) {
      const file = path.join(dir, name);
      if (fs.statSync(file).isFile() && /\.(json|txt)$/.test(name)) seeds.push(fs.readFileSync(file, 'utf8'));
    }
  }
  return seeds;
}

// ---------------------------------------------------------------------------------------------
// The readers and their rules

function loadPage() {
  const vm = require('node:vm');
  const context = vm.createContext({});
  const files = ['ui/js/biquad.js', 'ui/js/iso226.js', 'ui/js/protocol.js', 'ui/js/arrival.js', 'ui/js/eq-fit.js',
                 'ui/js/fabfilter-ffp.js', 'ui/js/profile.js'];
  for (const rel of files) vm.runInContext(fs.readFileSync(path.join(ROOT, rel), 'utf8'), context, { filename: rel });
  return vm.runInContext('VelmoraProfile', context);
}

function rules(Profile) {
  const { readProfile, fromJson, sanitizeState, toJson, LIMITS, MAX_BANDS } = Profile;
  const fail = (what) => { throw new Error('rule broken: ' + what); };
  const finiteIn = (v, lim, what) => {
    if (typeof v !== 'number' || !Number.isFinite(v) || v < lim.min || v > lim.max) fail(`${what} = ${v}`);
  };

  function checkRecord(s, where) {
    if (s === null || typeof s !== 'object') fail(where + ': not a record');
    finiteIn(s.correctionPct, LIMITS.correctionPct, where + '.correctionPct');
    finiteIn(s.delayLeftMs, LIMITS.delayMs, where + '.delayLeftMs');
    finiteIn(s.delayRightMs, LIMITS.delayMs, where + '.delayRightMs');
    finiteIn(s.outputDb, LIMITS.outputDb, where + '.outputDb');
    if (typeof s.profileName !== 'string') fail(where + '.profileName is not a text');
    if (!Array.isArray(s.bands) || s.bands.length > MAX_BANDS) fail(where + '.bands');
    for (const b of s.bands) {
      finiteIn(b.freqHz, LIMITS.freqHz, where + ' band freqHz');
      finiteIn(b.gainDb, LIMITS.gainDb, where + ' band gainDb');
      finiteIn(b.q, LIMITS.q, where + ' band q');
    }
    // A sanitised record is a fixed point: its JSON text reads back as itself.
    const text = toJson(s);
    if (toJson(fromJson(text)) !== text) fail(where + ': its JSON text does not read back as itself');
  }

  function checkProfile(r) {
    if (r === null || typeof r !== 'object') fail('readProfile gave no result');
    if (r.ok === false) {
      if (typeof r.error !== 'string' || !r.error) fail('readProfile refused without a message');
      return 'refused:' + r.error;
    }
    if (r.ok !== true || !Array.isArray(r.warnings)) fail('readProfile result shape');
    const p = r.profile;
    if (!Array.isArray(p.bands) || p.bands.length > MAX_BANDS) fail('profile bands');
    for (const b of p.bands) {
      for (const k of ['freqHz', 'gainDb', 'q']) if (!Number.isFinite(b[k])) fail('profile band ' + k + ' = ' + b[k]);
    }
    if (!Number.isFinite(p.suggestedPct)) fail('suggestedPct');
    if (p.delay && p.delay.applied && !(Number.isFinite(p.delay.leftMs) && Number.isFinite(p.delay.rightMs))) {
      fail('applied delay is not finite');
    }
    checkRecord(Profile.stateForProfile(p, null), 'stateForProfile');
    return `ok:${p.bands.length}:${r.warnings.length}:${JSON.stringify(p.counts)}`;
  }

  /** Runs one input through every reader; returns a short text naming the shape of the results. */
  return function runOne(text) {
    const shapes = [checkProfile(readProfile(text))];
    checkRecord(fromJson(text), 'fromJson');
    let value;
    try {
      value = JSON.parse(text);
    } catch (e) {
      return shapes.join('|') + '|notjson';
    }
    checkRecord(sanitizeState(value), 'sanitizeState');
    return shapes.join('|');
  };
}

// ---------------------------------------------------------------------------------------------
// Mutations

function makeRandom(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6D2B79F5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (n) => Math.floor(next() * n);
  return { next, int, pick: (list) => list[int(list.length)] };
}

const TOKENS = ['{', '}', '[', ']', ',', ':', '"', '\\', '\\u0000', '\\ud83d', '\\udc00', 'null', 'true', 'false',
  '-', '.', 'e', 'E+', '1e308', '-1e308', '1e999', '-0', '0x10', 'NaN', 'Infinity', '123456789012345678901234567890',
  '-2147483648', '4.9e-324', '"__proto__"', '"constructor"', '"toString"', '"valueOf"', '"match"', '"tonal"',
  '"dips"', '"balanceFix"', '"arrival"', '"freqHz"', '"boostDb"', '"q"', '"bands"', '"baseline"', '"map"',
  '"strength"', '"allowBoosts"', '"sampleRate"', '"on"', '"stereo"', '"correctionPct"', '"profileName"',
  '\u0000', '\ufeff', '\u2028', '\ud800', '\udfff', '😀', 'é'];

const AWKWARD = [0, -0, 1, -1, 0.5, 1e-320, 1e308, -1e308, 24000, 23520, 24001, 9.99, 10, 0.1, 24, 1e21,
  2 ** 53 + 1, -2147483648, 65.4, 100, 150, -30, 12, 20, 20.001, 48000, 96000, 0.0001,
  '', ' ', '70', '  70  ', 'abc', '0x10', '1e999', 'NaN', 'Infinity', '-0', 'true', 'false', 'left', 'right',
  'stereo', 'bell', 'lowshelf', 'highshelf', 'linear', 'high', 'low', 'x'.repeat(300), '\ud83d', '\u0000',
  null, true, false, [], [1], {}, { toString: 1 }, { valueOf: 1, toString: 1 }, { freqHz: 50, boostDb: 6 }];

function mutateValue(v, rnd, depth = 0) {
  if (depth > 40) return v;
  const choose = rnd.int(10);
  if (Array.isArray(v)) {
    const out = v.slice();
    if (out.length && choose < 4) out[rnd.int(out.length)] = mutateValue(out[rnd.int(out.length)], rnd, depth + 1);
    else if (choose < 5 && out.length) out.splice(rnd.int(out.length), 1);
    else if (choose < 6 && out.length) out.push(...Array.from({ length: rnd.int(rnd.int(8) ? 4 : 40) }, () => out[rnd.int(out.length)]));
    else if (choose < 7) out.splice(rnd.int(out.length + 1), 0, rnd.pick(AWKWARD));
    else if (choose < 8) return rnd.pick(AWKWARD);
    else if (out.length) out.reverse();
    return out;
  }
  if (v !== null && typeof v === 'object') {
    const out = { ...v };
    const keys = Object.keys(out);
    if (keys.length && choose < 5) {
      const k = rnd.pick(keys);
      out[k] = mutateValue(out[k], rnd, depth + 1);
    } else if (keys.length && choose < 6) {
      delete out[rnd.pick(keys)];
    } else if (choose < 7) {
      const k = rnd.pick(['freqHz', 'boostDb', 'gainDb', 'q', 'on', 'type', 'stereo', 'kind', 'leftMs', 'rightMs',
        'applied', 'sampleRate', 'map', 'match', 'tonal', 'dips', 'balanceFix', 'arrival', 'bands', 'baseline',
        'name', 'strength', 'allowBoosts', '__proto__', 'constructor', 'toString', 'valueOf', 'hzLow', 'hzHigh']);
      out[k] = rnd.pick(AWKWARD);
    } else if (choose < 8) {
      let deep = rnd.pick(AWKWARD);
      for (let i = rnd.int(300); i > 0; --i) deep = rnd.int(2) ? [deep] : { v: deep };
      out[keys.length ? rnd.pick(keys) : 'deep'] = deep;
    } else if (choose < 9) {
      return rnd.pick(AWKWARD);
    } else {
      return JSON.parse(`{"__proto__": ${JSON.stringify(out)}}`);
    }
    return out;
  }
  return rnd.pick(AWKWARD);
}

function mutateText(text, rnd, pool) {
  const at = () => rnd.int(text.length + 1);
  switch (rnd.int(9)) {
    case 0: { // change one character
      const i = at();
      return text.slice(0, i) + String.fromCharCode(rnd.int(2) ? rnd.int(128) : rnd.int(0x10000)) + text.slice(i + 1);
    }
    case 1: { const i = at(); return text.slice(0, i) + rnd.pick(TOKENS) + text.slice(i); }
    case 2: { const i = at(); return text.slice(0, i) + text.slice(i + 1 + rnd.int(16)); }
    case 3: return text.slice(0, at());
    case 4: { // duplicate a span
      const i = at(); const j = Math.min(text.length, i + rnd.int(200));
      return text.slice(0, j) + text.slice(i, j) + text.slice(j);
    }
    case 5: { // cross with another input
      const other = rnd.pick(pool);
      const i = at(); const j = rnd.int(other.length + 1);
      return text.slice(0, i) + other.slice(j);
    }
    case 6: { // change a number in place
      const m = [...text.matchAll(/-?\d+(\.\d+)?([eE][-+]?\d+)?/g)];
      if (!m.length) return text + rnd.pick(TOKENS);
      const n = rnd.pick(m);
      return text.slice(0, n.index) + String(rnd.pick(AWKWARD.filter((x) => typeof x === 'number'))) +
        text.slice(n.index + n[0].length);
    }
    default: { // mutate the parsed value
      let v;
      try { v = JSON.parse(text); } catch (e) { return text + rnd.pick(TOKENS); }
      let out = v;
      for (let k = 1 + rnd.int(3); k > 0; --k) out = mutateValue(out, rnd);
      const s = JSON.stringify(out);
      return s === undefined ? 'null' : s;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Workers and the watchdog

const SLOT_BYTES = 1 << 20;

function workerMain() {
  const { seeds, seed, runs, seconds, maxLen, index, shared, found } = workerData;
  const heartbeat = new Int32Array(shared, 0, 4);   // [executions, busy flag, input length, -]
  const current = new Uint8Array(shared, 16, SLOT_BYTES);
  const runOne = rules(loadPage());
  const rnd = makeRandom(seed * 7919 + index);
  const pool = seeds.slice();
  const shapes = new Set();
  const encoder = new TextEncoder();
  const deadline = seconds ? Date.now() + seconds * 1000 : Infinity;
  let executions = 0;
  let json = 0;
  let profiles = 0;

  const report = (text, error) => {
    fs.mkdirSync(found, { recursive: true });
    const name = 'page-' + crypto.createHash('sha1').update(text).digest('hex').slice(0, 16) + '.json';
    fs.writeFileSync(path.join(found, name), text);
    parentPort.postMessage({ finding: String(error && error.stack || error), file: path.join(found, name) });
  };

  // The seeds themselves first, then mutations. Parents are chosen by a tournament of two that
  // the faster one wins, so that slow inputs (a 256-entry fit takes ~0.2 s) do not starve the rest.
  const cost = new Map();
  const parent = () => {
    const a = rnd.pick(pool);
    const b = rnd.pick(pool);
    return (cost.get(a) ?? 0) <= (cost.get(b) ?? 0) ? a : b;
  };
  const next = (i) => {
    if (i < seeds.length) return seeds[i];
    let text = parent();
    for (let k = 1 + rnd.int(4); k > 0; --k) text = mutateText(text, rnd, pool);
    return text.length > maxLen ? text.slice(0, maxLen) : text;
  };

  for (let i = 0; (runs ? executions < runs : true) && Date.now() < deadline; ++i) {
    const text = next(i);
    const bytes = encoder.encode(text).subarray(0, SLOT_BYTES);
    current.set(bytes);
    Atomics.store(heartbeat, 2, bytes.length);
    Atomics.store(heartbeat, 1, 1);
    let shape;
    const t0 = performance.now();
    try {
      shape = runOne(text);
    } catch (e) {
      report(text, e);
      return;
    }
    Atomics.store(heartbeat, 1, 0);
    Atomics.store(heartbeat, 0, ++executions);
    if (i < seeds.length) cost.set(text, performance.now() - t0);
    if (!shape.endsWith('|notjson')) ++json;
    if (shape.startsWith('ok:')) ++profiles;
    if (!shapes.has(shape)) {
      shapes.add(shape);
      if (pool.length < 5000) {
        pool.push(text);
        cost.set(text, performance.now() - t0);
      }
    }
  }
  parentPort.postMessage({ done: executions, shapes: shapes.size, json, profiles });
}

function main() {
  const o = parseArgs(process.argv.slice(2));
  const seeds = readSeeds(o.dirs);
  if (!seeds.length) { console.error('page fuzz: no seeds'); process.exit(2); }
  const started = Date.now();
  const perWorker = o.runs ? Math.ceil(o.runs / o.workers) : 0;
  let finished = 0;
  let failed = false;
  let total = 0;
  const counts = { json: 0, profiles: 0, shapes: 0 };
  const workers = [];

  const stopAll = (code) => {
    for (const w of workers) w.worker.terminate();
    const secs = (Date.now() - started) / 1000;
    const sum = workers.reduce((n, w) => n + Atomics.load(w.heartbeat, 0), 0);
    if (!code && total) {
      console.log(`  ${Math.round(100 * counts.json / total)} % valid JSON, ${Math.round(100 * counts.profiles / total)} % ` +
                  `read as room profiles, ${counts.shapes} shapes of result`);
    }
    console.log(`page fuzz: ${sum} inputs in ${secs.toFixed(1)} s (${Math.round(sum / secs)}/s), ` +
                `${o.workers} worker(s), ${seeds.length} seeds: ${code ? 'FINDING' : 'nothing found'}`);
    process.exit(code);
  };

  for (let index = 0; index < o.workers; ++index) {
    const shared = new SharedArrayBuffer(16 + SLOT_BYTES);
    const heartbeat = new Int32Array(shared, 0, 4);
    const worker = new Worker(__filename, { workerData: { seeds, seed: o.seed, runs: perWorker, seconds: o.seconds,
                                                           maxLen: o.maxLen, index, shared, found: o.found } });
    const entry = { worker, heartbeat, shared, lastCount: -1, lastChange: Date.now() };
    workers.push(entry);
    worker.on('message', (m) => {
      if (m.finding) {
        failed = true;
        console.error(`page fuzz finding (worker ${index}): ${m.finding}\n  input written to ${m.file}`);
        stopAll(1);
      } else if (m.done !== undefined) {
        total += m.done;
        counts.json += m.json;
        counts.profiles += m.profiles;
        counts.shapes += m.shapes;
        if (++finished === o.workers) stopAll(failed ? 1 : 0);
      }
    });
    worker.on('error', (e) => { console.error(`page fuzz: worker ${index} died: ${e.stack || e}`); stopAll(1); });
  }

  // The watchdog: a worker that stays inside one call for longer than the time-out has hung.
  setInterval(() => {
    for (const [index, w] of workers.entries()) {
      const count = Atomics.load(w.heartbeat, 0);
      if (count !== w.lastCount) { w.lastCount = count; w.lastChange = Date.now(); continue; }
      if (Atomics.load(w.heartbeat, 1) === 1 && Date.now() - w.lastChange > o.timeoutMs) {
        const length = Atomics.load(w.heartbeat, 2);
        const text = new TextDecoder().decode(new Uint8Array(w.shared, 16, length));
        fs.mkdirSync(o.found, { recursive: true });
        const file = path.join(o.found, 'page-timeout-' +
          crypto.createHash('sha1').update(text).digest('hex').slice(0, 16) + '.json');
        fs.writeFileSync(file, text);
        console.error(`page fuzz finding (worker ${index}): one input ran longer than ${o.timeoutMs} ms\n` +
                      `  input written to ${file}`);
        stopAll(1);
      }
    }
    if (o.seconds) {
      const sum = workers.reduce((n, w) => n + Atomics.load(w.heartbeat, 0), 0);
      if (process.env.PAGE_FUZZ_PROGRESS) console.log(`  ${sum} inputs, ${((Date.now() - started) / 1000).toFixed(0)} s`);
    }
  }, 1000).unref();
}

if (require.main === module) {
  if (isMainThread) main(); else workerMain();
}

module.exports = { loadPage, rules };
