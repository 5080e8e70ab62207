'use strict';
// The settings strip with its panels and the band table, in Chromium.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startChromium, sent, clearSent, host, text } = require('./chromium');
const { outputPath, roomState } = require('./harness');

let chrome;
test.before(async () => { chrome = await startChromium(); });
test.after(async () => { await chrome.close(); });

// The state record numbers its bands b0, b1...
const ROOM = roomState([
  { id: 'b0', freqHz: 45, gainDb: -5.1, q: 5.2 },
  { id: 'b1', freqHz: 96, gainDb: -6, q: 4.2, stereo: 'left' },
  { id: 'b2', freqHz: 8000, gainDb: 2, q: 1 },
], { delayLeftMs: 0.354 });
const PARAMS = { correctionPct: 65, delayLeftMs: 0.354, delayRightMs: 0, outputDb: 0, bypass: false };

async function withRoom(cell, room = ROOM, opts) {
  const page = await chrome.open(opts);
  await host(page, 'restore', JSON.stringify(room));
  if (cell) await page.click(`.scell >> text=${cell}`);
  await clearSent(page);
  return page;
}

const states = async (page) => (await sent(page)).filter(([e]) => e === 'state').map(([, p]) => JSON.parse(p));
const cellText = (page, label) => page.$eval(`.scell:has(.k:text-is("${label}")) .v`, (n) => [...n.children].filter((c) => c.tagName !== 'I').map((c) => c.textContent));
const ROW = (i) => `.bandtable tbody tr >> nth=${i}`;

