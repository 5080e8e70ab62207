'use strict';
// The console from the keyboard in WebKitGTK, the engine of the plug-in's window here, with real
// key and pointer input: texts with a comma refused, a pressed knob taking the keys, and where
// the focus is after Enter in a field and after a control rebuilds the screen.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startWebKit, KEY, states, band, typeKeys, selectAll, valueOf } = require('./webkit');
const { TAB, ENTER, ESCAPE, SPACE, UP } = KEY;
const { roomState } = require('./harness');

let wk;
test.before(async () => { wk = await startWebKit(); });
test.after(async () => { if (wk) await wk.close(); });

const ROOM = roomState([
  { id: 'b0', freqHz: 45, gainDb: -5.1, q: 5.2 },
  { id: 'b1', freqHz: 96, gainDb: -4.25, q: 4.2, stereo: 'left' },
  { id: 'b2', freqHz: 8000, gainDb: -2.1, q: 1 },
], { delayLeftMs: 0.354 });

const clickOn = async (page, selector) => {
  const m = await page.exec((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
  }, selector);
  await page.click(m.x, m.y);
};
const openCell = (page, label) => page.exec((l) => [...document.querySelectorAll('.scell')].find((n) => n.querySelector('.k').textContent === l).click(), label);
/** What has the keyboard focus: a strip cell by its name, anything else by its accessible name
    or its text; "BODY" for nothing. */
const focused = (page) => page.exec(() => {
  const a = document.activeElement;
  if (!a || a === document.body) return 'BODY';
  if (a.classList.contains('scell')) return 'cell ' + a.querySelector('.k').textContent;
  return a.getAttribute('aria-label') || a.textContent.trim();
});
const KNOB = (label) => `.bandbar .knob3[aria-label="${label}"]`;
const FIELD = (label) => `.bandbar input[aria-label="${label}"]`;

/** ROOM restored at 1120 x 860, the 96 Hz band selected from its row, the given panel open. */
async function withBand(cell = 'Filters') {
  const { page } = wk;
  await page.viewport(1120, 860);
  await page.goto();
  await page.host('restore', JSON.stringify(ROOM));
  await openCell(page, 'Filters');
  await page.exec(() => document.querySelector('.bandtable tbody tr:nth-child(2) td').click());
  await page.until(() => document.querySelector('.bandbar .knob3'));
  if (cell !== 'Filters') await openCell(page, cell);
  await page.clearSent();
  return page;
}

test('texts with a comma are refused in the band bar, the table, the delay and the trim', async () => {
  const TEXTS = [',5', '-,5', '0,5', '1,5', ',1.5'];
  const fields = [
    { what: 'band bar Q', cell: 'Filters', field: FIELD('Q'), read: (s) => band(s, 'b1').q, shown: '4.20', sends: {} },
    { what: 'table Gain', cell: 'Filters', field: '.bandtable tbody tr:nth-child(1) input[aria-label="Gain"]', read: (s) => band(s, 'b0').gainDb, was: -5.1, shown: '-5.1', sends: { '0,5': [0], '1,5': [1] } },
    { what: 'left delay', cell: 'Speaker timing', field: '.cellpanel input[type=number][aria-label="Left speaker delay"]', read: (s) => s.delayLeftMs, shown: '0.354', sends: {} },
    { what: 'trim', cell: 'Output', field: '.cellpanel input[type=number][aria-label="Trim"]', read: (s) => s.outputDb, shown: '0.0', sends: {} },
  ];
  for (const f of fields) {
    const page = await withBand(f.cell);
    for (const typed of TEXTS) {
      const what = `${f.what}: "${typed}"`;
      await page.clearSent();
      await clickOn(page, f.field);
      await selectAll(page);
      await typeKeys(page, typed + TAB);
      const on = f.sends[typed] || [];
      assert.deepEqual((await states(page)).map(f.read), on.length ? [...on, f.was] : [], what);
      assert.equal(await valueOf(page, f.field), f.shown, what);
    }
  }
});

test('a pressed knob takes the keys: after the Amount slider, the arrows move the Gain knob', async () => {
  const page = await withBand('Amount');
  // On the thumb, at 65 %.
  const r = await page.exec(() => document.querySelector('.cellpanel input[type=range]').getBoundingClientRect().toJSON());
  await page.click(r.x + 7 + (r.width - 14) * 0.65, r.y + r.height / 2);
  await page.clearSent();
  await clickOn(page, KNOB('Gain'));
  await typeKeys(page, UP + UP);
  const s = await states(page);
  assert.equal(s.length, 2);
  assert.deepEqual(s.map((x) => x.correctionPct), [65, 65], 'the amount stays');
  assert.ok(band(s[1], 'b1').gainDb > band(s[0], 'b1').gainDb && band(s[0], 'b1').gainDb > -4.25, JSON.stringify(s.map((x) => band(x, 'b1').gainDb)));
  assert.equal(await focused(page), 'Gain');
});

test('Enter and Escape in a band-bar field keep the focus; the next Tab goes to the next control', async () => {
  const page = await withBand();
  await clickOn(page, FIELD('Gain'));
  await typeKeys(page, '-3' + ENTER);
  assert.deepEqual((await states(page)).map((s) => band(s, 'b1').gainDb), [-3]);
  assert.equal(await focused(page), 'Gain');
  await typeKeys(page, '-2' + ENTER);
  await typeKeys(page, '7' + ESCAPE);
  assert.equal(await focused(page), 'Gain');
  assert.equal(await valueOf(page, FIELD('Gain')), '-2.0');
  await typeKeys(page, TAB);
  assert.equal(await focused(page), 'Q');
  assert.deepEqual((await states(page)).map((s) => band(s, 'b1').gainDb), [-3, -2]);
});

test('Enter or Space on a strip cell, a phase choice or the band\'s switch: the focus stays for the next Tab', async () => {
  const page = await withBand('Amount');
  await page.exec(() => [...document.querySelectorAll('.scell')].find((n) => n.textContent.startsWith('Phase')).focus());
  await typeKeys(page, ENTER);
  await page.until(() => document.querySelector('.cellpanelhead')?.textContent === 'Phase');
  assert.equal(await focused(page), 'cell Phase');
  await typeKeys(page, TAB);
  assert.equal(await focused(page), 'cell Speaker timing');
  await page.exec(() => [...document.querySelectorAll('.segbtn')].find((n) => n.textContent === 'Linear').focus());
  await typeKeys(page, SPACE);
  await page.until(() => document.querySelector('.crow.sub'));
  assert.equal(await focused(page), 'Linear');
  await typeKeys(page, TAB);
  assert.equal(await focused(page), 'Short');
  await page.exec(() => document.querySelector('.bandbar .bb-act .rowbtn').focus());
  await typeKeys(page, ENTER);
  await page.until(() => document.querySelector('.bandbar .bb-act .rowbtn').textContent === 'Off');
  assert.equal(await focused(page), 'Off');
  await typeKeys(page, TAB);
  assert.equal(await focused(page), '\u00d7');
  assert.deepEqual((await states(page)).map((s) => [s.phaseMode, band(s, 'b1').on]), [['linear', true], ['linear', false]]);
});
