'use strict';
// The runtime bridge under Node, with a stand-in page bridge: the host's sample rate it keeps.
const test = require('node:test');
const assert = require('node:assert/strict');
const vm = require('node:vm');
const { loadInto } = require('./helpers/engine');

/** A page context with the engine, a stand-in page bridge and runtime.js; `params` plays the
    host's "params" event, handing the payload to the listener as the bridge would. */
function bridgePage() {
  const listeners = {};
  const posted = [];
  const context = vm.createContext({
    __JUCE__: {
      backend: {
        emitEvent(name, payload) { posted.push([name, payload]); },
        addEventListener(name, fn) { (listeners[name] = listeners[name] || []).push(fn); },
      },
    },
  });
  loadInto(context);
  loadInto(context, ['plugin/ui/runtime.js']);
  const Runtime = context.VelmoraRuntime;
  const seen = [];
  Runtime.onHostEvent('params', (payload) => seen.push([payload, Runtime.sampleRate()]));
  const fire = (name) => (payload) => (listeners[name] || []).forEach((fn) => fn(payload));
  return { Runtime, seen, posted, listeners, params: fire('params'), restore: fire('restore') };
}

test('the sample rate: 8000 to 768000 taken, anything else keeps the previous rate', () => {
  const CASES = [
    [{ sampleRate: 8000 }, 8000],
    [{ sampleRate: 768000 }, 768000],
    [{ sampleRate: '96000' }, 96000],
    [{ sampleRate: 7999 }, 44100],
    [{ sampleRate: 768001 }, 44100],
    [{ sampleRate: 0 }, 44100],
    [{ sampleRate: NaN }, 44100],
    [{ sampleRate: Infinity }, 44100],
    [{ sampleRate: null }, 44100],
    [{ sampleRate: true }, 44100],
    [{ sampleRate: 'fast' }, 44100],
    [{}, 44100],
    [null, 44100],
    ['text', 44100],
  ];
  for (const [payload, rate] of CASES) {
    const { Runtime, seen, params } = bridgePage();
    assert.equal(Runtime.sampleRate(), 48000, 'before any "params"');
    params({ sampleRate: 44100 });
    params(payload);
    assert.equal(Runtime.sampleRate(), rate, JSON.stringify(payload));
    // The console's handler gets every payload as it came, and already sees the new rate.
    assert.equal(seen.length, 2);
    assert.equal(seen[1][0], payload);
    assert.equal(seen[1][1], rate);
  }
});

test('each state says which "params" and how many "restore"s after it the page had taken in', () => {
  const { Runtime, posted, params, restore, listeners } = bridgePage();
  // The console's restore handler, as the page registers it once at start-up.
  let onRestore = () => {};
  Runtime.onHostEvent('restore', (payload) => onRestore(payload));
  const state = { correctionPct: 70, bands: [] };
  const text = JSON.stringify(JSON.parse(JSON.stringify(Runtime.apply(state))));

  // [what the host sends, then the state's payload: [paramsSerial, restoresSince] or the plain text]
  const STEPS = [
    [[], [0, 0]],                                  // nothing taken in since the page loaded
    [[['restore', '{}']], [0, 1]],                 // the restore that answers "ready"
    [[['params', { serial: 5 }]], [5, 0]],
    [[['restore', '{}'], ['restore', '{}']], [5, 2]],
    [[['params', { serial: 6 }]], [6, 0]],
    [[['params', { serial: 7.5 }]], 'plain'],      // a "params" it cannot name: it can no longer say
    [[['restore', '{}']], 'plain'],
    [[['params', { serial: '8' }]], 'plain'],
    [[['params', null]], 'plain'],
    [[['params', { serial: 9 }]], [9, 0]],
  ];
  posted.length = 0;
  for (const [events, expected] of STEPS) {
    for (const [name, payload] of events) (name === 'params' ? params : restore)(payload);
    Runtime.apply(state);
    const [name, payload] = posted.pop();
    const what = JSON.stringify(events);
    assert.equal(name, 'state', what);
    if (expected === 'plain') {
      assert.equal(payload, text, what);
    } else {
      assert.deepEqual({ ...payload }, { state: text, paramsSerial: expected[0], restoresSince: expected[1] }, what);
    }
  }

  // One listener per event, and what it heard is counted before the console's handler runs: a
  // state sent while the console takes a restore in already counts it.
  let inHandler = null;
  onRestore = () => { inHandler = Runtime.apply(state) && posted.pop()[1]; };
  assert.equal(listeners.restore.length, 1);
  assert.equal(listeners.params.length, 1);
  restore('{}');
  assert.equal(inHandler.paramsSerial, 9);
  assert.equal(inHandler.restoresSince, 1);
});
