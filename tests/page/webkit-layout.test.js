'use strict';
// How the console sits in the window in WebKitGTK, the engine of the plug-in's window here: the
// strip's cells and accent rule, and the breakpoints and axis labels at the window sizes a user
// meets (layout-checks.js holds the checks both engines share).
const test = require('node:test');
const assert = require('node:assert/strict');
const { startWebKit } = require('./webkit');
const { outputPath, roomState } = require('./harness');
const L = require('./layout-checks');

let wk;
test.before(async () => { wk = await startWebKit(); });
test.after(async () => { if (wk) await wk.close(); });

const ROOM = roomState([
  { id: 'b0', freqHz: 45, gainDb: -5.1, q: 5.2 },
  { id: 'b1', freqHz: 96, gainDb: -6, q: 4.2, stereo: 'left' },
  { id: 'b2', freqHz: 8000, gainDb: 2, q: 1 },
], { delayLeftMs: 0.354 });
const PARAMS = { correctionPct: 65, delayLeftMs: 0.354, delayRightMs: 0, outputDb: 0, bypass: false };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** A page at the window size and stored window scale (none: "fit") with the room restored. */
async function roomPage(width, height, ui = null) {
  const { page } = wk;
  await page.viewport(width, height);
  await page.goto();
  await page.exec((v) => (v ? localStorage.setItem('velmora.plugin.ui.v1', v) : localStorage.removeItem('velmora.plugin.ui.v1')), ui);
  await page.goto();
  await page.exec(L.recordAxisLabels);
  await page.host('restore', JSON.stringify(ROOM));
  await sleep(150);
  return page;
}

test('bypassed, by the button or the host, the Amount cell reads "Bypassed" alone and the strip keeps its height', async () => {
  const page = await roomPage(1120, 860);
  const first = await page.exec(L.amountCell);
  assert.equal(first.text, 'Amount65%\u25be');
  const seen = [];
  const btn = await page.exec(() => document.getElementById('bypassBtn').getBoundingClientRect().toJSON());
  await page.click(btn.x + btn.width / 2, btn.y + btn.height / 2);
  await page.until(() => document.querySelector('.shell').classList.contains('bypassed'));
  seen.push(await page.exec(L.amountCell));
  await page.host('params', { ...PARAMS, bypass: false });
  assert.deepEqual(await page.exec(L.amountCell), first);
  await page.host('params', { ...PARAMS, bypass: true });
  seen.push(await page.exec(L.amountCell));
  await page.host('restore', JSON.stringify({ ...ROOM, bypass: true }));
  seen.push(await page.exec(L.amountCell));
  for (const s of seen) {
    assert.deepEqual([s.text, s.strip, s.plot], ['AmountBypassed\u25be', first.strip, first.plot]);
    assert.equal(s.value, seen[2].value, 'the cell as a first render draws it');
  }
});

test('the strip\'s accent rule follows the open cell when the window is resized', async () => {
  const page = await roomPage(1120, 860);
  const under = async (what) => {
    try {
      await page.until(L.ruleUnderOpenCell);
    } catch (e) {
      assert.fail(`${what}: ${JSON.stringify(await page.exec(L.ruleAndCell))}`);
    }
  };
  await under('first render');
  await page.viewport(1600, 860);
  await under('widened to 1600');
  await page.viewport(1120, 860);
  await under('back to 1120');
});

const LAYOUTS = [
  { width: 1120, height: 860, ui: null, layout: 1120, columns: 'grid' },
  { width: 720, height: 520, ui: null, layout: 960, columns: 'grid' },
  { width: 1120, height: 860, ui: '1.25', layout: 896, columns: 'grid' },
  { width: 1120, height: 860, ui: '1.5', layout: 747, columns: 'flex' },
];
for (const c of LAYOUTS) {
  test(`window ${c.width} x ${c.height} at ${c.ui || 'fit'}: laid out in ${c.layout} px, the strip whole, no axis label over another`, async () => {
    const page = await roomPage(c.width, c.height, c.ui);
    const got = await page.exec(L.layoutOf);
    assert.deepEqual([got.layout, got.columns], [c.layout, c.columns]);
    assert.deepEqual(got.cut, [], 'strip labels and values');
    assert.deepEqual(L.labelClashes(await page.exec(L.axisLabels)), []);
    await page.screenshot(outputPath(`webkit-layout-${c.width}x${c.height}-${c.ui || 'fit'}.png`));
  });
}

