'use strict';
// The band bar in WebKitGTK, the engine of the plug-in's window here, with real pointer and key
// input: a value typed and not yet entered when something else takes over the bar, number fields
// corrected after a comma, and one bar height with and without a band at each window size.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startWebKit, KEY, states, band, typeKeys, selectAll, valueOf } = require('./webkit');
const { TAB, ENTER } = KEY;
const { outputPath, roomState } = require('./harness');
const { bandBarProblems } = require('./layout-checks');

let wk;
test.before(async () => { wk = await startWebKit(); });
test.after(async () => { if (wk) await wk.close(); });

const ROOM = roomState([
  { id: 'b0', freqHz: 45, gainDb: -5.1, q: 5.2 },
  { id: 'b1', freqHz: 96, gainDb: -4.25, q: 4.2, stereo: 'left' },
  { id: 'b2', freqHz: 8000, gainDb: -2.1, q: 1 },
], { delayLeftMs: 0.354 });
const SCALE_KEY = 'velmora.plugin.ui.v1';

const textOf = (page, selector) => page.exec((s) => document.querySelector(s).textContent, selector);

/** The middle of the first element matching the selector, in viewport pixels. */
const middle = (page, selector) => page.exec((s) => {
  const r = document.querySelector(s).getBoundingClientRect();
  return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
}, selector);
const clickOn = async (page, selector) => {
  const m = await middle(page, selector);
  await page.click(m.x, m.y);
};

/** Where the plot paints a frequency and gain, in viewport pixels (the gain axis at ±12 dB). */
const plotPoint = (page, f, d) => page.exec((freqHz, gainDb) => {
  const n = document.querySelector('canvas.plot');
  const r = n.getBoundingClientRect(), z = r.width / n.clientWidth;
  const x0 = 34, x1 = n.clientWidth - 16, top = 16, bot = n.clientHeight - 26;
  return { x: r.x + (x0 + Math.log(freqHz / 20) / Math.log(1000) * (x1 - x0)) * z, y: r.y + ((top + bot) / 2 - gainDb / 12 * (bot - top) / 2) * z };
}, f, d);
const pressAt = async (page, f, d) => {
  const p = await plotPoint(page, f, d);
  await page.click(p.x, p.y);
};
const pressDot = (page, id) => {
  const b = ROOM.bands.find((x) => x.id === id);
  return pressAt(page, b.freqHz, b.gainDb);
};

const FIELD = (label) => `.bandbar input[aria-label="${label}"]`;

/** ROOM restored at 1120 x 860 with the 96 Hz band selected by a press on its dot. */
async function withBand(cell) {
  const { page } = wk;
  await page.viewport(1120, 860);
  await page.goto();
  await page.host('restore', JSON.stringify(ROOM));
  if (cell) {
    await page.exec((c) => [...document.querySelectorAll('.scell')].find((n) => n.querySelector('.k').textContent === c).click(), cell);
  }
  await pressDot(page, 'b1');
  // The press and release on the dot commit once.
  await page.until(() => document.querySelector('.bb-id > .k')?.textContent === '96 Hz G2' && window.__sent.some((m) => m.eventId === 'state'));
  await page.clearSent();
  return page;
}

test('a value typed in the bar is sent when the plot or a knob takes over, and kept through a restore', async () => {
  const cases = [
    { what: 'a press on another dot', act: (page) => pressDot(page, 'b2'), id: '8.0k HzBell\u00b7both channels', width: '1.39 oct wide' },
    { what: 'a press on empty plot', act: (page) => pressAt(page, 300, 9), id: null },
    { what: 'a press on a knob', act: (page) => clickOn(page, '.bandbar .knob3[aria-label="Q"]'), id: '96 Hz G2Bell\u00b7Lthis side only', width: '0.34 oct wide' },
    // Assistive technology activates a row with a click alone: no mouse, the focus stays put.
    { what: 'a row activated without the mouse', act: (page) => page.exec(() => document.querySelector('.bandtable tbody tr:nth-child(3) td').click()), id: '8.0k HzBell\u00b7both channels', width: '1.39 oct wide', cell: 'Filters' },
  ];
  for (const c of cases) {
    const page = await withBand(c.cell);
    await clickOn(page, FIELD('Gain'));
    await typeKeys(page, '-9');
    await c.act(page);
    const s = await states(page);
    assert.ok(s.length >= 1, `${c.what}: something is sent`);
    assert.equal(band(s[0], 'b1').gainDb, -9, `${c.what}: the typed value first`);
    assert.equal(band(s.at(-1), 'b1').gainDb, -9, c.what);
    if (c.id == null) {
      assert.equal(await textOf(page, '.bandbar'), 'No filter selected \u2014 click a dot on the curve.', c.what);
    } else {
      assert.equal(await textOf(page, '.bb-id'), c.id, c.what);
      assert.equal(await textOf(page, '.inspwidth'), c.width, c.what);
    }
    // Nothing is left pending: leaving whatever has focus now sends nothing more.
    await page.exec(() => document.activeElement && document.activeElement.blur());
    assert.equal((await states(page)).length, s.length, c.what);
  }

  // A restore rebuilds the bar: nothing is sent to the host that restored, and the text stays the
  // user's, committed when the field is left.
  const page = await withBand();
  await clickOn(page, FIELD('Gain'));
  await typeKeys(page, '-9');
  await page.host('restore', JSON.stringify(ROOM));
  assert.deepEqual(await page.sent(), []);
  assert.equal(await valueOf(page, FIELD('Gain')), '-9');
  await page.exec(() => document.activeElement && document.activeElement.blur());
  assert.deepEqual((await states(page)).map((s) => band(s, 'b1').gainDb), [-9]);
});

