'use strict';
// The console from the keyboard and across rebuilds, in Chromium: texts with a comma the number
// input drops, a half-typed table value while the screen is rebuilt, the knob taking the keys once
// pressed, and where the focus is after Enter in a field and after a control rebuilds the screen.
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

const states = async (page) => (await sent(page)).filter(([e]) => e === 'state').map(([, p]) => JSON.parse(p));
const band = (s, id) => s.bands.find((b) => b.id === id);
const ROW = (i) => `.bandtable tbody tr >> nth=${i}`;
const CELL = (label) => `.scell:has(.k:text-is("${label}"))`;
const KNOB = (label) => `.bandbar .knob3[aria-label="${label}"]`;
const FIELD = (label) => `.bandbar input[aria-label="${label}"]`;
const value = (page, selector) => page.$eval(selector, (n) => n.value);

/** ROOM restored, the 96 Hz band selected from its row, and the given cell's panel open. */
async function withBand(cell = 'Filters') {
  const page = await chrome.open();
  await host(page, 'restore', JSON.stringify(ROOM));
  await page.click(CELL('Filters'));
  await page.click(ROW(1), { position: { x: 12, y: 12 } });
  await page.waitForSelector('.bandbar .knob3');
  if (cell !== 'Filters') await page.click(CELL(cell));
  await clearSent(page);
  return page;
}

/** What has the keyboard focus: a strip cell by its name, anything else by its accessible name or
    its text; "BODY" for nothing. */
const focused = (page) => page.evaluate(() => {
  const a = document.activeElement;
  if (!a || a === document.body) return 'BODY';
  if (a.classList.contains('scell')) return 'cell ' + a.querySelector('.k').textContent;
  return a.getAttribute('aria-label') || a.textContent.trim();
});

test('texts with a comma are refused in the band bar, the table, the delay and the trim, as "1,5" is', async () => {
  // Chromium's number input drops the comma and reads the rest: ",5" as 5, "-,5" as -5, ",1.5"
  // as 1.5. Each text is typed over the field's whole text and the field left with Tab. The table
  // sends each keystroke that reads in range (the "0" and "1" before a comma); refused when it is
  // left, it puts back the value it had at focus and sends that.
  const TEXTS = [',5', '-,5', '0,5', '1,5', ',1.5'];
  const fields = [
    { what: 'band bar Gain', cell: 'Filters', field: FIELD('Gain'), read: (s) => band(s, 'b1').gainDb, was: -4.25, shown: '-4.3', sends: {} },
    { what: 'band bar Q', cell: 'Filters', field: FIELD('Q'), read: (s) => band(s, 'b1').q, was: 4.2, shown: '4.20', sends: {} },
    { what: 'table Gain', cell: 'Filters', field: `${ROW(0)} >> input[aria-label="Gain"]`, read: (s) => band(s, 'b0').gainDb, was: -5.1, shown: '-5.1', sends: { '0,5': [0], '1,5': [1] } },
    { what: 'table Q', cell: 'Filters', field: `${ROW(0)} >> input[aria-label="Q"]`, read: (s) => band(s, 'b0').q, was: 5.2, shown: '5.2', sends: { '1,5': [1] } },
    { what: 'left delay', cell: 'Speaker timing', field: '.cellpanel input[type=number][aria-label="Left speaker delay"]', read: (s) => s.delayLeftMs, was: 0.354, shown: '0.354', sends: {} },
    { what: 'trim', cell: 'Output', field: '.cellpanel input[type=number][aria-label="Trim"]', read: (s) => s.outputDb, was: 0, shown: '0.0', sends: {} },
  ];
  for (const f of fields) {
    const page = await withBand(f.cell);
    for (const typed of TEXTS) {
      const what = `${f.what}: "${typed}"`;
      await clearSent(page);
      await page.click(f.field);
      await page.keyboard.press('Control+A');
      await page.keyboard.type(typed);
      await page.keyboard.press('Tab');
      const on = f.sends[typed] || [];
      assert.deepEqual((await states(page)).map(f.read), on.length ? [...on, f.was] : [], what);
      assert.equal(await value(page, f.field), f.shown, what);
    }
    assert.deepEqual(page.errors, [], f.what);
    await page.context().close();
  }
});