// Bands with the longest texts the table shows: a note name, a 6-digit frequency, 2-decimal gain and Q.
const LONG_ROOM = roomState([
  { id: 'b0', freqHz: 45, gainDb: -5.1, q: 5.2 },
  { id: 'b1', freqHz: 1234.5, gainDb: -12.25, q: 12.25, stereo: 'left' },
  { id: 'b2', freqHz: 12345.6, gainDb: 2.5, q: 0.71, stereo: 'right' },
]);
const openFilters = (page) => page.exec(() => [...document.querySelectorAll('.scell')].find((n) => n.querySelector('.k').textContent === 'Filters').click());

test('the band table fits its box at every window size and scale: no sideways scroll, no wrapped cell', async () => {
  const sizes = [...LAYOUTS, { width: 720, height: 520, ui: '1' }, { width: 720, height: 520, ui: '1.25' }, { width: 720, height: 520, ui: '1.5' }, { width: 900, height: 700, ui: '1.25' }];
  for (const c of sizes) {
    const what = `${c.width} x ${c.height} at ${c.ui || 'fit'}`;
    const page = await roomPage(c.width, c.height, c.ui);
    await page.host('restore', JSON.stringify(LONG_ROOM));
    await openFilters(page);
    await page.until(() => document.querySelector('.bandtable'));
    assert.deepEqual(await page.exec(L.tableProblems), [], what);
    if (c.ui === '1.25' || c.ui === '1.5') await page.exec(() => {
      // The table into view: the console scrolls in its own box here, not the document.
      let box = document.querySelector('.bandscroll').parentElement;
      while (box && box.scrollHeight <= box.clientHeight + 1) box = box.parentElement;
      if (box) box.scrollTop = box.scrollHeight;
    });
    if (c.ui === '1.25' || c.ui === '1.5') await sleep(300);
    if (c.ui === '1.25' || c.ui === '1.5') await page.screenshot(outputPath(`webkit-table-${c.width}x${c.height}-${c.ui}.png`));
  }
});

test('the band table fits its box at every window width, 4 px apart, at 100, 125 and 150 %', async () => {
  const page = await roomPage(1120, 860);
  await page.host('restore', JSON.stringify(LONG_ROOM));
  await openFilters(page);
  await page.until(() => document.querySelector('.bandtable'));
  const bad = await page.exec(L.sweepTable, { check: String(L.tableProblems), ...L.SWEEP });
  // A look at the first widths that fail at each scale.
  for (const b of bad.filter((x, i) => i === 0 || bad[i - 1].ui !== x.ui)) {
    await page.exec(L.layAs, b);
    await sleep(300);
    await page.screenshot(outputPath(`webkit-table-sweep-${b.width}-${b.ui}.png`));
  }
  assert.deepEqual(bad, []);
});

test('the longest value of each number field fits its box: band bar, table, delays, trim', async () => {
  const page = await roomPage(1120, 860);
  await page.host('restore', JSON.stringify(L.longestRoom(roomState)));
  await openFilters(page);
  await page.until(() => document.querySelector('.bandtable'));
  const cut = [];
  for (let i = 1; i <= 3; i++) {
    await page.exec((n) => document.querySelector(`.bandtable tbody tr:nth-child(${n}) td`).click(), i);
    await page.until(() => document.querySelector('.bandbar .knob3'));
    cut.push(...await page.exec(L.fieldsCut));
  }
  for (const cell of ['Speaker timing', 'Output']) {
    await page.exec((c) => [...document.querySelectorAll('.scell')].find((n) => n.querySelector('.k').textContent === c).click(), cell);
    cut.push(...await page.exec(L.fieldsCut));
  }
  assert.deepEqual(cut, []);
});

test('the selected dot\'s label box is sized to its text as drawn', async () => {
  const page = await roomPage(1120, 860);
  await page.exec(L.recordLabelBoxes);
  await openFilters(page);
  await page.until(() => document.querySelector('.bandtable'));
  await page.exec(() => document.querySelector('.bandtable tbody tr td').click());
  await sleep(150);
  const boxes = await page.exec(L.labelBoxes);
  assert.deepEqual(boxes.map(([t]) => t), ['45 Hz  \u22125.1 dB  Q5.2']);
  for (const [t, room, off] of boxes) assert.ok(room >= 6 && Math.abs(off) < 0.5, `${t}: ${room} px each side, ${off} off centre`);
});
