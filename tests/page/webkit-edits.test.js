'use strict';
// What the console sends from its fields in WebKitGTK, the engine of the plug-in's window here,
// with real key and pointer input: the cases of edit-cases.js, as console-edits.test.js runs them
// in Chromium.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startWebKit, KEY, states, typeKeys, selectAll, valueOf } = require('./webkit');
const { TAB, ENTER, SHIFT, END, LEFT, UP, DOWN } = KEY;
const L = require('./layout-checks');
const C = require('./edit-cases');
const { ROOM, PARAMS, band } = C;

let wk;
test.before(async () => { wk = await startWebKit(); });
test.after(async () => { if (wk) await wk.close(); });

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const clickOn = async (page, selector) => {
  const m = await page.exec((s) => {
    const n = document.querySelector(s);
    n.scrollIntoView({ block: 'nearest' });
    const r = n.getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
  }, selector);
  await page.click(m.x, m.y);
};
const focusOn = (page, selector) => page.exec((s) => document.querySelector(s).focus(), selector);
const openCell = (page, label) => page.exec((l) => [...document.querySelectorAll('.scell')].find((n) => n.querySelector('.k').textContent === l).click(), label);
const selectRow = (page, i) => page.exec((n) => document.querySelector(`.bandtable tbody tr:nth-child(${n + 1}) td`).click(), i);
const restore = (page, room = ROOM) => page.host('restore', JSON.stringify(room));

/** A page at the window size (with the scale stored, `ui`), booted: ROOM restored unless `empty`,
    its 96 Hz band selected from its row, `cell`'s panel open. */
async function withBand(cell = 'Filters', { width = 1120, height = 860, ui = null, empty = false } = {}) {
  const { page } = wk;
  await page.viewport(width, height);
  await page.goto();
  const stored = await page.exec(() => localStorage.getItem('velmora.plugin.ui.v1'));
  if (stored !== ui) {
    await page.exec((v) => (v ? localStorage.setItem('velmora.plugin.ui.v1', v) : localStorage.removeItem('velmora.plugin.ui.v1')), ui);
    await page.goto();
  }
  if (empty) return page;
  await restore(page);
  await openCell(page, 'Filters');
  await selectRow(page, 1);
  await page.until(() => document.querySelector('.bandbar .knob3'));
  if (cell !== 'Filters') await openCell(page, cell);
  await page.clearSent();
  return page;
}

async function failedDrop(page) {
  await page.exec(C.dropBrokenFile);
  await page.until(() => document.querySelector('.railwarn'));
}

const between = (page, b) => (b.kind === 'restore' ? restore(page) : b.kind === 'drop' ? failedDrop(page) : page.host('params', b.params));
const isFocused = (page, selector) => page.exec((s) => document.querySelector(s) === document.activeElement, selector);

test('typing through a restore, a failed drop and a "params": the text stays, and only what was typed is sent', async () => {
  for (const b of C.BETWEEN) {
    for (const t of C.TYPED) {
      const what = `${t.what} through ${b.what}`;
      const page = await withBand();
      await clickOn(page, t.field);
      await selectAll(page);
      await typeKeys(page, t.first);
      await between(page, b);
      assert.equal(await valueOf(page, t.field), t.shows, what);
      assert.equal(await isFocused(page, t.field), true, `${what}: focused`);
      await typeKeys(page, t.then + TAB);
      assert.deepEqual((await states(page)).map(t.read), t.sends, what);
    }
  }
  // The caret and selection stay too: "45" with the 5 selected and "9" typed, then the 9 selected;
  // a restore; "0" replaces the 9.
  const page = await withBand();
  await clickOn(page, C.ROW_FIELD(0, 'Freq'));
  const shiftLeft = [{ type: 'keyDown', value: SHIFT }, { type: 'keyDown', value: LEFT }, { type: 'keyUp', value: LEFT }, { type: 'keyUp', value: SHIFT }];
  await page.keys([{ type: 'keyDown', value: END }, { type: 'keyUp', value: END }, ...shiftLeft]);
  await typeKeys(page, '9');
  await page.keys(shiftLeft);
  await restore(page);
  await typeKeys(page, '0' + TAB);
  assert.deepEqual((await states(page)).map((s) => band(s, 'b0').freqHz), [49, 40]);
});

