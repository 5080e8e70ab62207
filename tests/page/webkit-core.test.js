'use strict';
// The console's boot and window scale in WebKitGTK, the engine of the plug-in's window here.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startWebKit } = require('./webkit');
const { outputPath } = require('./harness');

let wk;
test.before(async () => { wk = await startWebKit(); });
test.after(async () => { if (wk) await wk.close(); });

test('boot: one "ready", no state, the empty console; a restore shows its room as text', async () => {
  const { page } = wk;
  await page.viewport(1120, 860);
  await page.goto();
  assert.deepEqual(await page.sent(), [['ready', {}]]);
  assert.equal(await page.exec(() => document.getElementById('profileName').textContent), 'No room loaded');
  const name = '<b>Loft</b> & den';
  await page.host('restore', JSON.stringify({ profileName: name, bands: [{ id: 'b1', freqHz: 60, gainDb: -4, q: 4 }] }));
  assert.equal(await page.exec(() => document.getElementById('profileName').textContent), name);
  assert.equal(await page.exec(() => document.querySelectorAll('#profileName b, .curvehead b').length), 0);
  assert.deepEqual(await page.sent(), [['ready', {}]]);
  await page.screenshot(outputPath('webkit-1120x860.png'));
});

// The factor for each window size, and that the page's rectangles are where it is drawn and hit:
// a real pointer click at the middle of the Bypass button's reported rectangle presses it.
for (const [w, h, ui] of [[1120, 860, '1'], [720, 520, '0.75'], [1400, 1075, '1.25'], [1600, 1200, '1.395']]) {
  test(`window ${w} x ${h}: scale ${ui}, the shell fills the window, clicks land`, async () => {
    const { page } = wk;
    await page.viewport(w, h);
    await page.goto();
    const got = await page.exec(() => ({
      ui: document.documentElement.style.getPropertyValue('--ui'),
      shell: document.querySelector('.shell').getBoundingClientRect().toJSON(),
      btn: document.getElementById('bypassBtn').getBoundingClientRect().toJSON(),
      app: document.getElementById('app').getBoundingClientRect().toJSON(),
      win: document.querySelector('.win').getBoundingClientRect().toJSON(),
      pad: parseFloat(getComputedStyle(document.getElementById('app')).paddingBottom),
    }));
    assert.equal(got.ui, ui);
    assert.ok(Math.abs(got.shell.width - w) < 1 && Math.abs(got.shell.height - h) < 1, JSON.stringify(got.shell));
    // The console takes the whole window down to its bottom padding, no more and no less.
    assert.ok(Math.abs(got.app.bottom - h) < 1, JSON.stringify(got.app));
    assert.ok(Math.abs(got.win.bottom - (h - got.pad * Number(ui))) < 1, JSON.stringify(got.win));
    await page.clearSent();
    await page.click(got.btn.x + got.btn.width / 2, got.btn.y + got.btn.height / 2);
    await page.until(() => window.__sent.length > 0);
    const out = await page.sent();
    assert.equal(out.length, 1);
    assert.equal(JSON.parse(out[0][1]).bypass, true);
    if (w !== 1120) await page.screenshot(outputPath(`webkit-${w}x${h}.png`));
  });
}

test('a stored scale holds whatever the window size', async () => {
  const { page } = wk;
  await page.viewport(1120, 860);
  await page.goto();
  await page.exec(() => localStorage.setItem('velmora.plugin.ui.v1', '1.25'));
  await page.goto();
  assert.equal(await page.exec(() => document.documentElement.style.getPropertyValue('--ui')), '1.25');
  await page.exec(() => localStorage.removeItem('velmora.plugin.ui.v1'));
});
