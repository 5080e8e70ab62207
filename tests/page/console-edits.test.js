'use strict';
// What the console sends from its fields, in Chromium: typing carried through a rebuild or a
// "params", a focused untouched control following the host, blanks around a number, the wheel over
// a focused field, one rounding of halves wherever a value is shown, and the focus after the
// buttons that take themselves away. The cases are in edit-cases.js, shared with WebKitGTK's tests.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startChromium, sent, clearSent, host } = require('./chromium');
const L = require('./layout-checks');
const C = require('./edit-cases');
const { ROOM, PARAMS, band } = C;

let chrome;
test.before(async () => { chrome = await startChromium(); });
test.after(async () => { await chrome.close(); });

const states = async (page) => (await sent(page)).filter(([e]) => e === 'state').map(([, p]) => JSON.parse(p));
const CELL = (label) => `.scell:has(.k:text-is("${label}"))`;
const value = (page, selector) => page.$eval(selector, (n) => n.value);
const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

/** ROOM restored (in the given window), its 96 Hz band selected from its row, `cell`'s panel open. */
async function withBand(cell = 'Filters', opts = {}) {
  const page = await chrome.open(opts);
  await host(page, 'restore', JSON.stringify(ROOM));
  await page.click(CELL('Filters'));
  await page.click('.bandtable tbody tr >> nth=1', { position: { x: 12, y: 12 } });
  // Waited for without a handle, which would keep that screen alive.
  await page.waitForFunction(() => !!document.querySelector('.bandbar .knob3'));
  if (cell !== 'Filters') await page.click(CELL(cell));
  await clearSent(page);
  return page;
}

async function failedDrop(page) {
  await page.evaluate(C.dropBrokenFile);
  await page.waitForSelector('.railwarn');
}

const between = (page, b) => (b.kind === 'restore' ? host(page, 'restore', JSON.stringify(ROOM))
  : b.kind === 'drop' ? failedDrop(page) : host(page, 'params', b.params));

test('typing through a restore, a failed drop and a "params": the text stays, and only what was typed is sent', async () => {
  for (const b of C.BETWEEN) {
    for (const t of C.TYPED) {
      const what = `${t.what} through ${b.what}`;
      const page = await withBand();
      await page.click(t.field);
      await page.keyboard.press('Control+A');
      await page.keyboard.type(t.first);
      await between(page, b);
      assert.equal(await value(page, t.field), t.shows, what);
      assert.equal(await page.$eval(t.field, (n) => n === document.activeElement), true, `${what}: focused`);
      await page.keyboard.type(t.then);
      await page.keyboard.press('Tab');
      assert.deepEqual((await states(page)).map(t.read), t.sends, what);
      assert.deepEqual(page.errors, [], what);
      await page.context().close();
    }
  }
  // The caret and selection stay too: "45" with the 5 selected and "9" typed, then the 9 selected;
  // a restore; "0" replaces the 9.
  const page = await withBand();
  await page.click(C.ROW_FIELD(0, 'Freq'));
  await page.keyboard.press('End');
  await page.keyboard.press('Shift+ArrowLeft');
  await page.keyboard.type('9');
  await page.keyboard.press('Shift+ArrowLeft');
  await host(page, 'restore', JSON.stringify(ROOM));
  await page.keyboard.type('0');
  await page.keyboard.press('Tab');
  assert.deepEqual((await states(page)).map((s) => band(s, 'b0').freqHz), [49, 40]);
  await page.context().close();
});

test('a field whose band a restore takes away goes with its text, and the focus to the nearest control that remains', async () => {
  for (const { field, restores, focused, shows } of C.GONE) {
    const page = await withBand();
    await page.click(field);
    await page.keyboard.press('Control+A');
    await page.keyboard.type('-2');
    await clearSent(page);
    await host(page, 'restore', JSON.stringify(restores));
    assert.equal(await page.$eval(focused, (n) => n === document.activeElement), true, `${field}: focus on ${focused}`);
    if (shows != null) assert.equal(await value(page, focused), shows, field);
    await page.keyboard.press('Tab');
    assert.deepEqual(await states(page), [], field);
    assert.deepEqual(page.errors, [], field);
    await page.context().close();
  }
});

test('a restore that renumbers the bands: a table field keeps its focus and its text with its band', async () => {
  for (const r of C.RENUMBERED) {
    const page = await withBand();
    await page.click(C.ROW_FIELD(2, 'Gain'));
    await page.keyboard.press('Control+A');
    await page.keyboard.type(r.typed);
    await clearSent(page);
    await host(page, 'restore', JSON.stringify(C.WITHOUT_B1));
    assert.equal(await page.$eval(C.ROW_FIELD(1, 'Gain'), (n) => n === document.activeElement), true, `${r.what}: focused`);
    assert.equal(await value(page, C.ROW_FIELD(1, 'Gain')), r.shows, r.what);
    await page.keyboard.press('Tab');
    assert.deepEqual((await states(page)).map((s) => band(s, 'b1').gainDb), r.sends, r.what);
    assert.deepEqual(page.errors, [], r.what);
    await page.context().close();
  }
});