test('a rebuild sends no half-typed table value, and keeps its text: a broken or oversized file dropped, a host restore', async () => {
  const dropFile = (page, name, size) => page.evaluate(([n, s]) => {
    const dt = new DataTransfer();
    dt.items.add(new File([s ? 'x'.repeat(s) : '{ "broken": '], n, { type: 'application/json' }));
    document.querySelector('.curvewrap').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, [name, size || 0]);
  const cases = [
    { what: 'a broken file', act: (page) => dropFile(page, 'broken.json'), error: 'That file is not valid JSON.' },
    { what: 'a file over 5 MB', act: (page) => dropFile(page, 'big.json', 5 * 1024 * 1024 + 1), error: 'That file is too large to be a room profile (over 5 MB).' },
    { what: 'a host restore', act: (page) => host(page, 'restore', JSON.stringify(ROOM)), error: null },
  ];
  for (const c of cases) {
    // 5 Hz is out of range: nothing is sent while it is typed, and nothing when the screen is
    // rebuilt; the rebuilt field holds the text still.
    let page = await withBand();
    const freq = `${ROW(0)} >> input[aria-label="Freq"]`;
    await page.click(freq, { clickCount: 3 });
    await page.keyboard.type('5');
    await c.act(page);
    if (c.error) await page.waitForSelector('.railwarn');
    await page.waitForTimeout(50);
    assert.deepEqual(await states(page), [], `${c.what}: 5 Hz`);
    assert.equal(c.error ? await text(page, '.railwarn > span') : null, c.error, c.what);
    assert.equal(await value(page, freq), '5', c.what);
    await page.context().close();

    // "30" in Q: the 3 goes out as typed; the 30 is never clamped to 24 and sent.
    page = await withBand();
    const q = `${ROW(0)} >> input[aria-label="Q"]`;
    await page.click(q, { clickCount: 3 });
    await page.keyboard.type('30');
    await c.act(page);
    if (c.error) await page.waitForSelector('.railwarn');
    await page.waitForTimeout(50);
    assert.deepEqual((await states(page)).map((s) => band(s, 'b0').q), [3], `${c.what}: Q 30`);
    assert.deepEqual(page.errors, [], c.what);
    await page.context().close();
  }
});

test('a pressed knob takes the keys: the arrows move it, not the slider or the field used before', async () => {
  // The Amount slider, then the Gain knob.
  let page = await withBand('Amount');
  const slider = await page.$eval('.cellpanel input[type=range]', (n) => n.getBoundingClientRect().toJSON());
  await page.mouse.click(slider.x + 7 + (slider.width - 14) * 0.65, slider.y + slider.height / 2);
  await clearSent(page);
  await page.click(KNOB('Gain'));
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowUp');
  let s = await states(page);
  assert.deepEqual(s.map((x) => x.correctionPct), [65, 65], 'the amount stays');
  assert.ok(band(s[0], 'b1').gainDb > -4.25 && band(s[1], 'b1').gainDb > band(s[0], 'b1').gainDb, JSON.stringify(s.map((x) => band(x, 'b1').gainDb)));
  assert.equal(await focused(page), 'Gain');
  await page.context().close();

  // A field being typed in: the press commits it first, then the knob has the keys.
  page = await withBand();
  await page.click(FIELD('Q'));
  await page.keyboard.type('2');
  await page.click(KNOB('Freq'));
  await page.keyboard.press('ArrowDown');
  s = await states(page);
  assert.deepEqual(s.map((x) => [band(x, 'b1').q, band(x, 'b1').freqHz < 96]), [[2, false], [2, true]]);
  assert.equal(await value(page, FIELD('Q')), '2.00');
  assert.equal(await focused(page), 'Freq');
  await page.context().close();
});

test('Enter and Escape in a band-bar field keep the focus there; Tab then goes on to the next control', async () => {
  const page = await withBand();
  await page.click(FIELD('Gain'));
  await page.keyboard.type('-3');
  await page.keyboard.press('Enter');
  assert.deepEqual((await states(page)).map((s) => band(s, 'b1').gainDb), [-3]);
  assert.equal(await focused(page), 'Gain');
  assert.equal(await page.evaluate(() => document.activeElement.tagName), 'INPUT');
  // The text is selected again: what is typed next replaces it.
  await page.keyboard.type('-2');
  await page.keyboard.press('Enter');
  assert.deepEqual((await states(page)).map((s) => band(s, 'b1').gainDb), [-3, -2]);
  await page.keyboard.type('7');
  await page.keyboard.press('Escape');
  assert.equal(await focused(page), 'Gain');
  assert.equal(await value(page, FIELD('Gain')), '-2.0');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'Q');
  assert.equal(await page.evaluate(() => document.activeElement.tagName), 'svg');
  assert.equal((await states(page)).length, 2);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('Enter or Space on a control that rebuilds the screen leaves the focus on it or on its replacement', async () => {
  const page = await withBand('Amount');
  // A strip cell.
  await page.focus(CELL('Phase'));
  await page.keyboard.press('Enter');
  assert.equal(await text(page, '.cellpanelhead'), 'Phase');
  assert.equal(await focused(page), 'cell Phase');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'cell Speaker timing');
  // A phase choice, then a resolution choice.
  await page.focus('.segbtn:text-is("Linear")');
  await page.keyboard.press('Space');
  assert.equal(await page.$('.crow.sub') != null, true, 'linear: the Resolution row');
  assert.equal(await focused(page), 'Linear');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'Short');
  await page.keyboard.press('Enter');
  assert.equal(await text(page, '.crow.sub .segbtn.on'), 'Short');
  assert.equal(await focused(page), 'Short');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'Normal');
  // The band's On switch: the bar is built anew, the focus is on the new switch.
  await page.focus('.bandbar .bb-act .rowbtn');
  await page.keyboard.press('Enter');
  assert.equal(await text(page, '.bandbar .bb-act .rowbtn'), 'Off');
  assert.equal(await focused(page), 'Off');
  await page.keyboard.press('Space');
  assert.equal(await focused(page), 'On');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), '\u00d7');
  // A window size choice.
  await page.click(CELL('Output'));
  await page.focus('.segbtn:text-is("125%")');
  await page.keyboard.press('Enter');
  assert.equal(await text(page, '.segbtn.on'), '125%');
  assert.equal(await focused(page), '125%');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(page), '100%');
  assert.deepEqual((await states(page)).map((s) => [s.phaseMode, s.firQuality, band(s, 'b1').on]),
    [['linear', 'medium', true], ['linear', 'low', true], ['linear', 'low', false], ['linear', 'low', true]]);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