test('the strip: Amount open at first, a cell opens its panel, Hide closes it, bypass shows in the cells', async () => {
  const page = await withRoom(null);
  assert.deepEqual(await page.$$eval('.scell', (ns) => ns.map((n) => [n.querySelector('.k').textContent, n.getAttribute('aria-expanded')])),
    [['Amount', 'true'], ['Phase', 'false'], ['Speaker timing', 'false'], ['Output', 'false'], ['Filters', 'false']]);
  assert.equal(await text(page, '.cellpanelhead'), 'Amount');
  assert.deepEqual(await page.$$eval('.cellpanel .crow > .k', (ns) => ns.map((n) => n.firstChild.textContent)), ['Amount ', 'Safe headroom']);
  assert.deepEqual(await cellText(page, 'Amount'), ['65', '%']);
  assert.deepEqual(await cellText(page, 'Phase'), ['Minimum', '0.67 ms'], 'the 0.354 ms delay counts');
  assert.deepEqual(await cellText(page, 'Speaker timing'), ['0.35 / 0.00', 'ms']);
  assert.deepEqual(await cellText(page, 'Output'), ['0.0', 'dB']);
  assert.deepEqual(await cellText(page, 'Filters'), ['3', 'of 3']);

  await page.click('.panelhide');
  assert.equal(await page.$('.cellpanel'), null);
  await page.click('.scell >> text=Output');
  assert.equal(await text(page, '.cellpanelhead'), 'Output');
  await page.click('.scell >> text=Output'); // the open cell stays open
  assert.equal(await text(page, '.cellpanelhead'), 'Output');

  await page.click('.scell >> text=Amount');
  await page.click('#bypassBtn');
  assert.deepEqual(await cellText(page, 'Amount'), ['Bypassed']);
  assert.equal(await page.$eval('.scell >> nth=0', (n) => n.classList.contains('warn')), true);
  assert.equal(await text(page, '.cellpanel .crow .k small'), 'bypassed');
  assert.equal(await text(page, '.hrread'), 'bypassed');
  assert.deepEqual(await cellText(page, 'Filters'), ['0', 'of 3']);
  // Nothing but the Bypass button sent anything.
  assert.equal((await states(page)).length, 1);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the amount slider sends one state per step and the read-outs follow; the host moves it unless it is held', async () => {
  const page = await withRoom(null);
  const slider = '.cellpanel input[type=range]';
  const r = await page.$eval(slider, (n) => n.getBoundingClientRect().toJSON());
  const xFor = (v) => r.x + 7 + (r.width - 14) * v / 100;
  await page.mouse.move(xFor(65), r.y + r.height / 2);
  await page.mouse.down();
  await page.mouse.move(xFor(80), r.y + r.height / 2, { steps: 12 });
  await page.mouse.up();
  const held = await page.$eval(slider, (n) => n.value);

  const pcts = (await states(page)).map((s) => s.correctionPct);
  assert.ok(pcts.length >= 5, String(pcts));
  for (let i = 1; i < pcts.length; i++) assert.ok(pcts[i] > pcts[i - 1], `one state per step: ${pcts}`);
  const last = pcts.at(-1);
  assert.equal(String(last), held);
  assert.ok(Math.abs(last - 80) <= 2, String(last));
  assert.equal(await text(page, '.bignum.pct'), `${last}%`);
  assert.deepEqual(await cellText(page, 'Amount'), [String(last), '%']);
  assert.equal(await text(page, '.cellpanel .crow .k small'), 'the usual working range');

  // While the pointer holds it the host does not move it; let go, it shows the host's value.
  await page.mouse.down();
  await host(page, 'params', { ...PARAMS, correctionPct: 20 });
  assert.equal(await page.$eval(slider, (n) => n.value), held);
  assert.equal(await text(page, '.bignum.pct'), '20%');
  await page.mouse.up();
  assert.equal(await page.$eval(slider, (n) => n.value), '20');
  // A press whose release went elsewhere: the next move shows no button down and the slider is free.
  await page.mouse.down();
  await page.evaluate(() => window.dispatchEvent(new PointerEvent('pointermove', { buttons: 0 })));
  await host(page, 'params', { ...PARAMS, correctionPct: 25 });
  assert.equal(await page.$eval(slider, (n) => n.value), '25');
  await page.mouse.up();

  // The mouse has let go (the slider keeps focus): host automation moves it again.
  await host(page, 'params', { ...PARAMS, correctionPct: 30 });
  assert.equal(await page.$eval(slider, (n) => n.value), '30');
  assert.equal(await text(page, '.bignum.pct'), '30%');
  assert.equal(await text(page, '.cellpanel .crow .k small'), 'a light touch');
  // Worked from the keys, it follows the host too, and the next key steps from the host's value.
  await clearSent(page);
  await page.keyboard.press('ArrowRight');
  assert.equal((await states(page))[0].correctionPct, 31);
  await host(page, 'params', { ...PARAMS, correctionPct: 90 });
  assert.equal(await page.$eval(slider, (n) => n.value), '90');
  assert.equal(await text(page, '.cellpanel .crow .k small'), 'almost all of it');
  await page.keyboard.press('ArrowRight');
  assert.equal((await states(page)).at(-1).correctionPct, 91);
  // A double-click restores the room's amount.
  await page.dblclick(slider);
  assert.equal((await states(page)).at(-1).correctionPct, 65);
  // Its focus back without a key (the window was activated again): it follows the host.
  await page.$eval(slider, (n) => { n.blur(); n.focus(); });
  await host(page, 'params', { ...PARAMS, correctionPct: 40 });
  assert.equal(await page.$eval(slider, (n) => n.value), '40');
  await page.context().close();
});

