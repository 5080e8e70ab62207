'use strict';
// The band bar under the plot and its two controls, the knob and the number field, in Chromium.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startChromium, sent, clearSent, host, text } = require('./chromium');
const { outputPath, roomState } = require('./harness');
const { bandBarProblems } = require('./layout-checks');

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
async function withBand(id, opts, room = ROOM) {
  const page = await chrome.open(opts);
  await host(page, 'restore', JSON.stringify(room));
  await page.click('.scell >> text=Filters');
  const i = room.bands.findIndex((b) => b.id === id);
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
const ROW = (i) => `.bandtable tbody tr >> nth=${i}`;
const value = (page, selector) => page.$eval(selector, (n) => n.value);

/** Where the plot paints a frequency and gain, in viewport pixels, on a gain axis of ±maxDb. */
const plotPoint = (page, freqHz, gainDb, maxDb = 12) => page.$eval('canvas.plot', (n, [f, d, m]) => {
  const r = n.getBoundingClientRect(), z = r.width / n.clientWidth;
  const x0 = 34, x1 = n.clientWidth - 16, top = 16, bot = n.clientHeight - 26;
  return { x: r.x + (x0 + Math.log(f / 20) / Math.log(1000) * (x1 - x0)) * z, y: r.y + ((top + bot) / 2 - d / m * (bot - top) / 2) * z };
}, [freqHz, gainDb, maxDb]);
const pressDot = async (page, id) => {
  const b = ROOM.bands.find((x) => x.id === id);
  const p = await plotPoint(page, b.freqHz, b.gainDb);
  await page.mouse.click(p.x, p.y);
};

test('the bar shows the selected band, keeps its height, and empties on ×', async () => {
  const page = await withBand('b1');
  assert.equal(await text(page, '.bb-id > .k'), '96 Hz G2');
  assert.equal(await text(page, '.bb-sub'), 'Bell\u00b7Lthis side only');
  assert.equal(await text(page, '.inspwidth'), r2(2 * Math.asinh(1 / 8.4) / Math.LN2).toFixed(2) + ' oct wide');
  assert.deepEqual(await page.$$eval('.bandbar input', (ns) => ns.map((n) => n.value)), ['96', '-4.3', '4.20']);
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
  assert.equal(await page.$eval(field, (n) => n.value), '-6.0', 'a focused field nobody typed in shows the host\'s value');
  await page.keyboard.press('Tab');
  assert.deepEqual(await sent(page), [['ready', {}]]);
  assert.equal(await page.$eval(field, (n) => n.value), '-6.0');
  // Edited, it commits on leaving.
  await page.click(field);
  await page.keyboard.type('-7.25');
  await page.keyboard.press('Tab');
  const s = await states(page);
  assert.equal(s.length, 1);
  assert.equal(s[0].outputDb, -7.3, 'halves are rounded away from zero');
  await page.context().close();
});

test('an edit under way in a field is settled before anything else rebuilds the bar, one rebuild at a time', async () => {
  // Each case types -9 into the Gain field of the 96 Hz band, presses no Enter, and then does
  // something that shows another band or none, or replaces the room.
  const cases = [
    { what: 'a press on another dot', act: (page) => pressDot(page, 'b2'), id: '8.0k HzBell\u00b7both channels', width: '1.39 oct wide' },
    { what: 'a press on empty plot', act: async (page) => { const p = await plotPoint(page, 300, 9); await page.mouse.click(p.x, p.y); }, id: null },
    { what: 'a click on another row of the table', act: (page) => page.click(ROW(0), { position: { x: 12, y: 12 } }), id: '45 Hz F\u266f1Bell\u00b7both channels', width: '0.28 oct wide' },
    { what: 'the \u00d7', act: (page) => page.click('.inspclose'), id: null },
    // Assistive technology activates a row with a click alone: no mouse, the focus stays put.
    { what: 'a row activated without the mouse', act: (page) => page.$eval(`${ROW(2)} >> td >> nth=0`, (n) => n.click()), id: '8.0k HzBell\u00b7both channels', width: '1.39 oct wide' },
  ];
  for (const c of cases) {
    const page = await withBand('b1');
    await page.click(FIELD('Gain'));
    await page.keyboard.type('-9');
    await c.act(page);
    const s = await states(page);
    assert.ok(s.length >= 1, c.what);
    assert.equal(band(s[0], 'b1').gainDb, -9, `${c.what}: the typed value is sent first`);
    assert.equal(band(s.at(-1), 'b1').gainDb, -9, c.what);
    if (c.id == null) {
      assert.equal(await text(page, '.bandbar'), 'No filter selected \u2014 click a dot on the curve.', c.what);
    } else {
      assert.equal(await text(page, '.bb-id'), c.id, c.what);
      assert.equal(await text(page, '.inspwidth'), c.width, c.what);
      assert.equal(await page.$$eval('.bandbar .bb-in', (ns) => ns.length), 1, c.what);
    }
    assert.equal(await page.$eval(`${ROW(1)} >> input[aria-label="Gain"]`, (n) => n.value), '-9', c.what);
    assert.deepEqual(page.errors, [], c.what);
    await page.context().close();
  }

  // A press on the dot of the band being typed for: the typed value stands, and the press only
  // selects (the dot is no longer where it was pressed); the next press drags it from there.
  let page = await withBand('b1');
  await page.click(FIELD('Gain'));
  await page.keyboard.type('-9');
  let p = await plotPoint(page, 96, -4.25);
  await page.mouse.move(p.x, p.y);
  await page.mouse.down();
  await page.mouse.move(p.x + 40, p.y, { steps: 2 });
  await page.mouse.up();
  assert.deepEqual((await states(page)).map((s) => [band(s, 'b1').freqHz, band(s, 'b1').gainDb]), [[96, -9]]);
  await clearSent(page);
  p = await plotPoint(page, 96, -9);
  await page.mouse.move(p.x, p.y);
  await page.mouse.down();
  await page.mouse.move(p.x + 40, p.y, { steps: 2 });
  await page.mouse.up();
  const last = band((await states(page)).at(-1), 'b1');
  assert.ok(last.freqHz > 100 && last.gainDb === -9, JSON.stringify(last));
  await page.context().close();

  // A restore rebuilds the bar: nothing is sent back to the host that restored, and the text stays
  // the user's, to be committed on leaving. A "params" leaves the typing alone.
  page = await withBand('b1');
  await page.click(FIELD('Gain'));
  await page.keyboard.type('-9');
  await host(page, 'params', { correctionPct: 50, delayLeftMs: 0.354, delayRightMs: 0, outputDb: 0, bypass: false });
  assert.equal(await value(page, FIELD('Gain')), '-9');
  await host(page, 'restore', JSON.stringify(ROOM));
  assert.deepEqual(await sent(page), []);
  assert.equal(await text(page, '.bb-id'), '96 Hz G2Bell\u00b7Lthis side only');
  assert.equal(await value(page, FIELD('Gain')), '-9');
  await page.click('.curvehead');
  assert.deepEqual((await states(page)).map((s) => band(s, 'b1').gainDb), [-9]);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a knob press settles the field first, and the field shows what the knob sets while it turns', async () => {
  const page = await withBand('b1');
  await page.click(FIELD('Gain'));
  await page.keyboard.type('5');
  const c = await centre(page, KNOB('Gain'));
  await page.mouse.move(c.x, c.y);
  await page.mouse.down();
  assert.deepEqual((await states(page)).map((s) => band(s, 'b1').gainDb), [5], 'the press commits the field');
  await page.mouse.move(c.x, c.y + 30);
  assert.equal(await value(page, FIELD('Gain')), '-2.0');
  await page.mouse.move(c.x, c.y + 90);
  assert.equal(await value(page, FIELD('Gain')), '-16.0');
  await page.mouse.up();
  await page.click('.curvehead');
  assert.deepEqual((await states(page)).map((s) => band(s, 'b1').gainDb), [5, -2, -16]);
  assert.equal(await text(page, '.bb-id > .k'), '96 Hz G2');

  // The wheel over a knob likewise: the typed Q first, then one step from it.
  await clearSent(page);
  await page.click(FIELD('Q'));
  await page.keyboard.type('7');
  const q = await centre(page, KNOB('Q'));
  await page.mouse.move(q.x, q.y);
  await page.mouse.wheel(0, 100);
  await page.waitForFunction(() => window.__sent.length >= 2, null, { timeout: 60000 }).catch(() => {});
  const qs = (await states(page)).map((s) => band(s, 'b1').q);
  assert.deepEqual(qs, [7, r2(Q.fromN(Q.toN(7) - 0.01))]);
  assert.equal(await value(page, FIELD('Q')), qs[1].toFixed(2));
  await page.click('.curvehead');
  assert.equal((await states(page)).length, 2);

  // And the wheel over the band's own dot on the plot (a room moving 16 dB is drawn on ±18 dB).
  await clearSent(page);
  await page.click(FIELD('Q'));
  await page.keyboard.type('3');
  const dot = await plotPoint(page, 96, -16, 18);
  await page.mouse.move(dot.x, dot.y);
  await page.mouse.wheel(0, -100);
  await page.waitForFunction(() => window.__sent.length >= 2, null, { timeout: 60000 }).catch(() => {});
  assert.deepEqual((await states(page)).map((s) => band(s, 'b1').q), [3, 3.36]);
  assert.equal(await value(page, FIELD('Q')), '3.36');
  await page.click('.curvehead');
  assert.equal((await states(page)).length, 2);
  await page.context().close();
});

test('a double-click on a knob restores the profile\'s value exactly, so the room no longer reads edited', async () => {
  const page = await withBand('b1');
  const meta = '3 filters \u00b7 65% correction \u00b7 delay 0.354 / 0.000 ms';
  assert.equal(await text(page, '#profileMeta'), meta);
  for (const label of ['Gain', 'Freq', 'Q']) {
    await page.focus(KNOB(label));
    await page.keyboard.press('ArrowUp');
    assert.equal(await text(page, '#profileMeta'), meta + ' \u00b7 edited', label);
    await page.dblclick(KNOB(label));
    assert.equal(await text(page, '#profileMeta'), meta, label);
  }
  assert.deepEqual(band((await states(page)).at(-1), 'b1'), ROOM.bands[1]);
  assert.equal(await value(page, FIELD('Gain')), '-4.3');
  await page.context().close();
});

test('number fields in the bar, the table, the delays and the trim: a corrected comma is taken, a refused text puts the value back', async () => {
  const fields = [
    // The table sends each keystroke that reads as a number in range; the others send on leaving.
    { what: 'band bar', cell: null, field: FIELD('Gain'), read: (s) => band(s, 'b1').gainDb, refused: [] },
    { what: 'table', cell: null, field: `${ROW(0)} >> input[aria-label="Gain"]`, read: (s) => band(s, 'b0').gainDb, refused: [3, 2.5] },
    { what: 'delay', cell: 'Speaker timing', field: '.cellpanel input[type=number][aria-label="Left speaker delay"]', read: (s) => s.delayLeftMs, refused: [] },
    { what: 'trim', cell: 'Output', field: '.cellpanel input[type=number][aria-label="Trim"]', read: (s) => s.outputDb, refused: [] },
  ];
  for (const f of fields) {
    const page = await withBand('b1');
    if (f.cell) await page.click(`.scell >> text=${f.cell}`);
    // "1,5" loses its comma; all of it typed over as "1.5" is a number again.
    await page.click(f.field);
    await page.keyboard.press('Control+A');
    await page.keyboard.type('1,5');
    await page.keyboard.press('Control+A');
    await page.keyboard.type('1.5');
    await page.keyboard.press('Enter');
    assert.equal(f.read((await states(page)).at(-1)), 1.5, f.what);
    // Cut back to before the dropped comma, the text is a number again too.
    await page.click(f.field);
    await page.keyboard.press('Control+A');
    await page.keyboard.type('2,5');
    await page.keyboard.press('Backspace');
    await page.keyboard.type('.5');
    await page.keyboard.press('Tab');
    assert.equal(f.read((await states(page)).at(-1)), 2.5, f.what);
    // As typed, "3,5" is still refused: the value is back where it was when the field took focus.
    await clearSent(page);
    await page.click(f.field);
    await page.keyboard.press('Control+A');
    await page.keyboard.type('3,5');
    await page.keyboard.press('Tab');
    assert.equal(Number(await value(page, f.field)), 2.5, f.what);
    assert.deepEqual((await states(page)).map(f.read), f.refused, f.what);
    await page.context().close();
  }

  // In the table each keystroke that reads sends: "-1,5" sent -1 on the way. Refused on leaving,
  // the band goes back to its gain at focus, and that is sent.
  let page = await withBand('b1');
  const gain0 = `${ROW(0)} >> input[aria-label="Gain"]`;
  await page.click(gain0, { clickCount: 3 });
  await page.keyboard.type('-1,5');
  await page.keyboard.press('Tab');
  assert.deepEqual((await states(page)).map((s) => band(s, 'b0').gainDb), [-1, -5.1]);
  assert.equal(await value(page, gain0), '-5.1');
  await page.context().close();

  // A field's arrow steps send as they go; a text refused when the field is left puts the value
  // it had at focus back, and sends it.
  page = await withBand('b1');
  await page.click('.scell >> text=Output');
  const trim = '.cellpanel input[type=number][aria-label="Trim"]';
  await page.click(trim);
  await page.keyboard.press('ArrowUp');
  await page.waitForFunction(() => window.__sent.length === 1);
  await page.keyboard.press('ArrowUp');
  await page.waitForFunction(() => window.__sent.length === 2);
  await page.keyboard.press('Control+A');
  await page.keyboard.press('Backspace');
  await page.keyboard.press('Tab');
  assert.deepEqual((await states(page)).map((s) => s.outputDb), [0.1, 0.2, 0]);
  assert.equal(await value(page, trim), '0.0');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('fine steps at a low Q move one unit of its rounding; a step that changes nothing sends nothing', async () => {
  const room = roomState([{ id: 'b0', freqHz: 45, gainDb: 11.9, q: 0.2 }]);
  const page = await withBand('b0', undefined, room);
  const qs = async () => (await states(page)).map((s) => band(s, 'b0').q);
  await page.focus(KNOB('Q'));
  await page.keyboard.press('Shift+ArrowUp');
  await page.keyboard.press('Shift+ArrowDown');
  await page.keyboard.press('Shift+ArrowDown');
  assert.deepEqual(await qs(), [0.21, 0.2, 0.19]);
  // Shift+wheel arrives as horizontal movement.
  const c = await centre(page, KNOB('Q'));
  await page.mouse.move(c.x, c.y);
  await page.keyboard.down('Shift');
  await page.mouse.wheel(100, 0);
  await page.waitForFunction(() => window.__sent.length >= 4, null, { timeout: 60000 }).catch(() => {});
  await page.keyboard.up('Shift');
  assert.deepEqual(await qs(), [0.21, 0.2, 0.19, 0.18]);
  assert.equal(await value(page, FIELD('Q')), '0.18');

  // At the ends of a range a step changes nothing, and nothing is sent.
  await page.click(FIELD('Q'));
  await page.keyboard.type('0.1');
  await page.keyboard.press('Enter');
  await clearSent(page);
  await page.focus(KNOB('Q'));
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Shift+ArrowLeft');
  await page.focus(KNOB('Gain'));
  await page.keyboard.press('ArrowUp');
  assert.equal((await states(page)).length, 1, 'the gain steps to its top');
  await page.keyboard.press('ArrowUp');
  const g = await centre(page, KNOB('Gain'));
  await page.mouse.move(g.x, g.y);
  await page.mouse.wheel(0, -100);
  await page.waitForTimeout(100);
  assert.deepEqual((await states(page)).map((s) => [band(s, 'b0').q, band(s, 'b0').gainDb]), [[0.1, 12]]);
  await page.context().close();
});

test('the knob as drawn: 1 kHz on the Freq dial, the Gain fill from 0 dB, the pointer, the accessible value', async () => {
  const room = roomState([{ id: 'b0', freqHz: 1000, gainDb: -6, q: 1 }, { id: 'b1', freqHz: 10, gainDb: 3, q: 24 }]);
  // A point of the dial at position n (0 at the lower left, 1 at the lower right, clockwise).
  const dial = (n, r = 17) => {
    const a = (-225 + 270 * n) * Math.PI / 180;
    return [23 + r * Math.cos(a), 23 + r * Math.sin(a)];
  };
  const drawn = (page, label) => page.$eval(KNOB(label), (svg) => {
    const fill = svg.querySelector('.k-fill'), ptr = svg.querySelector('.k-ptr');
    const len = fill.getAttribute('d') ? fill.getTotalLength() : 0;
    const ends = len ? [fill.getPointAtLength(0), fill.getPointAtLength(len)].map((p) => [p.x, p.y]) : [];
    const m = ptr.transform.baseVal.consolidate().matrix;
    const tip = [m.a * 23 + m.c * 9 + m.e, m.b * 23 + m.d * 9 + m.f];
    return { ends, tip, aria: ['aria-valuenow', 'aria-valuemin', 'aria-valuemax', 'role'].map((k) => svg.getAttribute(k)) };
  });
  const near = (got, want, what) => assert.ok(Math.hypot(got[0] - want[0], got[1] - want[1]) < 0.05, `${what}: ${got} vs ${want}`);
  const ZERO = 30 / 42; // 0 dB on the gain dial: 0.714

  let page = await withBand('b0', undefined, room);
  let d = await drawn(page, 'Freq');
  near(d.tip, dial(0.592, 14), 'the Freq pointer at 1 kHz');
  near(d.ends[0], dial(0), 'the Freq fill from the bottom of the range');
  near(d.ends[1], dial(0.592), 'to 1 kHz');
  assert.deepEqual(d.aria, ['1000', '10', '24000', 'slider']);
  d = await drawn(page, 'Gain');
  // A cut fills from its value up to 0 dB, to the left of the 0 dB mark.
  near(d.ends[0], dial(24 / 42), 'a cut of 6 dB');
  near(d.ends[1], dial(ZERO), 'up to 0 dB');
  near(d.tip, dial(24 / 42, 14), 'the Gain pointer');
  assert.deepEqual(d.aria, ['-6.0', '-30', '12', 'slider']);
  d = await drawn(page, 'Q');
  near(d.tip, dial(Math.log(10) / Math.log(240), 14), 'the Q pointer at 1');
  assert.deepEqual(d.aria, ['1.00', '0.1', '24', 'slider']);
  await page.context().close();

  // A boost fills from 0 dB to the right; at the ends of a range the pointer sits at the ends of
  // the dial and a fill from the bottom has no length.
  page = await withBand('b1', undefined, room);
  d = await drawn(page, 'Gain');
  near(d.ends[0], dial(ZERO), 'a boost from 0 dB');
  near(d.ends[1], dial(33 / 42), 'to +3 dB');
  d = await drawn(page, 'Freq');
  near(d.tip, dial(0, 14), 'the Freq pointer at 10 Hz');
  assert.deepEqual(d.ends, []);
  d = await drawn(page, 'Q');
  near(d.tip, dial(1, 14), 'the Q pointer at 24');
  near(d.ends[1], dial(1), 'the Q fill to the top of the range');
  await page.context().close();
});

test('the band table follows a knob turn: its fields, its Cut or Boost, note and Applied', async () => {
  const page = await withBand('b1');
  const row = () => page.$eval('.bandtable tbody tr:nth-child(2)', (r) => [r.cells[0].textContent,
    ...[...r.querySelectorAll('input')].map((n) => n.value), r.cells[2].className, r.cells[5].textContent]);
  assert.deepEqual(await row(), ['Cut \u00b7 96 Hz  G2', '96', '-4.25', '4.2', 'cut', '\u22122.8 dB']);
  const c = await centre(page, KNOB('Gain'));
  await page.mouse.move(c.x, c.y);
  await page.mouse.down();
  await page.mouse.move(c.x, c.y - 60, { steps: 3 });
  await page.mouse.up();
  assert.deepEqual(await row(), ['Boost \u00b7 96 Hz  G2', '96', '9.8', '4.2', 'boost', '+6.4 dB']);
  await page.focus(KNOB('Freq'));
  await page.keyboard.press('ArrowUp');
  const f = r1(FREQ.fromN(FREQ.toN(96) + 0.02));
  assert.equal(f, 112.2);
  assert.deepEqual(await row(), ['Boost \u00b7 112.2 Hz  A2', '112.2', '9.8', '4.2', 'boost', '+6.4 dB']);
  await page.context().close();
});

test('the bar keeps one height with and without a band, in every window size and scale', async () => {
  const shot = new Set(['1120x860 fit', '720x520 fit', '1120x860 1.25']);
  for (const [width, height] of [[1120, 860], [720, 520], [900, 700], [1600, 1000]]) {
    for (const ui of ['fit', '1', '1.25', '1.5']) {
      const what = `${width}x${height} ${ui}`;
      const page = await chrome.open({ width, height, storage: { 'velmora.plugin.ui.v1': ui } });
      await host(page, 'restore', JSON.stringify(ROOM));
      // The heights of the bar and the plot, and the plot's place above the bar (the page may
      // scroll at a scale larger than the window).
      const boxes = () => page.evaluate(() => {
        const [bar, plot] = ['.bandbar', 'canvas.plot'].map((s) => document.querySelector(s).getBoundingClientRect());
        return [bar.height, plot.height, bar.top - plot.top].map((v) => Math.round(v * 10) / 10);
      });
      const empty = await boxes();
      if (shot.has(what)) await page.screenshot({ path: outputPath(`chromium-bandbar-empty-${what.replace(' ', '-')}.png`) });
      await pressDot(page, 'b1');
      assert.equal(await text(page, '.bb-id > .k'), '96 Hz G2', what);
      assert.deepEqual(await boxes(), empty, `${what}: the bar and the plot stay put when a dot is clicked`);
      if (shot.has(what)) await page.screenshot({ path: outputPath(`chromium-bandbar-band-${what.replace(' ', '-')}.png`) });
      // Everything the bar shows lies inside it, and its identity, its actions and its knobs do
      // not run into one another.
      const problems = await page.evaluate(bandBarProblems);
      assert.deepEqual(problems, [], what);
      await page.click('.inspclose');
      assert.deepEqual(await boxes(), empty, what);
      await page.context().close();
    }
  }
});