test('a field whose band a restore takes away goes with its text, and the focus to the nearest control that remains', async () => {
  for (const { field, restores, focused, shows } of C.GONE) {
    const page = await withBand();
    await clickOn(page, field);
    await selectAll(page);
    await typeKeys(page, '-2');
    await page.clearSent();
    await restore(page, restores);
    assert.equal(await isFocused(page, focused), true, `${field}: focus on ${focused}`);
    if (shows != null) assert.equal(await valueOf(page, focused), shows, field);
    await typeKeys(page, TAB);
    assert.deepEqual(await states(page), [], field);
  }
});

test('a restore that renumbers the bands: a table field keeps its focus and its text with its band', async () => {
  for (const r of C.RENUMBERED) {
    const page = await withBand();
    await clickOn(page, C.ROW_FIELD(2, 'Gain'));
    await selectAll(page);
    await typeKeys(page, r.typed);
    await page.clearSent();
    await restore(page, C.WITHOUT_B1);
    assert.equal(await isFocused(page, C.ROW_FIELD(1, 'Gain')), true, `${r.what}: focused`);
    assert.equal(await valueOf(page, C.ROW_FIELD(1, 'Gain')), r.shows, r.what);
    await typeKeys(page, TAB);
    assert.deepEqual((await states(page)).map((s) => band(s, 'b1').gainDb), r.sends, r.what);
  }
});

test('a selection survives a restore: what is typed next replaces the selected text', async () => {
  for (const c of C.SELECTED) {
    const page = await withBand(c.cell);
    await clickOn(page, c.field);
    await selectAll(page);
    await restore(page);
    await typeKeys(page, c.typed + TAB);
    assert.deepEqual((await states(page)).map(c.read), c.sends, c.what);
  }
});

test('Enter past the range: the field shows at once the value it sent, and leaving it sends nothing more', async () => {
  for (const c of C.ENTERED) {
    const page = await withBand();
    await clickOn(page, c.field);
    await selectAll(page);
    await typeKeys(page, c.typed + ENTER);
    assert.deepEqual((await states(page)).map(c.read), c.sends, c.what);
    assert.equal(await valueOf(page, c.field), c.shows, c.what);
    await typeKeys(page, TAB);
    assert.deepEqual((await states(page)).map(c.read), c.sends, `${c.what}: after Tab`);
  }
});

// Ctrl+Z sent through WebKitWebDriver neither undoes nor types anything in a field here: the undo
// comes as the editing command that the field's context menu runs.
test('typing undone back to the text shown sends nothing of its own when the field is left', async () => {
  for (const c of C.UNDONE) {
    const page = await withBand();
    await clickOn(page, c.field);
    await selectAll(page);
    await typeKeys(page, '-2');
    await page.exec(() => document.execCommand('undo'));
    await typeKeys(page, TAB);
    assert.deepEqual((await states(page)).map(c.read), c.sends, c.what);
    assert.equal(await valueOf(page, c.field), c.shows, c.what);
  }
});

test('a focused control nobody typed in follows the host, and ArrowUp steps from the host\'s value', async () => {
  for (const f of C.FOLLOW) {
    const page = await withBand(f.cell);
    await focusOn(page, f.field);
    if (f.keysFirst) await typeKeys(page, UP + DOWN);
    await page.clearSent();
    await page.host('params', { ...PARAMS, ...f.params });
    assert.equal(await valueOf(page, f.field), f.shows, f.what);
    await typeKeys(page, UP);
    assert.deepEqual((await states(page)).map(f.read), f.sends, f.what);
  }
  // Typed in, a field keeps the user's text through the host's change, and sends it.
  const page = await withBand('Output');
  await clickOn(page, C.PANEL('Trim'));
  await typeKeys(page, '-1');
  await page.host('params', { ...PARAMS, outputDb: -6 });
  assert.equal(await valueOf(page, C.PANEL('Trim')), '-1');
  await typeKeys(page, TAB);
  assert.deepEqual((await states(page)).map((s) => s.outputDb), [-1]);
});

