'use strict';
// The finished console with the demo room loaded, in Chromium, at the window sizes a user meets:
// 1120 x 860, 720 x 520 and each window size choice of the Output panel. Screenshots go to
// tests/page/output/ for a person to look at; the checks catch what a screenshot shows as wrong
// without anyone looking: a strip label or value cut off, and panels that overlap.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startChromium } = require('./chromium');
const { outputPath } = require('./harness');

let chrome;
test.before(async () => { chrome = await startChromium(); });
test.after(async () => { await chrome.close(); });

async function demoRoom(size, cell = 'Amount') {
  const page = await chrome.open(size);
  await page.click('text=Try the demo room');
  await page.waitForFunction(() => window.__sent.some((m) => m.eventId === 'state'));
  await page.click(`.scell:has(.k:text-is("${cell}"))`);
  return page;
}

// The top bar, the rail, the plot, the band bar and the strip do not overlap, and the strip's
// labels and values and the buttons show all their text.
async function looksWhole(page, what) {
  const problems = await page.evaluate(() => {
    const out = [];
    // Measured as laid out: a stage scrolled under the top bar is not an overlap.
    const scrolled = [...document.querySelectorAll('*')].filter((n) => n.scrollTop > 0).map((n) => [n, n.scrollTop]);
    for (const [n] of scrolled) n.scrollTop = 0;
    for (const n of document.querySelectorAll('.scell .k, .scell .v b, .topbar button, .segbtn')) {
      if (n.scrollWidth > n.clientWidth + 1) out.push(`cut off: ${n.textContent.trim()}`);
    }
    const boxes = ['.topbar', '.conrail', '.curvewrap', '.bandbar', '.stripwrap'].map((s) => [s, document.querySelector(s)]).filter(([, n]) => n)
      .map(([s, n]) => [s, n.getBoundingClientRect()]);
    for (let i = 0; i < boxes.length; i++) {
      for (let j = i + 1; j < boxes.length; j++) {
        const [a, ra] = boxes[i], [b, rb] = boxes[j];
        const overlap = Math.min(ra.bottom, rb.bottom) - Math.max(ra.top, rb.top) > 1
          && Math.min(ra.right, rb.right) - Math.max(ra.left, rb.left) > 1;
        if (overlap) out.push(`${a} overlaps ${b}`);
      }
    }
    for (const [n, top] of scrolled) n.scrollTop = top;
    return out;
  });
  assert.deepEqual(problems, [], what);
}

test('the demo room at 1120 x 860 and 720 x 520, each panel of the strip open', async () => {
  for (const [width, height] of [[1120, 860], [720, 520]]) {
    for (const cell of ['Amount', 'Phase', 'Speaker timing', 'Output', 'Filters']) {
      const page = await demoRoom({ width, height }, cell);
      await looksWhole(page, `${width} x ${height}, ${cell}`);
      const name = cell.toLowerCase().replace(' ', '-');
      await page.screenshot({ path: outputPath(`chromium-console-${width}x${height}-${name}.png`) });
      await page.context().close();
    }
  }
});

test('each window size choice: its scale, and the console still whole', async () => {
  const page = await demoRoom({ width: 1120, height: 860 }, 'Output');
  for (const [label, ui] of [['100%', '1'], ['125%', '1.25'], ['150%', '1.5'], ['Fit', '1']]) {
    await page.click(`.segbtn:text-is("${label}")`);
    assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--ui')), ui);
    // The row of choices just used stays in the window, so the next one (or Fit) can be clicked
    // where it is, without scrolling to find it.
    const outOfView = await page.$$eval('.segbtn', (bs) => bs.filter((b) => /^(\d+%|Fit)$/.test(b.textContent)).filter((b) => {
      const r = b.getBoundingClientRect();
      return r.top < 0 || r.bottom > window.innerHeight || r.left < 0 || r.right > window.innerWidth;
    }).map((b) => b.textContent));
    assert.deepEqual(outOfView, [], `after ${label}`);
    await page.screenshot({ path: outputPath(`chromium-window-size-${label.replace('%', '')}.png`) });
    // Zoomed past the window's width, the console is laid out narrower (the window divided by the
    // scale) and still shows every label and value whole.
    await looksWhole(page, label);
  }
  await page.context().close();
});
