'use strict';
// The console's core in Chromium: boot, the host events, the one door for edits, the formatting
// helpers, text-only room names and the window scale.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startChromium, sent, clearSent, host, text } = require('./chromium');
const { outputPath, roomState } = require('./harness');

let chrome;
test.before(async () => { chrome = await startChromium(); });
test.after(async () => { await chrome.close(); });

const ROOM = roomState([
  { id: 'b1', freqHz: 45, gainDb: -5.1, q: 5.2 },
  { id: 'b2', freqHz: 96, gainDb: -4.25, q: 4.2, stereo: 'left' },
  { id: 'b3', freqHz: 8000, gainDb: -2.1, q: 1 },
], { delayLeftMs: 0.354 });

test('boot announces itself once and sends no state; the empty console is drawn', async () => {
  const page = await chrome.open({ boot: false });
  const asked = [];
  page.on('request', (r) => asked.push(r.url()));
  await chrome.goto(page);
  await page.waitForTimeout(150);
  // Only the documents of the resource root, and the optional display face from its font service.
  const outside = asked.filter((u) => !u.startsWith(chrome.server.url) && !/^https:\/\/fonts\.(googleapis|gstatic)\.com\//.test(u));
  assert.deepEqual(outside, []);
  assert.deepEqual(asked.filter((u) => u.startsWith(chrome.server.url)).map((u) => u.slice(chrome.server.url.length)).sort(),
    ['', 'app.css', 'arrival.js', 'biquad.js', 'demo-profile.js', 'eq-fit.js', 'fabfilter-ffp.js', 'iso226.js', 'plugin.css',
      'plugin.js', 'profile.js', 'protocol.js', 'runtime.js'].map((f) => (f ? f + '?v=abf898b0d5ab' : f)));
  assert.deepEqual(await sent(page), [['ready', {}]]);
  assert.equal(await text(page, '#profileName'), 'No room loaded');
  assert.equal(await text(page, '#profileMeta'), 'Load a profile to correct your room');
  assert.equal(await page.$eval('.beacon', (n) => n.classList.contains('lit')), true);
  for (const sel of ['.conrail', '.curvewrap canvas', '.bandbar', '.strip']) assert.ok(await page.$(sel), sel);
  assert.deepEqual(page.errors, []);
  await page.screenshot({ path: outputPath('chromium-empty-1120x860.png') });
  await page.context().close();
});

test('"restore" then other "params": the restored bands with the host values, nothing sent', async () => {
  const page = await chrome.open();
  await clearSent(page);
  await host(page, 'restore', JSON.stringify(ROOM));
  assert.equal(await text(page, '#profileName'), 'Studio A');
  assert.equal(await text(page, '#profileMeta'), '3 filters \u00b7 65% correction \u00b7 delay 0.354 / 0.000 ms');
  // The host's values arrive as single-precision numbers widened to double.
  const f = Math.fround;
  await host(page, 'params', { correctionPct: f(40), delayLeftMs: f(0.354), delayRightMs: f(1.25), outputDb: f(-18), bypass: true, sampleRate: 44100 });
  assert.equal(await text(page, '#profileMeta'), '3 filters \u00b7 40% correction \u00b7 delay 0.354 / 1.250 ms \u00b7 edited');
  assert.equal(await text(page, '#bypassBtn'), 'Bypassed');
  assert.equal(await page.$eval('#bypassBtn', (n) => n.getAttribute('aria-pressed')), 'true');
  assert.equal(await page.$eval('.shell', (n) => n.classList.contains('bypassed')), true);
  assert.equal(await text(page, '.plotread'), 'Bypassed');
  // A host value that only round-trips through single precision does not mark the room edited.
  await host(page, 'params', { correctionPct: f(65), delayLeftMs: f(0.354), delayRightMs: 0, outputDb: f(-18), bypass: false });
  assert.equal(await text(page, '#profileMeta'), '3 filters \u00b7 65% correction \u00b7 delay 0.354 / 0.000 ms');
  // Missing values take their defaults; out-of-range ones are clamped.
  await host(page, 'params', { delayLeftMs: 99 });
  assert.equal(await text(page, '#profileMeta'), '3 filters \u00b7 65% correction \u00b7 delay 20.000 / 0.000 ms \u00b7 edited');
  assert.deepEqual(await sent(page), []);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('payloads that are not what they should be change nothing and break nothing', async () => {
  const page = await chrome.open();
  await host(page, 'restore', JSON.stringify(ROOM));
  await clearSent(page);
  for (const p of [null, 'text', 42, [1, 2]]) await host(page, 'params', p);
  assert.equal(await text(page, '#profileMeta'), '3 filters \u00b7 65% correction \u00b7 delay 0.354 / 0.000 ms');
  await host(page, 'restore', 'not json {');
  assert.equal(await text(page, '#profileName'), 'No room loaded');
  await host(page, 'restore', { ...ROOM, profileName: 'From an object' });
  assert.equal(await text(page, '#profileName'), 'From an object');
  assert.deepEqual(await sent(page), []);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a room name carrying markup is shown as text', async () => {
  const page = await chrome.open();
  const name = '<img src=x onerror="window.__owned=1"><b>Loft</b>';
  await host(page, 'restore', JSON.stringify({ ...ROOM, profileName: name }));
  assert.equal(await text(page, '#profileName'), name);
  assert.equal(await text(page, '.curvehead .h1'), name);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#app img, #profileName img').length), 0);
  assert.equal(await page.evaluate(() => [...document.querySelectorAll('b')].filter((n) => n.textContent === 'Loft').length), 0);
  assert.equal(await page.evaluate(() => window.__owned), undefined);
  await page.context().close();
});

test('every user edit leaves as exactly one sanitised state', async () => {
  const page = await chrome.open();
  await host(page, 'restore', JSON.stringify(ROOM));
  await clearSent(page);
  await page.click('#bypassBtn');
  let out = await sent(page);
  assert.equal(out.length, 1);
  assert.equal(out[0][0], 'state');
  assert.equal(typeof out[0][1], 'string');
  const s = JSON.parse(out[0][1]);
  assert.equal(s.bypass, true);
  assert.deepEqual(Object.keys(s), ['version', 'profileName', 'profileAt', 'bypass', 'correctionPct', 'delayLeftMs',
    'delayRightMs', 'outputDb', 'phaseMode', 'firQuality', 'safeHeadroom', 'bands', 'baseline']);
  assert.equal(s.bands.length, 3);
  await page.click('#bypassBtn');
  out = await sent(page);
  assert.equal(out.length, 2);
  assert.equal(JSON.parse(out[1][1]).bypass, false);
  await page.context().close();
});

test('the formatting helpers, by their worked examples', async () => {
  const page = await chrome.open();
  // The console publishes nothing; its helpers are reached by running the script as a module.
  const results = await page.evaluate(async () => {
    const src = await (await fetch('plugin.js')).text();
    const module = { exports: {} };
    new Function('module', src)(module);
    const h = module.exports;
    return {
      hz: [45.25, 96, 1000, 1250, 1500, 12000, 12500, 20000].map(h.fmtHz),
      db: [[2], [-3.456], [0], [-0.04], [1.234, 2], [-4.25], [4.25], [4.35], [-4.35]].map((a) => h.fmtDb(...a)),
      notes: [440, 96, 466.16].map(h.noteName),
      mm: [0.354, 0.1, 0.5].map(h.mmFor),
      hex: [h.hexA('#f2694a', 0.5), h.hexA('#abc', 1), h.hexA('rgb(1,2,3)', 0.2)],
      clamp: [h.clamp(-1, 0, 10), h.clamp(11, 0, 10), h.clamp(5, 0, 10)],
    };
  });
  assert.deepEqual(results, {
    hz: ['45.3', '96', '1.0k', '1.25k', '1.5k', '12k', '12.5k', '20k'],
    db: ['+2.0', '\u22123.5', '0.0', '\u22120.0', '+1.23', '\u22124.3', '+4.3', '+4.4', '\u22124.4'],
    notes: ['A4', 'G2', 'A\u266f4'],
    mm: [121.4, 34.3, 171.5],
    hex: ['rgba(242,105,74,0.5)', 'rgba(170,187,204,1)', 'rgb(1,2,3)'],
    clamp: [0, 10, 5],
  });
  await page.context().close();
});

test('Enter clicks the lit control only when focus is not in a control', async () => {
  const page = await chrome.open();
  // Counting clicks on the file input shows the picker being opened, whatever the browser's dialog does.
  await page.evaluate(() => {
    window.__picks = 0;
    document.getElementById('fileInput').addEventListener('click', (e) => { window.__picks += 1; e.preventDefault(); });
  });
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => window.__picks), 1);
  await page.focus('#bypassBtn');
  await clearSent(page);
  await page.keyboard.press('Enter'); // Enter on a button presses that button, nothing else
  assert.equal(await page.evaluate(() => window.__picks), 1);
  assert.equal((await sent(page)).length, 1);
  await page.context().close();
});

// Window scale: the factor for each window size and stored choice, and that what is drawn is
// where the page says it is (the rectangle it reports is where a click lands).
const SCALES = [
  { width: 1120, height: 860, ui: '1' },
  { width: 720, height: 520, ui: '0.75' },
  { width: 2400, height: 1600, ui: '1.75' },
  { width: 1400, height: 1075, ui: '1.25' },
  { width: 1120, height: 700, ui: '0.814' },
  { width: 900, height: 860, stored: '1.25', ui: '1.25' },
  { width: 1120, height: 860, stored: 'nonsense', ui: '1' },
];
for (const c of SCALES) {
  test(`window ${c.width} x ${c.height}${c.stored ? `, stored ${c.stored}` : ''}: scale ${c.ui}`, async () => {
    const page = await chrome.open({ width: c.width, height: c.height, storage: c.stored ? { 'velmora.plugin.ui.v1': c.stored } : null });
    const got = await page.evaluate(() => ({
      ui: document.documentElement.style.getPropertyValue('--ui'),
      shell: document.querySelector('.shell').getBoundingClientRect().toJSON(),
      btn: document.getElementById('bypassBtn').getBoundingClientRect().toJSON(),
    }));
    assert.equal(got.ui, c.ui);
    if (!c.stored) {
      // The scaled shell fills the window exactly.
      assert.ok(Math.abs(got.shell.width - c.width) < 1 && Math.abs(got.shell.height - c.height) < 1, JSON.stringify(got.shell));
    }
    // The reported rectangle is where the button is hit.
    const hit = await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.id, [got.btn.x + got.btn.width / 2, got.btn.y + got.btn.height / 2]);
    assert.equal(hit, 'bypassBtn');
    await clearSent(page);
    await page.mouse.click(got.btn.x + got.btn.width / 2, got.btn.y + got.btn.height / 2);
    assert.equal((await sent(page)).length, 1);
    if (c.width === 720 || c.width === 1400) await page.screenshot({ path: outputPath(`chromium-empty-${c.width}x${c.height}.png`) });
    await page.context().close();
  });
}

