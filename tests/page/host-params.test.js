'use strict';
// What the host's "params" tell the console beyond the five values, in Chromium: its sample rate
// and the channels that run, which the latency, the "too short" warning and the headroom figure
// are worked out for; and the serial each carries, which the page's states echo.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startChromium, sent, clearSent, host, text } = require('./chromium');
const { roomState } = require('./harness');

let chrome;
test.before(async () => { chrome = await startChromium(); });
test.after(async () => { await chrome.close(); });

// A 1.5 Hz wide band (15 Hz, Q 10) and a shelf near the top, where the response depends on the
// rate; linear phase with the long kernel, the right speaker 4 ms later than the left.
const ROOM = roomState([
  { id: 'b0', freqHz: 15, gainDb: -6, q: 10 },
  { id: 'b1', freqHz: 14000, gainDb: 8, q: 0.7, type: 'highshelf' },
], { phaseMode: 'linear', firQuality: 'high', delayLeftMs: 1, delayRightMs: 5 });
const PARAMS = { correctionPct: 65, delayLeftMs: 1, delayRightMs: 5, outputDb: 0, bypass: false };

test('the latency, the warning and the headroom follow a new rate alone and a mono instance', async () => {
  const page = await chrome.open();
  await host(page, 'restore', JSON.stringify(ROOM));
  await host(page, 'params', { ...PARAMS, sampleRate: 48000, channels: 2 });
  await clearSent(page);

  const phaseCell = () => page.$eval('.scell:has(.k:text-is("Phase")) .v', (n) => n.querySelector('b').textContent + ' ' + n.querySelector('u').textContent);
  const latency = () => text(page, '.cellpanel .bignum.lat');
  const warning = () => page.$eval('.cellpanel .warnbox', (n) => (n.hidden ? null : n.textContent));
  const headroom = async () => {
    await page.click('.scell >> text=Amount');
    const figure = await text(page, '.hrread');
    await page.click('.scell >> text=Phase');
    return figure;
  };
  const TOO_SHORT = 'Too short for your narrowest filter (1.5 Hz) \u2014 it will come out wider and shallower than the curve shows.';

  // 48 kHz: (5 ms + 15 samples + 32768 + 1024) = 34047 samples; the long kernel resolves 0.73 Hz.
  assert.equal(await headroom(), '-5.11 dB');
  assert.equal(await phaseCell(), 'Linear 709 ms');
  assert.equal(await latency(), '709ms');
  assert.equal(await warning(), null);

  // The host's rate alone changes: the kernel stays at its longest, so it resolves only 1.46 Hz.
  const steps = [
    [{ sampleRate: 96000 }, '357 ms', TOO_SHORT, '-4.39 dB'],
    // A mono instance runs the left channel only: its 1 ms alone counts.
    [{ sampleRate: 96000, channels: 1 }, '353 ms', TOO_SHORT, '-4.39 dB'],
    // A payload without the key keeps what the last one said.
    [{ sampleRate: 44100 }, '768 ms', null, '-5.18 dB'],
    [{ sampleRate: 44100, channels: 2 }, '772 ms', null, '-5.18 dB'],
    // Only 1 or 2 counts.
    [{ sampleRate: 44100, channels: '1' }, '772 ms', null, '-5.18 dB'],
    [{ sampleRate: 44100, channels: 0 }, '772 ms', null, '-5.18 dB'],
  ];
  for (const [extra, cell, warn, figure] of steps) {
    const what = JSON.stringify(extra);
    await host(page, 'params', { ...PARAMS, ...extra });
    assert.equal(await phaseCell(), 'Linear ' + cell, what);
    assert.equal(await latency(), cell.replace(' ', ''), what);
    assert.equal(await warning(), warn, what);
    assert.equal(await headroom(), figure, what);
  }

  // Minimum phase in a mono instance: the left delay and the delay line only.
  await host(page, 'params', { ...PARAMS, sampleRate: 48000, channels: 1 });
  await page.click('.segbtn >> text=Minimum');
  assert.equal(await phaseCell(), 'Minimum 1.31 ms');
  assert.equal((await sent(page)).length, 1, 'only the phase mode was sent');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('each state says which "params" and "restore"s the page had taken in, apart from its record', async () => {
  const page = await chrome.open();
  const lastState = () => page.evaluate(() => {
    const m = window.__sent.filter((x) => x.eventId === 'state').pop();
    return { record: JSON.parse(m.payload), heard: m.heard };
  });
  const clickBypass = () => page.click('#bypassBtn');

  await host(page, 'restore', JSON.stringify(ROOM));
  await clickBypass();
  assert.deepEqual((await lastState()).heard, { paramsSerial: 0, restoresSince: 1 }, 'the restore that answers "ready"');

  await host(page, 'params', { ...PARAMS, bypass: true, serial: 41 });
  await clickBypass();
  let { record, heard } = await lastState();
  assert.deepEqual(heard, { paramsSerial: 41, restoresSince: 0 });
  assert.equal(record.bypass, false, 'the click after the host switched bypass on');
  assert.deepEqual(Object.keys(record).filter((k) => /serial|heard|restores/i.test(k)), [], 'nothing of it in the record');

  await host(page, 'restore', JSON.stringify(ROOM));
  await host(page, 'restore', JSON.stringify(ROOM));
  await clickBypass();
  assert.deepEqual((await lastState()).heard, { paramsSerial: 41, restoresSince: 2 });

  await host(page, 'params', { ...PARAMS, serial: 42 });
  await clickBypass();
  assert.deepEqual((await lastState()).heard, { paramsSerial: 42, restoresSince: 0 });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