test('the band table: in-range keystrokes only, clamped on change, nothing for a cleared field', async () => {
  const page = await withRoom('Filters');
  assert.deepEqual(await page.$$eval('.bandtable th', (ns) => ns.map((n) => n.textContent)), ['Filter', 'Freq', 'Gain', 'Q', 'Side', 'Applied', 'On']);
  const field = (row, label) => `${ROW(row)} >> input[aria-label="${label}"]`;
  const typeInto = async (sel, typed) => {
    await page.click(sel, { clickCount: 3 });
    await page.keyboard.type(typed);
  };
  const last = async (key) => (await states(page)).map((s) => s.bands[0][key]);

  await typeInto(field(0, 'Gain'), '30');
  assert.deepEqual(await last('gainDb'), [3], 'the 3 lies in range, the 30 does not');
  assert.equal(await page.$eval(field(0, 'Gain'), (n) => n.value), '30', 'the field keeps what is typed');
  await page.keyboard.press('Tab');
  assert.deepEqual(await last('gainDb'), [3, 12]);
  assert.equal(await page.$eval(field(0, 'Gain'), (n) => n.value), '12');

  await clearSent(page);
  await typeInto(field(0, 'Freq'), '2000');
  await page.keyboard.press('Tab');
  const freqs = await last('freqHz');
  assert.ok(!freqs.includes(10), `nothing clamped on the way: ${freqs}`);
  assert.equal(freqs.at(-1), 2000);

  await clearSent(page);
  await typeInto(field(0, 'Q'), '0.5');
  assert.deepEqual(await last('q'), [0.5], 'no 0.1 on the way to 0.5');
  await page.keyboard.press('Tab');
  assert.deepEqual(await last('q'), [0.5]);

  // A cleared field and text the browser cannot read send nothing and show the band again.
  await clearSent(page);
  await page.click(field(0, 'Q'), { clickCount: 3 });
  await page.keyboard.press('Backspace');
  await page.keyboard.press('Tab');
  await typeInto(field(0, 'Freq'), '1,5');
  await page.keyboard.press('Tab');
  assert.deepEqual(await sent(page), []);
  assert.equal(await page.$eval(field(0, 'Q'), (n) => n.value), '0.5');
  assert.equal(await page.$eval(field(0, 'Freq'), (n) => n.value), '2000');
  assert.equal(await text(page, `${ROW(0)} >> td >> nth=0`), 'Boost \u00b7 2.0k Hz');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the band table: Applied at the amount, "—" when bypassed or off, side and selection', async () => {
  const page = await withRoom('Filters');
  const applied = () => page.$$eval('.bandtable tbody tr', (rows) => rows.map((r) => [r.cells[5].textContent, r.cells[5].className]));
  assert.deepEqual(await applied(), [['\u22123.3 dB', 'cut'], ['\u22123.9 dB', 'cut'], ['+1.3 dB', 'boost']]);
  assert.equal(await text(page, `${ROW(1)} >> td >> nth=0`), 'Cut \u00b7 96 Hz  G2');
  assert.equal(await page.$eval(`${ROW(1)} >> .swatch`, (n) => n.className), 'swatch l');

  await page.click('#bypassBtn');
  assert.deepEqual(await applied(), [['\u2014', 'muted'], ['\u2014', 'muted'], ['\u2014', 'muted']]);
  await page.click('#bypassBtn');
  await page.click(`${ROW(2)} >> button.rowbtn`);
  assert.equal(await page.$eval(ROW(2), (n) => n.classList.contains('off')), true);
  assert.deepEqual((await applied())[2], ['\u2014', 'muted']);
  assert.equal(await page.$eval(`${ROW(2)} >> button.rowbtn`, (n) => n.getAttribute('aria-pressed')), 'false');
  assert.deepEqual(await cellText(page, 'Filters'), ['2', 'of 3']);

  await page.selectOption(`${ROW(0)} >> select`, 'right');
  assert.equal(await page.$eval(`${ROW(0)} >> .swatch`, (n) => n.className), 'swatch r');
  assert.deepEqual((await states(page)).map((s) => [s.bypass, s.bands[2].on, s.bands[0].stereo]),
    [[true, true, 'stereo'], [false, true, 'stereo'], [false, false, 'stereo'], [false, false, 'right']]);

  // A click on a row selects its band without sending anything; a click into an input does not.
  await clearSent(page);
  await page.click(ROW(1), { position: { x: 12, y: 12 } });
  assert.equal(await page.$eval(ROW(1), (n) => n.classList.contains('sel')), true);
  assert.equal(await text(page, '.bb-id > .k'), '96 Hz G2');
  await page.click(`${ROW(0)} >> input[aria-label="Freq"]`);
  assert.equal(await page.$eval(ROW(1), (n) => n.classList.contains('sel')), true);
  assert.deepEqual(await sent(page), []);
  await page.context().close();
});