test('the window size follows the window; the breakpoints follow the console\'s layout width', async () => {
  const layout = (page) => page.evaluate(() => ({
    ui: document.documentElement.style.getPropertyValue('--ui'),
    chip: getComputedStyle(document.getElementById('profileChip')).display,
    columns: getComputedStyle(document.querySelector('.conbody')).display,
    topbar: getComputedStyle(document.querySelector('.topbar')).flexWrap,
  }));
  // The scale follows the resize event, which arrives after the new size is in force.
  const resize = async (page, width, ui) => {
    await page.setViewportSize({ width, height: 860 });
    await page.waitForFunction((v) => document.documentElement.style.getPropertyValue('--ui') === v, ui);
  };
  // Fit scales the console down with the window: its layout stays 1120 px wide, nothing narrows.
  const fit = await chrome.open({ width: 1120, height: 860 });
  const wide = { chip: 'grid', columns: 'grid', topbar: 'nowrap' };
  assert.deepEqual(await layout(fit), { ui: '1', ...wide });
  for (const [width, ui] of [[900, '0.804'], [880, '0.786'], [720, '0.75']]) {
    await resize(fit, width, ui);
    assert.deepEqual(await layout(fit), { ui, ...wide });
  }
  await fit.context().close();
  // At 100 % the layout width is the window's, and each breakpoint takes its turn.
  const full = await chrome.open({ width: 1120, height: 860, storage: { 'velmora.plugin.ui.v1': '1' } });
  await resize(full, 900, '1');
  assert.deepEqual(await layout(full), { ui: '1', chip: 'none', columns: 'grid', topbar: 'nowrap' });
  await resize(full, 880, '1');
  assert.deepEqual(await layout(full), { ui: '1', chip: 'none', columns: 'flex', topbar: 'nowrap' });
  await resize(full, 720, '1');
  assert.deepEqual(await layout(full), { ui: '1', chip: 'none', columns: 'flex', topbar: 'wrap' });
  await full.context().close();
});