test('blanks around a number are read as the number, in every kind of field; one inside it is refused', async () => {
  for (const f of C.BLANK_FIELDS) {
    const page = await withBand(f.cell);
    for (const b of C.BLANKS) {
      // WebDriver cannot paste: the pasted texts are typed here.
      const what = `${f.key}: ${JSON.stringify(b.text)}`;
      await page.clearSent();
      await clickOn(page, f.field);
      await selectAll(page);
      await typeKeys(page, b.text + TAB);
      assert.deepEqual((await states(page)).map(f.read), (b.webkit || b.sends)[f.key], what);
      await restore(page);
    }
  }
});

test('the wheel over a focused field: what the field shows is what was sent, in the band bar as in the table', async () => {
  for (const c of C.WHEELED) {
    const page = await withBand();
    await clickOn(page, c.field);
    const m = await page.exec((s) => {
      const r = document.querySelector(s).getBoundingClientRect();
      return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };
    }, c.field);
    await page.wheel(m.x, m.y, -100);
    await sleep(200);
    // WebKitGTK does not step a number field under the wheel: nothing may change unsent.
    const got = (await states(page)).map(c.read);
    assert.equal(await valueOf(page, c.field), got.length ? c.shown(got.at(-1)) : c.was, `${c.what}: ${got}`);
    await typeKeys(page, TAB);
    assert.equal((await states(page)).length, got.length, `${c.what}: nothing more on leaving`);
  }
});

test('one rounding of halves: -4.25 and 4.25 dB read -4.3 and 4.3 on the plot, in the bar, on its knob and in Applied', async () => {
  const page = await withBand('Filters', { empty: true });
  await page.exec(L.recordLabelBoxes);
  await restore(page);
  await openCell(page, 'Filters');
  for (const r of C.ROUNDINGS) {
    await selectRow(page, r.row);
    await sleep(150);
    const row = `.bandtable tbody tr:nth-child(${r.row + 1})`;
    assert.deepEqual({
      plot: (await page.exec(L.labelBoxes)).map(([t]) => t)[0],
      bar: await valueOf(page, C.BAR('Gain')),
      aria: await page.exec(() => document.querySelector('.bandbar .knob3[aria-label="Gain"]').getAttribute('aria-valuenow')),
      table: await valueOf(page, `${row} input[aria-label="Gain"]`),
      applied: await page.exec((s) => document.querySelector(s).cells[5].textContent, row),
    }, { plot: r.plot, bar: r.bar, aria: r.aria, table: r.table, applied: r.applied }, r.plot);
  }
});

const STARTS = {
  empty: () => withBand('Filters', { empty: true }),
  error: async () => { const p = await withBand('Filters', { empty: true }); await failedDrop(p); return p; },
  band: () => withBand(),
  'band+error': async () => { const p = await withBand(); await failedDrop(p); return p; },
  'band 720': () => withBand('Filters', { width: 720, height: 520, ui: '1' }),
};

test('the focus after a button that takes itself away lands on the nearest control that remains', async () => {
  for (const c of C.FOCUS) {
    const page = await STARTS[c.start]();
    await focusOn(page, c.press || c.focus);
    if (c.press) await typeKeys(page, ENTER);
    else await restore(page, c.restores);
    await sleep(50);
    const got = await page.exec(C.focusedLabel);
    if (c.after instanceof RegExp) assert.match(got, c.after, c.what);
    else assert.equal(got, c.after, c.what);
  }
});