test('Phase: latency at 48 and 44.1 kHz, the Resolution row, and the "too short" warning', async () => {
  const page = await withRoom('Phase', { ...ROOM, delayLeftMs: 0, baseline: { ...ROOM.baseline, delayLeftMs: 0 } });
  const lat = () => text(page, '.bignum.lat');
  const warning = () => page.$eval('.cellpanel .warnbox', (n) => (n.hidden ? null : n.textContent));
  assert.equal(await lat(), '0.31ms');
  assert.equal(await warning(), null);
  await page.click('.segbtn >> text=Linear');
  assert.equal(await lat(), '192ms');
  assert.deepEqual(await cellText(page, 'Phase'), ['Linear', '192 ms']);
  assert.equal(await page.$eval('.segbtn.on >> nth=1', (n) => n.textContent), 'Normal');
  // The 45 Hz band at Q 5.2 is 8.7 Hz wide: too narrow for the short kernel, not for the normal one.
  assert.equal(await warning(), null);
  await page.click('.segbtn >> text=Short');
  assert.equal(await warning(), 'Too short for your narrowest filter (8.7 Hz) \u2014 it will come out wider and shallower than the curve shows.');
  await page.click('.segbtn >> text=Normal');
  assert.equal(await warning(), null);
  assert.deepEqual((await states(page)).map((s) => [s.phaseMode, s.firQuality]), [['linear', 'medium'], ['linear', 'low'], ['linear', 'medium']]);

  await host(page, 'params', { ...PARAMS, delayLeftMs: 0, sampleRate: 44100 });
  assert.equal(await lat(), '209ms');
  await page.click('.segbtn >> text=Minimum');
  assert.equal(await lat(), '0.34ms');
  assert.equal(await page.$('.crow.sub'), null);
  assert.equal(await warning(), null);
  await page.context().close();
});

test('Speaker timing: 12.5 ms is kept past the slider\'s end; a double-click restores the room\'s delay', async () => {
  const page = await withRoom('Speaker timing');
  const field = '.cellpanel input[type=number][aria-label="Left speaker delay"]';
  await page.click(field);
  await page.keyboard.type('12.5');
  await page.keyboard.press('Enter');
  assert.equal(await page.$eval(field, (n) => n.value), '12.500');
  assert.equal(await page.$eval('.cellpanel input[type=range][aria-label="Left speaker delay"]', (n) => n.value), '5');
  assert.deepEqual(await cellText(page, 'Speaker timing'), ['12.50 / 0.00', 'ms']);
  assert.equal(await text(page, '.cellpanel .crow >> nth=0 >> small'), '4287.5 mm of speaker travel');
  assert.equal((await states(page)).at(-1).delayLeftMs, 12.5);
  await page.dblclick('.cellpanel input[type=range][aria-label="Left speaker delay"]');
  assert.equal((await states(page)).at(-1).delayLeftMs, 0.354);
  assert.equal(await page.$eval(field, (n) => n.value), '0.354');
  await page.context().close();
});

test('the window size choice sends nothing and survives a reload', async () => {
  const page = await withRoom('Output');
  await page.click('.segbtn >> text=125%');
  assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--ui')), '1.25');
  assert.equal(await text(page, '.segbtn.on'), '125%');
  assert.deepEqual(await sent(page), []);
  await chrome.goto(page);
  assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--ui')), '1.25');
  await page.click('.scell >> text=Output');
  assert.equal(await text(page, '.segbtn.on'), '125%');
  assert.deepEqual(await sent(page), [['ready', {}]]);
  await page.context().close();
});

test('screenshots: the demo room with a band selected and each panel open, at 1120 x 860 and 720 x 520', async () => {
  for (const [width, height] of [[1120, 860], [720, 520]]) {
    const page = await chrome.open({ width, height });
    const demo = await page.evaluate(() => {
      const P = window.VelmoraProfile;
      return P.toJson(P.stateForProfile(P.readProfile(window.VelmoraDemoProfile).profile, null));
    });
    await host(page, 'restore', demo);
    await page.click('.scell >> text=Filters');
    await page.click(ROW(3), { position: { x: 12, y: 12 } });
    for (const [label, file] of [['Amount', 'amount'], ['Phase', 'phase'], ['Speaker timing', 'timing'], ['Output', 'output'], ['Filters', 'filters']]) {
      await page.click(`.scell >> text=${label}`);
      if (file === 'phase') await page.click('.segbtn >> text=Linear');
      // The strip's rule has slid under the open cell.
      await page.waitForFunction(() => {
        const on = document.querySelector('.scell.on').getBoundingClientRect();
        const bar = document.querySelector('.stripbar').getBoundingClientRect();
        return Math.abs(on.left - bar.left) < 1 && Math.abs(on.width - bar.width) < 1;
      });
      await page.screenshot({ path: outputPath(`chromium-demo-${file}-${width}x${height}.png`) });
    }
    assert.deepEqual(page.errors, []);
    await page.context().close();
  }
});