test('local storage that cannot be read or written leaves the window scale at "fit"', async () => {
  const BROKEN = {
    // A web view with storage switched off: the property itself throws.
    'no storage': () => Object.defineProperty(window, 'localStorage', { get() { throw new DOMException('denied', 'SecurityError'); } }),
    // Storage present but failing on every read and write (full, or refused).
    'failing storage': () => {
      Storage.prototype.getItem = () => { throw new DOMException('denied', 'SecurityError'); };
      Storage.prototype.setItem = () => { throw new DOMException('full', 'QuotaExceededError'); };
    },
  };
  for (const [what, breakIt] of Object.entries(BROKEN)) {
    // 100 % is stored, but cannot be read back.
    const page = await chrome.open({ width: 1400, height: 1075, boot: false, storage: { 'velmora.plugin.ui.v1': '1' } });
    await page.context().addInitScript(breakIt);
    await chrome.goto(page);
    const ui = () => page.evaluate(() => document.documentElement.style.getPropertyValue('--ui'));
    assert.equal(await ui(), '1.25', `${what}: fit`);
    // A choice still applies for as long as the page lives; it cannot be kept.
    await host(page, 'restore', JSON.stringify(ROOM));
    await page.click('.scell:has(.k:text-is("Output"))');
    await page.click('.segbtn:text-is("125%")');
    await page.click('.segbtn:text-is("100%")');
    assert.equal(await ui(), '1', what);
    assert.equal(await text(page, '.segbtn.on'), '100%');
    await chrome.goto(page);
    assert.equal(await ui(), '1.25', `${what}: fit again after a reload`);
    assert.deepEqual(page.errors, [], what);
    await page.context().close();
  }
});