test('a selection survives a restore: what is typed next replaces the selected text', async () => {
  for (const c of C.SELECTED) {
    const page = await withBand(c.cell);
    await page.click(c.field);
    await page.keyboard.press('Control+A');
    await host(page, 'restore', JSON.stringify(ROOM));
    await page.keyboard.type(c.typed);
    await page.keyboard.press('Tab');
    assert.deepEqual((await states(page)).map(c.read), c.sends, c.what);
    assert.deepEqual(page.errors, [], c.what);
    await page.context().close();
  }
});

test('Enter past the range: the field shows at once the value it sent, and leaving it sends nothing more', async () => {
  for (const c of C.ENTERED) {
    const page = await withBand();
    await page.click(c.field);
    await page.keyboard.press('Control+A');
    await page.keyboard.type(c.typed);
    await page.keyboard.press('Enter');
    assert.deepEqual((await states(page)).map(c.read), c.sends, c.what);
    assert.equal(await value(page, c.field), c.shows, c.what);
    await page.keyboard.press('Tab');
    assert.deepEqual((await states(page)).map(c.read), c.sends, `${c.what}: after Tab`);
    await page.context().close();
  }
});

test('typing undone back to the text shown sends nothing of its own when the field is left', async () => {
  for (const c of C.UNDONE) {
    const page = await withBand();
    await page.click(c.field);
    await page.keyboard.press('Control+A');
    await page.keyboard.type('-2');
    await page.keyboard.press('Control+Z');
    await page.keyboard.press('Tab');
    assert.deepEqual((await states(page)).map(c.read), c.sends, c.what);
    assert.equal(await value(page, c.field), c.shows, c.what);
    await page.context().close();
  }
});

test('a focused control nobody typed in follows the host, and ArrowUp steps from the host\'s value', async () => {
  for (const f of C.FOLLOW) {
    const page = await withBand(f.cell);
    await page.focus(f.field);
    if (f.keysFirst) {
      await page.keyboard.press('ArrowUp');
      await page.keyboard.press('ArrowDown');
    }
    await clearSent(page);
    await host(page, 'params', { ...PARAMS, ...f.params });
    assert.equal(await value(page, f.field), f.shows, f.what);
    await page.keyboard.press('ArrowUp');
    assert.deepEqual((await states(page)).map(f.read), f.sends, f.what);
    await page.context().close();
  }
  // Typed in, a field keeps the user's text through the host's change, and sends it.
  const page = await withBand('Output');
  await page.click(C.PANEL('Trim'));
  await page.keyboard.type('-1');
  await host(page, 'params', { ...PARAMS, outputDb: -6 });
  assert.equal(await value(page, C.PANEL('Trim')), '-1');
  await page.keyboard.press('Tab');
  assert.deepEqual((await states(page)).map((s) => s.outputDb), [-1]);
  await page.context().close();
});

test('blanks around a number are read as the number, in every kind of field; one inside it is refused', async () => {
  for (const f of C.BLANK_FIELDS) {
    const page = await withBand(f.cell);
    for (const b of C.BLANKS) {
      const what = `${f.key}: ${JSON.stringify(b.text)}${b.paste ? ' pasted' : ''}`;
      await clearSent(page);
      await page.click(f.field);
      await page.keyboard.press('Control+A');
      if (b.paste) await page.keyboard.insertText(b.text);
      else await page.keyboard.type(b.text);
      await page.keyboard.press('Tab');
      assert.deepEqual((await states(page)).map(f.read), b.sends[f.key], what);
      await host(page, 'restore', JSON.stringify(ROOM));
    }
    assert.deepEqual(page.errors, [], f.key);
    await page.context().close();
  }
});

test('the wheel over a focused field sends each step at once, in the band bar as in the table', async () => {
  for (const c of C.WHEELED) {
    const page = await withBand();
    await page.click(c.field);
    const r = await page.$eval(c.field, (n) => n.getBoundingClientRect().toJSON());
    await page.mouse.move(r.x + r.width / 2, r.y + r.height / 2);
    const shown = [];
    for (let i = 1; i <= 2; i++) {
      await page.mouse.wheel(0, -100);
      await page.waitForFunction((n) => window.__sent.filter((m) => m.eventId === 'state').length >= n, i, { timeout: 60000 });
      shown.push(await value(page, c.field));
    }
    const got = (await states(page)).map(c.read);
    assert.ok(got.length === 2 && got[1] > got[0], `${c.what}: ${got}`);
    assert.deepEqual(shown, got.map(c.shown), `${c.what}: the field shows what was sent`);
    await page.keyboard.press('Tab');
    assert.equal((await states(page)).length, 2, `${c.what}: nothing more on leaving`);
    await page.context().close();
  }
});