test('number fields: a click selects the whole text; a comma corrected is taken; in the table a refused text puts the band back', async () => {
  let page = await withBand();
  // Entered with a click, what is typed replaces the number.
  await clickOn(page, FIELD('Freq'));
  await typeKeys(page, '120' + TAB);
  assert.deepEqual((await states(page)).map((s) => band(s, 'b1').freqHz), [120]);
  await page.clearSent();
  await clickOn(page, FIELD('Gain'));
  await typeKeys(page, '1,5');
  await selectAll(page);
  await typeKeys(page, '1.5' + ENTER);
  assert.deepEqual((await states(page)).map((s) => band(s, 'b1').gainDb), [1.5]);
  // The comma taken out again: the text is a number.
  await clickOn(page, FIELD('Q'));
  await typeKeys(page, '2,5\uE003\uE003.5' + TAB);
  assert.equal(band((await states(page)).at(-1), 'b1').q, 2.5);

  // "-1,5" in the table sends -1 on the way; refused on leaving, the band is back at -5.1.
  page = await withBand('Filters');
  const gain0 = '.bandtable tbody tr:nth-child(1) input[aria-label="Gain"]';
  await clickOn(page, gain0);
  await page.exec(() => document.activeElement.select());
  await typeKeys(page, '-1,5' + TAB);
  assert.deepEqual((await states(page)).map((s) => band(s, 'b0').gainDb), [-1, -5.1]);
  assert.equal(await valueOf(page, gain0), '-5.1');
});

test('the bar keeps one height with and without a band, at each window size and scale', async () => {
  const { page } = wk;
  const shot = new Set(['1120x860 fit', '720x520 fit', '1120x860 1.25']);
  for (const [w, h, ui] of [[1120, 860, 'fit'], [1120, 860, '1.25'], [1120, 860, '1.5'], [720, 520, 'fit'], [720, 520, '1'], [720, 520, '1.5'], [900, 700, '1.25'], [900, 700, '1.5'], [1600, 1000, '1.5']]) {
    const what = `${w}x${h} ${ui}`;
    await page.viewport(w, h);
    await page.goto();
    try {
      await page.exec((k, v) => localStorage.setItem(k, v), SCALE_KEY, ui);
      await page.goto();
      await page.host('restore', JSON.stringify(ROOM));
      const boxes = () => page.exec(() => {
        const [bar, plot] = ['.bandbar', 'canvas.plot'].map((s) => document.querySelector(s).getBoundingClientRect());
        return [bar.height, plot.height, bar.top - plot.top].map((v) => Math.round(v * 10) / 10);
      });
      const empty = await boxes();
      if (shot.has(what)) await page.screenshot(outputPath(`webkit-bandbar-empty-${what.replace(' ', '-')}.png`));
      await pressDot(page, 'b1');
      await page.until(() => document.querySelector('.bb-id > .k')?.textContent === '96 Hz G2');
      assert.deepEqual(await boxes(), empty, `${what}: the bar and the plot stay put when a dot is clicked`);
      // Everything the bar shows lies inside it, and its identity, its actions and its knobs do
      // not run into one another.
      const problems = await page.exec(bandBarProblems);
      assert.deepEqual(problems, [], what);
      if (shot.has(what)) await page.screenshot(outputPath(`webkit-bandbar-band-${what.replace(' ', '-')}.png`));
    } finally {
      await page.exec((k) => localStorage.removeItem(k), SCALE_KEY);
    }
  }
});
