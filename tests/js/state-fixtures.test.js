'use strict';
// The golden state texts shared with the C++ tests of the engine's state reader
// (tests/fixtures/states/README.md): the page's text for each, and what the engine must make of it.
const test = require('node:test');
const assert = require('node:assert/strict');
const { engine, readFixture, readJsonFixture } = require('./helpers/engine');

const { Profile } = engine();
const NAMES = ['default', 'full', 'thirty-bands', 'out-of-range', 'hostile'];

// What the engine's reader takes from a page text, and the bands that then act: the rules that
// both sides follow, written out here on their own.
function engineView(pageText) {
  const s = JSON.parse(pageText);
  const taken = s.bands.filter((b) => b.on !== false).slice(0, 24);
  const k = s.correctionPct / 100;
  const inForce = s.bypass ? [] : taken
    .map((b) => ({ freqHz: b.freqHz, gainDb: Math.floor(k * b.gainDb * 100 + 0.5) / 100, q: b.q, type: b.type,
      left: b.stereo !== 'right', right: b.stereo !== 'left' }))
    .filter((b) => Math.abs(b.gainDb) >= 0.05);
  return {
    bypass: s.bypass, correctionPct: s.correctionPct, delayLeftMs: s.delayLeftMs, delayRightMs: s.delayRightMs,
    outputDb: s.outputDb, phaseMode: s.phaseMode, firQuality: s.firQuality, safeHeadroom: s.safeHeadroom,
    bandCount: taken.length, bandsInForce: inForce,
  };
}

for (const name of NAMES) {
  test(`golden state "${name}": the page's text and what the engine makes of it`, () => {
    const raw = readFixture('states', `${name}.json`);
    const pageText = readFixture('states', `${name}.page.json`).trimEnd();
    assert.equal(Profile.toJson(Profile.fromJson(raw)), pageText);
    assert.equal(Profile.toJson(Profile.fromJson(pageText)), pageText, 'the page text is a fixed point');
    const expected = readJsonFixture('states', `${name}.expected.json`);
    assert.deepEqual(engineView(pageText), expected);
    const inForce = Profile.activeBands(Profile.fromJson(raw)).map((b) => ({
      freqHz: b.freqHz, gainDb: b.gainDb, q: b.q, type: b.type, left: b.stereo !== 'right', right: b.stereo !== 'left',
    }));
    assert.deepEqual(inForce, expected.bandsInForce, 'the page\'s own bands in force agree');
  });
}

test('the default text is the default record', () => {
  assert.equal(readFixture('states', 'default.json').trimEnd(), Profile.toJson(Profile.defaultState()));
});