test('one rounding of halves: -4.25 and 4.25 dB read -4.3 and 4.3 on the plot, in the bar, on its knob and in Applied', async () => {
  const page = await chrome.open();
  await page.evaluate(L.recordLabelBoxes);
  await host(page, 'restore', JSON.stringify(ROOM));
  await page.click(CELL('Filters'));
  for (const r of C.ROUNDINGS) {
    const row = `.bandtable tbody tr >> nth=${r.row}`;
    await page.click(row, { position: { x: 12, y: 12 } });
    await frames(page);
    assert.deepEqual({
      plot: (await page.evaluate(L.labelBoxes)).map(([t]) => t)[0],
      bar: await value(page, C.BAR('Gain')),
      aria: await page.$eval('.bandbar .knob3[aria-label="Gain"]', (n) => n.getAttribute('aria-valuenow')),
      table: await value(page, `${row} >> input[aria-label="Gain"]`),
      applied: await page.$eval(row, (n) => n.cells[5].textContent),
    }, { plot: r.plot, bar: r.bar, aria: r.aria, table: r.table, applied: r.applied }, r.plot);
  }
  await page.context().close();
});

const STARTS = {
  empty: () => chrome.open(),
  error: async () => { const p = await chrome.open(); await failedDrop(p); return p; },
  band: () => withBand(),
  'band+error': async () => { const p = await withBand(); await failedDrop(p); return p; },
  'band 720': () => withBand('Filters', { width: 720, height: 520, storage: { 'velmora.plugin.ui.v1': '1' } }),
};

test('the focus after a button that takes itself away lands on the nearest control that remains', async () => {
  for (const c of C.FOCUS) {
    const page = await STARTS[c.start]();
    await page.focus(c.press || c.focus);
    if (c.press) await page.keyboard.press('Enter');
    else await host(page, 'restore', JSON.stringify(c.restores || ROOM));
    const got = await page.evaluate(C.focusedLabel);
    if (c.after instanceof RegExp) assert.match(got, c.after, c.what);
    else assert.equal(got, c.after, c.what);
    assert.deepEqual(page.errors, [], c.what);
    await page.context().close();
  }
});

// What has the focus while the restores arrive: nothing, or a field untouched, with its text
// selected, or half-typed.
const KEPT = [
  { what: 'nothing focused' },
  { what: 'band bar Freq untouched', field: C.BAR('Freq') },
  { what: 'band bar Freq half-typed', field: C.BAR('Freq'), typed: '1' },
  { what: 'table Freq selected', field: C.ROW_FIELD(0, 'Freq'), selectAll: true },
  { what: 'table Freq half-typed', field: C.ROW_FIELD(0, 'Freq'), typed: '1' },
  { what: 'trim half-typed', cell: 'Output', field: C.PANEL('Trim'), typed: '1' },
];

test('a screen that a restore replaced is collected, whatever was focused or typed in it', async () => {
  const RESTORES = 300;
  for (const k of KEPT) {
    const page = await withBand(k.cell);
    if (k.field) {
      await page.click(k.field);
      if (k.selectAll) await page.keyboard.press('Control+A');
      if (k.typed) await page.keyboard.type(k.typed);
    }
    const cdp = await page.context().newCDPSession(page);
    // Weak references to every 50th screen replaced, from one the test has not touched on.
    await page.evaluate(([room, n]) => {
      window.__old = [];
      for (let i = 0; i < n; i++) {
        if (i % 50 === 1) window.__old.push(new WeakRef(document.querySelector('#app > .win')));
        window.__host('restore', room);
      }
    }, [JSON.stringify(ROOM), RESTORES]);
    // The field left, and one more restore: the screen it was left in goes too.
    await page.keyboard.press('Tab');
    await page.evaluate(() => window.__old.push(new WeakRef(document.querySelector('#app > .win'))));
    await host(page, 'restore', JSON.stringify(ROOM));
    await cdp.send('HeapProfiler.collectGarbage');
    await cdp.send('HeapProfiler.collectGarbage');
    const kept = await page.evaluate(() => window.__old.filter((r) => r.deref() !== undefined).length);
    const proto = await cdp.send('Runtime.evaluate', { expression: 'HTMLCanvasElement.prototype' });
    const found = await cdp.send('Runtime.queryObjects', { prototypeObjectId: proto.result.objectId });
    const canvases = await cdp.send('Runtime.callFunctionOn', { objectId: found.objects.objectId, functionDeclaration: 'function () { return this.length; }', returnByValue: true });
    assert.equal(kept, 0, `${k.what}: screens kept`);
    // The current screen's canvas (a kept screen per restore would make hundreds).
    assert.ok(canvases.result.value <= 2, `${k.what}: ${canvases.result.value} canvases alive after ${RESTORES} restores`);
    assert.deepEqual(page.errors, [], k.what);
    await page.context().close();
  }
});
