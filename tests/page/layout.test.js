'use strict';
// How the console sits in the window, in Chromium: the strip's cells and its accent rule, the
// breakpoints by the console's own layout width (the window divided by the window scale), and the
// plot's axis labels at every size.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startChromium, host } = require('./chromium');
const { outputPath, roomState } = require('./harness');
const L = require('./layout-checks');

let chrome;
test.before(async () => { chrome = await startChromium(); });
test.after(async () => { await chrome.close(); });

const ROOM = roomState([
  { id: 'b0', freqHz: 45, gainDb: -5.1, q: 5.2 },
  { id: 'b1', freqHz: 96, gainDb: -6, q: 4.2, stereo: 'left' },
  { id: 'b2', freqHz: 8000, gainDb: 2, q: 1 },
], { delayLeftMs: 0.354 });
const PARAMS = { correctionPct: 65, delayLeftMs: 0.354, delayRightMs: 0, outputDb: 0, bypass: false };

async function roomPage(size = {}, room = ROOM) {
  const page = await chrome.open({ width: size.width || 1120, height: size.height || 860, storage: size.ui ? { 'velmora.plugin.ui.v1': size.ui } : null });
  await page.evaluate(L.recordAxisLabels);
  await host(page, 'restore', JSON.stringify(room));
  await frames(page);
  return page;
}
const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

