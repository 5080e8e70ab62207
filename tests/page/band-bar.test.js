'use strict';
// The band bar under the plot and its two controls, the knob and the number field, in Chromium.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startChromium, sent, clearSent, host, text } = require('./chromium');
const { roomState } = require('./harness');

let chrome;
test.before(async () => { chrome = await startChromium(); });
test.after(async () => { await chrome.close(); });

const ROOM = roomState([
  { id: 'b0', freqHz: 45, gainDb: -5.1, q: 5.2 },
  { id: 'b1', freqHz: 96, gainDb: -4.25, q: 4.2, stereo: 'left' },
  { id: 'b2', freqHz: 8000, gainDb: -2.1, q: 1 },
], { delayLeftMs: 0.354 });

// The knobs' positions, as the dial maps them.
const LOG = (min, max) => ({ toN: (v) => Math.log(v / min) / Math.log(max / min), fromN: (n) => min * Math.pow(max / min, Math.min(1, Math.max(0, n))) });
const FREQ = LOG(10, 24000);
const Q = LOG(0.1, 24);
const GAIN = { toN: (v) => (v + 30) / 42, fromN: (n) => -30 + 42 * Math.min(1, Math.max(0, n)) };
const r1 = (v) => Math.round(v * 10) / 10;
const r2 = (v) => Math.round(v * 100) / 100;

/** A page with the room restored and band `id` selected from its row in the band table. */
async function withBand(id, opts) {
  const page = await chrome.open(opts);
  await host(page, 'restore', JSON.stringify(ROOM));
  await page.click('.scell >> text=Filters');
  const i = ROOM.bands.findIndex((b) => b.id === id);
  await page.click(`.bandtable tbody tr >> nth=${i}`, { position: { x: 12, y: 12 } });
  await page.waitForSelector('.bandbar .knob3');
  await clearSent(page);
  return page;
}

const states = async (page) => (await sent(page)).filter(([e]) => e === 'state').map(([, p]) => JSON.parse(p));
const band = (s, id) => s.bands.find((b) => b.id === id);
const centre = async (page, selector) => {
  const r = await page.$eval(selector, (n) => n.getBoundingClientRect().toJSON());
  return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
};
const KNOB = (label) => `.bandbar .knob3[aria-label="${label}"]`;
const FIELD = (label) => `.bandbar input[aria-label="${label}"]`;

