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
  const context = vm.createContext({
    __JUCE__: { backend: { emitEvent() {}, addEventListener(name, fn) { (listeners[name] = listeners[name] || []).push(fn); } } },
  });
  loadInto(context);
  loadInto(context, ['plugin/ui/runtime.js']);
  const Runtime = context.VelmoraRuntime;
  const seen = [];
  Runtime.onHostEvent('params', (payload) => seen.push([payload, Runtime.sampleRate()]));
  return { Runtime, seen, params: (payload) => listeners.params.forEach((fn) => fn(payload)) };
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