test('bypassed, by the button or the host, the Amount cell reads "Bypassed" alone and the strip keeps its height', async () => {
  const page = await roomPage();
  const first = await page.evaluate(L.amountCell);
  assert.equal(first.text, 'Amount65%\u25be');
  const seen = [];
  await page.click('#bypassBtn');
  seen.push(await page.evaluate(L.amountCell));
  await host(page, 'params', { ...PARAMS, bypass: false });
  assert.deepEqual(await page.evaluate(L.amountCell), first);
  await host(page, 'params', { ...PARAMS, bypass: true });
  seen.push(await page.evaluate(L.amountCell));
  // A window that opens bypassed: the same cell from its first render.
  await host(page, 'restore', JSON.stringify({ ...ROOM, bypass: true }));
  seen.push(await page.evaluate(L.amountCell));
  for (const s of seen) {
    assert.deepEqual([s.text, s.strip, s.plot], ['AmountBypassed\u25be', first.strip, first.plot]);
    assert.equal(s.value, seen[2].value, 'the cell as a first render draws it');
  }
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the strip\'s accent rule follows the open cell: window resize, window size choice, another panel', async () => {
  const page = await roomPage();
  const under = async (what) => {
    try {
      await page.waitForFunction(L.ruleUnderOpenCell, null, { timeout: 60000 });
    } catch (e) {
      assert.fail(`${what}: ${JSON.stringify(await page.evaluate(L.ruleAndCell))}`);
    }
  };
  await under('first render');
  await page.setViewportSize({ width: 1600, height: 860 });
  await under('widened to 1600');
  await page.click('.scell:has(.k:text-is("Output"))');
  await under('Output opened');
  await page.click('.segbtn:text-is("125%")');
  await under('125 % chosen');
  await page.setViewportSize({ width: 1120, height: 860 });
  await under('narrowed to 1120 at 125 %');
  await page.click('.scell:has(.k:text-is("Filters"))');
  await under('Filters opened');
  await page.setViewportSize({ width: 900, height: 700 });
  await under('900 x 700 at 125 %');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

// The console's layout width for each case, and what its breakpoints make of it.
const LAYOUTS = [
  { width: 1120, height: 860, ui: null, layout: 1120, chip: 'grid', columns: 'grid', topbar: 'nowrap' },
  { width: 720, height: 520, ui: null, layout: 960, chip: 'grid', columns: 'grid', topbar: 'nowrap' },
  { width: 1120, height: 860, ui: '1.25', layout: 896, chip: 'none', columns: 'grid', topbar: 'nowrap' },
  { width: 1120, height: 860, ui: '1.5', layout: 747, chip: 'none', columns: 'flex', topbar: 'nowrap' },
  { width: 720, height: 520, ui: '1', layout: 720, chip: 'none', columns: 'flex', topbar: 'wrap' },
];
for (const c of LAYOUTS) {
  test(`window ${c.width} x ${c.height} at ${c.ui || 'fit'}: laid out in ${c.layout} px, the strip whole, no axis label over another`, async () => {
    const page = await roomPage(c);
    const got = await page.evaluate(L.layoutOf);
    assert.deepEqual({ layout: got.layout, chip: got.chip, columns: got.columns, topbar: got.topbar },
      { layout: c.layout, chip: c.chip, columns: c.columns, topbar: c.topbar });
    assert.deepEqual(got.cut, [], 'strip labels and values');
    const labels = await page.evaluate(L.axisLabels);
    assert.deepEqual(L.labelClashes(labels), []);
    if (c.layout >= 960) assert.equal(labels.freq.length, 13, 'nothing skipped where there is room');
    await page.screenshot({ path: outputPath(`chromium-layout-${c.width}x${c.height}-${c.ui || 'fit'}.png`) });
    await page.context().close();
  });
}

test('a loud room on a short plot: gain labels skip the ones that would touch, alike above and below 0', async () => {
  // 16 dB takes the axis to +/-18 dB in 3 dB steps; 150 % of 720 x 520 leaves the plot its least height.
  const loud = roomState([{ id: 'b0', freqHz: 60, gainDb: -16, q: 4 }, { id: 'b1', freqHz: 2500, gainDb: 3, q: 2 }]);
  const page = await roomPage({ width: 720, height: 520, ui: '1.5' }, loud);
  const labels = await page.evaluate(L.axisLabels);
  assert.deepEqual(L.labelClashes(labels), []);
  const gains = labels.gain.map((l) => l.text);
  assert.ok(gains.includes('+18') || gains.includes('+12'), gains.join(' '));
  const half = (sign) => gains.filter((t) => t.startsWith(sign)).map((t) => Number(t.slice(1))).sort((a, b) => a - b);
  assert.deepEqual(half('+'), half('\u2212'), 'both halves alike');
  assert.ok(labels.freq.some((l) => l.text === '20') && labels.freq.some((l) => l.text === '20k'), labels.freq.map((l) => l.text).join(' '));
  await page.screenshot({ path: outputPath('chromium-layout-720x520-1.5-loud.png') });
  await page.context().close();
});

// Bands with the longest texts the table shows: a note name, a 6-digit frequency, 2-decimal gain and Q.
const LONG_ROOM = roomState([
  { id: 'b0', freqHz: 45, gainDb: -5.1, q: 5.2 },
  { id: 'b1', freqHz: 1234.5, gainDb: -12.25, q: 12.25, stereo: 'left' },
  { id: 'b2', freqHz: 12345.6, gainDb: 2.5, q: 0.71, stereo: 'right' },
]);

test('the band table fits its box at every window size and scale: no sideways scroll, no wrapped cell', async () => {
  const sizes = [...LAYOUTS, { width: 720, height: 520, ui: '1.25' }, { width: 720, height: 520, ui: '1.5' }, { width: 900, height: 700, ui: '1.25' }, { width: 1600, height: 1000, ui: '1.5' }];
  for (const c of sizes) {
    const what = `${c.width} x ${c.height} at ${c.ui || 'fit'}`;
    const page = await roomPage(c, LONG_ROOM);
    await page.click('.scell:has(.k:text-is("Filters"))');
    assert.deepEqual(await page.evaluate(L.tableProblems), [], what);
    if (c.ui === '1.25' || c.ui === '1.5') await page.evaluate(() => document.querySelector('.bandscroll').scrollIntoView({ block: 'end' }));
    if (c.ui === '1.25' || c.ui === '1.5') await page.screenshot({ path: outputPath(`chromium-table-${c.width}x${c.height}-${c.ui}.png`) });
    await page.context().close();
  }
});

test('the band table fits its box at every window width, 4 px apart, at 100, 125 and 150 %', async () => {
  const page = await roomPage({}, LONG_ROOM);
  await page.click('.scell:has(.k:text-is("Filters"))');
  const bad = await page.evaluate(L.sweepTable, { check: String(L.tableProblems), ...L.SWEEP });
  // A look at the first widths that fail at each scale.
  for (const b of bad.filter((x, i) => i === 0 || bad[i - 1].ui !== x.ui)) {
    await page.evaluate(L.layAs, b);
    await page.screenshot({ path: outputPath(`chromium-table-sweep-${b.width}-${b.ui}.png`) });
  }
  assert.deepEqual(bad, []);
  await page.context().close();
});

test('the longest value of each number field fits its box: band bar, table, delays, trim', async () => {
  const page = await roomPage({}, L.longestRoom(roomState));
  const cut = [];
  await page.click('.scell:has(.k:text-is("Filters"))');
  for (let i = 0; i < 3; i++) {
    await page.click(`.bandtable tbody tr >> nth=${i}`, { position: { x: 12, y: 12 } });
    cut.push(...await page.evaluate(L.fieldsCut));
  }
  for (const cell of ['Speaker timing', 'Output']) {
    await page.click(`.scell:has(.k:text-is("${cell}"))`);
    cut.push(...await page.evaluate(L.fieldsCut));
  }
  assert.deepEqual(cut, []);
  await page.context().close();
});

test('the selected dot\'s label box is sized to its text as drawn', async () => {
  const page = await roomPage();
  await page.evaluate(L.recordLabelBoxes);
  await page.click('.scell:has(.k:text-is("Filters"))');
  await page.click('.bandtable tbody tr >> nth=0', { position: { x: 12, y: 12 } });
  await frames(page);
  const boxes = await page.evaluate(L.labelBoxes);
  assert.deepEqual(boxes.map(([t]) => t), ['45 Hz  \u22125.1 dB  Q5.2']);
  for (const [t, room, off] of boxes) assert.ok(room >= 6 && Math.abs(off) < 0.5, `${t}: ${room} px each side, ${off} off centre`);
  await page.context().close();
});
