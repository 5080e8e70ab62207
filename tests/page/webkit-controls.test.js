'use strict';
// The settings strip, a band table edit, a slider drag and a knob turn in WebKitGTK, the engine of
// the plug-in's window here, with real pointer and key input.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startWebKit, KEY, states, typeKeys } = require('./webkit');
const { TAB } = KEY;
const { outputPath, roomState } = require('./harness');

let wk;
test.before(async () => { wk = await startWebKit(); });
test.after(async () => { if (wk) await wk.close(); });

const ROOM = roomState([
  { id: 'b0', freqHz: 45, gainDb: -5.1, q: 5.2 },
  { id: 'b1', freqHz: 96, gainDb: -6, q: 4.2, stereo: 'left' },
], { delayLeftMs: 0.354 });
const PARAMS = { correctionPct: 65, delayLeftMs: 0.354, delayRightMs: 0, outputDb: 0, bypass: false };

async function fresh() {
  const { page } = wk;
  await page.viewport(1120, 860);
  await page.goto();
  await page.host('restore', JSON.stringify(ROOM));
  await page.clearSent();
  return page;
}

/** The middle of the first element matching the selector (and, when given, holding the text). */
const middle = (page, selector, txt) => page.exec((s, t) => {
  const n = [...document.querySelectorAll(s)].find((x) => t == null || x.textContent.includes(t));
  const r = n.getBoundingClientRect();
  return { x: r.x + r.width / 2, y: r.y + r.height / 2, left: r.left, width: r.width };
}, selector, txt == null ? null : txt);
const clickOn = async (page, selector, txt) => {
  const m = await middle(page, selector, txt);
  await page.click(m.x, m.y);
};
const cells = (page) => page.exec(() => [...document.querySelectorAll('.scell')].map((n) => [n.querySelector('.k').textContent, n.querySelector('.v b').textContent]));

test('the strip: cells, opening a panel with a click, Hide, and a screenshot of each panel', async () => {
  const page = await fresh();
  assert.deepEqual(await cells(page), [['Amount', '65'], ['Phase', 'Minimum'], ['Speaker timing', '0.35 / 0.00'], ['Output', '0.0'], ['Filters', '2']]);
  assert.equal(await page.exec(() => document.querySelector('.cellpanelhead').textContent), 'Amount');
  for (const [label, file] of [['Phase', 'phase'], ['Speaker timing', 'timing'], ['Output', 'output'], ['Filters', 'filters'], ['Amount', 'amount']]) {
    await clickOn(page, '.scell', label);
    await page.until((l) => document.querySelector('.cellpanelhead')?.textContent === l, label);
    // The rule slides under the open cell.
    const cell = await middle(page, '.scell.on');
    await page.until((l, w) => {
      const b = document.querySelector('.stripbar').getBoundingClientRect();
      return Math.abs(b.left - l) < 1 && Math.abs(b.width - w) < 1;
    }, cell.left, cell.width);
    await page.screenshot(outputPath(`webkit-panel-${file}-1120x860.png`));
  }
  await clickOn(page, '.panelhide');
  await page.until(() => !document.querySelector('.cellpanel'));
  assert.deepEqual(await page.sent(), []);
});

test('a band table edit: a gain of 30 sends 3, then 12 when the field is left', async () => {
  const page = await fresh();
  await clickOn(page, '.scell', 'Filters');
  await page.until(() => document.querySelector('.bandtable'));
  await clickOn(page, '.bandtable tbody tr input[aria-label="Gain"]');
  await page.exec(() => document.activeElement.select());
  await typeKeys(page, '30');
  assert.deepEqual((await states(page)).map((s) => s.bands[0].gainDb), [3]);
  await typeKeys(page, TAB);
  await page.until(() => window.__sent.length === 2);
  assert.deepEqual((await states(page)).map((s) => s.bands[0].gainDb), [3, 12]);
  assert.equal(await page.exec(() => document.querySelector('.bandtable tbody tr input[aria-label="Gain"]').value), '12');
  // Text the browser cannot read sends nothing.
  await page.clearSent();
  await clickOn(page, '.bandtable tbody tr input[aria-label="Freq"]');
  await page.exec(() => document.activeElement.select());
  await typeKeys(page, '1,5' + TAB);
  assert.deepEqual(await page.sent(), []);
  assert.equal(await page.exec(() => document.querySelector('.bandtable tbody tr input[aria-label="Freq"]').value), '45');
});

test('the amount slider: a drag sends one state per step; the host moves it once the mouse lets go', async () => {
  const page = await fresh();
  const r = await page.exec(() => document.querySelector('.cellpanel input[type=range]').getBoundingClientRect().toJSON());
  const xFor = (v) => Math.round(r.x + 7 + (r.width - 14) * v / 100);
  const y = Math.round(r.y + r.height / 2);
  const moves = [];
  for (let v = 66; v <= 80; v += 1) moves.push({ type: 'pointerMove', x: xFor(v), y, origin: 'viewport' });
  await page.pointer([{ type: 'pointerMove', x: xFor(65), y, origin: 'viewport' }, { type: 'pointerDown', button: 0 }, ...moves, { type: 'pointerUp', button: 0 }]);
  const pcts = (await states(page)).map((s) => s.correctionPct);
  assert.ok(pcts.length >= 5, String(pcts));
  for (let i = 1; i < pcts.length; i++) assert.ok(pcts[i] > pcts[i - 1], String(pcts));
  assert.ok(Math.abs(pcts.at(-1) - 80) <= 2, String(pcts));
  assert.equal(await page.exec(() => document.querySelector('.bignum.pct').textContent), `${pcts.at(-1)}%`);
  await page.host('params', { ...PARAMS, correctionPct: 30 });
  assert.equal(await page.exec(() => document.querySelector('.cellpanel input[type=range]').value), '30');
  assert.equal(await page.exec(() => document.querySelector('.cellpanel .crow .k small').textContent), 'a light touch');
});

test('a knob: a 90 px drag down moves half its travel; Shift mid-drag moves nothing', async () => {
  const page = await fresh();
  await clickOn(page, '.scell', 'Filters');
  const row = await middle(page, '.bandtable tbody tr:nth-child(2) td');
  await page.click(row.x - 30, row.y);
  await page.until(() => document.querySelector('.bandbar .knob3'));
  await page.clearSent();
  const k = await middle(page, '.knob3[aria-label="Gain"]');
  const x = Math.round(k.x), y = Math.round(k.y);
  const move = (dx, dy) => ({ type: 'pointerMove', x: x + dx, y: y + dy, origin: 'viewport' });
  const P = { type: 'pause', duration: 0 };
  const SHIFT = '\uE008';
  // Down 90 px, then Shift held for a sideways move, then 45 px more down at the fine rate.
  await page.together(
    [move(0, 0), { type: 'pointerDown', button: 0 }, move(0, 45), move(0, 90), P, move(1, 90), move(1, 135), { type: 'pointerUp', button: 0 }],
    [P, P, P, P, { type: 'keyDown', value: SHIFT }, P, P, P]);
  const gains = (await states(page)).map((st) => st.bands[1].gainDb);
  const half = Math.round((-6 - 0.5 * 42) * 10) / 10;
  assert.deepEqual(gains.slice(0, 3), [Math.round((-6 - 0.25 * 42) * 10) / 10, half, half]);
  assert.equal(gains.at(-1), Math.round((half - 42 / 16) * 10) / 10);
  assert.equal(await page.exec(() => document.querySelector('.knob3.turning')), null);
});