test('the bar shows the selected band, keeps its height, and empties on ×', async () => {
  const page = await withBand('b1');
  assert.equal(await text(page, '.bb-id > .k'), '96 Hz G2');
  assert.equal(await text(page, '.bb-sub'), 'Bell\u00b7Lthis side only');
  assert.equal(await text(page, '.inspwidth'), r2(2 * Math.asinh(1 / 8.4) / Math.LN2).toFixed(2) + ' oct wide');
  assert.deepEqual(await page.$$eval('.bandbar input', (ns) => ns.map((n) => n.value)), ['96', '-4.2', '4.20']);
  const tall = await page.$eval('.bandbar', (n) => n.getBoundingClientRect().height);

  // The band's side and switch are structure: changed in the table, the bar rebuilds.
  await page.selectOption('.bandtable tbody tr >> nth=1 >> select', 'stereo');
  assert.equal(await text(page, '.bb-sub'), 'Bell\u00b7both channels');
  await page.click('.bandbar .bb-act .rowbtn');
  assert.equal(await text(page, '.bandbar .bb-act .rowbtn'), 'Off');
  assert.equal(await page.$eval('.bandtable tbody tr >> nth=1', (n) => n.classList.contains('off')), true);
  assert.equal(band((await states(page)).pop(), 'b1').on, false);

  await page.click('.inspclose');
  assert.equal(await text(page, '.bandbar'), 'No filter selected \u2014 click a dot on the curve.');
  assert.equal(await page.$eval('.bandbar', (n) => n.getBoundingClientRect().height), tall);
  // Deselected stays deselected across the next render.
  await page.click('.scell >> text=Amount');
  assert.equal(await page.$eval('.bandbar', (n) => n.classList.contains('empty')), true);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a knob drags half its travel in 90 px; Shift mid-drag moves nothing and then goes fine', async () => {
  const page = await withBand('b1');
  const c = await centre(page, KNOB('Freq'));
  await page.mouse.move(c.x, c.y);
  await page.mouse.down();
  for (let dy = 10; dy <= 90; dy += 10) await page.mouse.move(c.x, c.y - dy);
  let s = await states(page);
  assert.equal(s.length, 9);
  const atHalf = r1(FREQ.fromN(FREQ.toN(96) + 0.5));
  assert.equal(band(s.at(-1), 'b1').freqHz, atHalf);
  assert.equal(await page.$eval(KNOB('Freq'), (n) => n.classList.contains('turning')), true);

  // Shift now: the value stays where it is (the whole 90 px are not re-read at the fine rate).
  await page.keyboard.down('Shift');
  await page.mouse.move(c.x + 1, c.y - 90);
  s = await states(page);
  assert.equal(band(s.at(-1), 'b1').freqHz, atHalf);
  // From here on, 90 px more is an eighth of the travel.
  await page.mouse.move(c.x + 1, c.y - 180, { steps: 3 });
  s = await states(page);
  assert.equal(band(s.at(-1), 'b1').freqHz, r1(FREQ.fromN(FREQ.toN(atHalf) + 0.125)));
  await page.keyboard.up('Shift');
  await page.mouse.up();
  assert.equal(await page.$eval(KNOB('Freq'), (n) => n.classList.contains('turning')), false);
  assert.equal(await page.$eval(FIELD('Freq'), (n) => n.value), String(band(s.at(-1), 'b1').freqHz));

  // A double-click restores the room's value as loaded.
  await clearSent(page);
  await page.dblclick(KNOB('Freq'));
  s = await states(page);
  assert.equal(band(s.at(-1), 'b1').freqHz, 96);
  assert.equal(await text(page, '.bb-id > .k'), '96 Hz G2');
  await page.context().close();
});

test('only the primary button turns a knob, and a move with no button down ends the turn', async () => {
  const page = await withBand('b1');
  const c = await centre(page, KNOB('Gain'));
  await page.mouse.move(c.x, c.y);
  await page.mouse.down({ button: 'right' });
  await page.mouse.move(c.x, c.y - 40, { steps: 4 });
  await page.mouse.up({ button: 'right' });
  assert.deepEqual(await states(page), []);

  // A press whose release went elsewhere: the next move reports no button, and the turn is over.
  await page.mouse.move(c.x, c.y);
  await page.mouse.down();
  await page.$eval(KNOB('Gain'), (n) => n.dispatchEvent(new PointerEvent('pointermove', {
    bubbles: true, pointerId: 1, isPrimary: true, pointerType: 'mouse', clientX: 0, clientY: 0, buttons: 0,
  })));
  assert.equal(await page.$eval(KNOB('Gain'), (n) => n.classList.contains('turning')), false);
  await page.mouse.move(c.x, c.y - 60, { steps: 3 });
  assert.deepEqual(await states(page), []);
  await page.mouse.up();
  await page.context().close();
});

test('knob keys and wheel: arrows step, Shift+wheel goes down and up, small deltas add up', async () => {
  const page = await withBand('b1');
  await page.focus(KNOB('Gain'));
  await page.keyboard.press('ArrowUp');
  const up = r1(GAIN.fromN(GAIN.toN(-4.25) + 0.02));
  assert.equal(band((await states(page)).at(-1), 'b1').gainDb, up);
  await page.keyboard.press('Shift+ArrowLeft');
  assert.equal(band((await states(page)).at(-1), 'b1').gainDb, r1(GAIN.fromN(GAIN.toN(up) - 0.002)));
  assert.equal(await page.$eval(FIELD('Gain'), (n) => n.value), band((await states(page)).at(-1), 'b1').gainDb.toFixed(1));

  // A notch of the wheel is one step (down for a positive delta).
  await clearSent(page);
  const c = await centre(page, KNOB('Q'));
  await page.mouse.move(c.x, c.y);
  await page.mouse.wheel(0, 100);
  await page.waitForFunction(() => window.__sent.length === 1);
  const q1 = band((await states(page))[0], 'b1').q;
  assert.equal(q1, r2(Q.fromN(Q.toN(4.2) - 0.01)));
  // Shift+wheel arrives as horizontal movement: it counts, both ways, at the fine step.
  await page.keyboard.down('Shift');
  await page.mouse.wheel(100, 0);
  await page.waitForFunction(() => window.__sent.length === 2);
  await page.mouse.wheel(-100, 0);
  await page.waitForFunction(() => window.__sent.length === 3);
  await page.keyboard.up('Shift');
  const [, down, back] = (await states(page)).map((s) => band(s, 'b1').q);
  assert.equal(down, r2(Q.fromN(Q.toN(q1) - 0.002)));
  assert.ok(back > down, `${back} > ${down}`);

  // A trackpad's small deltas add up to one step; an event with no movement changes nothing.
  await clearSent(page);
  const count = await page.$eval(KNOB('Q'), (n) => {
    const fire = (dx, dy) => n.dispatchEvent(new WheelEvent('wheel', { deltaX: dx, deltaY: dy, bubbles: true, cancelable: true }));
    const out = [];
    fire(0, 0);
    out.push(window.__sent.length);
    for (let i = 0; i < 9; i++) fire(0, -4);
    out.push(window.__sent.length);
    fire(0, -4);
    out.push(window.__sent.length);
    for (let i = 0; i < 10; i++) fire(0, -4);
    out.push(window.__sent.length);
    return out;
  });
  assert.deepEqual(count, [0, 0, 1, 2]);
  await page.context().close();
});

test('number fields: commit once on Enter, clamp, and send nothing for text that is not a number', async () => {
  const page = await withBand('b1');
  await page.click(FIELD('Gain'));
  await page.keyboard.type('999');
  await page.keyboard.press('Enter');
  let s = await states(page);
  assert.equal(s.length, 1, 'Enter commits once; leaving the field after it sends nothing more');
  assert.equal(band(s[0], 'b1').gainDb, 12);
  assert.equal(await page.$eval(FIELD('Gain'), (n) => n.value), '12.0');

  // Text the browser cannot read as a number sends nothing and shows the value again.
  await clearSent(page);
  for (const typed of ['1,5', '-', '1e', '']) {
    await page.click(FIELD('Freq'));
    await page.keyboard.press('Backspace');
    if (typed) await page.keyboard.type(typed);
    await page.keyboard.press('Tab');
    assert.equal(await page.$eval(FIELD('Freq'), (n) => n.value), '96', typed);
  }
  // Escape puts the text back and sends nothing; entering and leaving a field sends nothing.
  await page.click(FIELD('Q'));
  await page.keyboard.type('7');
  await page.keyboard.press('Escape');
  assert.equal(await page.$eval(FIELD('Q'), (n) => n.value), '4.20');
  await page.click(FIELD('Q'));
  await page.keyboard.press('Tab');
  assert.deepEqual(await sent(page), []);

  // The arrow keys step the text and commit right after.
  await page.click(FIELD('Freq'));
  await page.keyboard.press('ArrowUp');
  await page.waitForFunction(() => window.__sent.length === 1);
  s = await states(page);
  assert.equal(band(s[0], 'b1').freqHz, 96.1);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a field left untouched never overwrites what the host moved while it had focus', async () => {
  const page = await chrome.open();
  await host(page, 'restore', JSON.stringify(ROOM));
  await page.click('.scell >> text=Output');
  const field = '.cellpanel input[type=number][aria-label="Trim"]';
  await page.click(field);
  await host(page, 'params', { correctionPct: 65, delayLeftMs: 0.354, delayRightMs: 0, outputDb: -6, bypass: false });
  assert.equal(await page.$eval(field, (n) => n.value), '0.0', 'a focused field is not rewritten');
  await page.keyboard.press('Tab');
  assert.deepEqual(await sent(page), [['ready', {}]]);
  assert.equal(await page.$eval(field, (n) => n.value), '-6.0');
  // Edited, it commits on leaving.
  await page.click(field);
  await page.keyboard.type('-7.25');
  await page.keyboard.press('Tab');
  const s = await states(page);
  assert.equal(s.length, 1);
  assert.equal(s[0].outputDb, -7.2);
  await page.context().close();
});
