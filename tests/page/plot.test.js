'use strict';
// The response plot in Chromium: dragging handles (coarse, Shift, fine, at a window scale), the
// selection, the wheel, and the mends to the drag (frozen gain axis, re-anchoring, primary button
// only, a drag whose release went elsewhere). Positions are computed from the plot's own mapping.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startChromium, sent, clearSent, host } = require('./chromium');
const { outputPath, roomState } = require('./harness');
const L = require('./layout-checks');

let chrome;
test.before(async () => { chrome = await startChromium(); });
test.after(async () => { await chrome.close(); });

const ROOM = roomState([
  { id: 'b0', freqHz: 45, gainDb: -5.1, q: 5.2 },
  { id: 'b1', freqHz: 96, gainDb: -4.25, q: 4.2, stereo: 'left' },
  { id: 'b2', freqHz: 2000, gainDb: -2.1, q: 3.5 },
]);

const states = async (page) => (await sent(page)).filter(([e]) => e === 'state').map(([, p]) => JSON.parse(p));
const band = (s, id) => s.bands.find((b) => b.id === id);
const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

/** A page with ROOM restored (the gain axis ±12 dB), recording the pointer events it receives. */
async function roomPage(opts) {
  const page = await chrome.open(opts);
  await host(page, 'restore', JSON.stringify(ROOM));
  await page.evaluate(() => {
    window.__ptr = [];
    for (const type of ['pointerdown', 'pointermove', 'pointerup']) {
      window.addEventListener(type, (e) => window.__ptr.push({ type, x: e.clientX, y: e.clientY, buttons: e.buttons, id: e.pointerId }), true);
    }
  });
  await frames(page);
  await clearSent(page);
  return page;
}

/** The plot's mapping between values and viewport pixels, as the page lays it out now. */
async function mapping(page, maxDb = 12) {
  const g = await page.$eval('canvas.plot', (n) => ({ r: n.getBoundingClientRect().toJSON(), w: n.clientWidth, h: n.clientHeight }));
  const zx = g.r.width / g.w, zy = g.r.height / g.h;
  const x0 = 34, x1 = g.w - 16, top = 16, bot = g.h - 26, mid = (top + bot) / 2, half = (bot - top) / 2;
  const span = Math.log(1000);
  return {
    zoom: zx,
    // value -> viewport
    vx: (f) => g.r.x + (x0 + Math.log(f / 20) / span * (x1 - x0)) * zx,
    vy: (d) => g.r.y + (mid - d / maxDb * half) * zy,
    // viewport -> value
    f: (vx) => 20 * Math.pow(1000, ((vx - g.r.x) / zx - x0) / (x1 - x0)),
    d: (vy) => (mid - (vy - g.r.y) / zy) / half * maxDb,
    mid: g.r.y + mid * zy, half: half * zy,
  };
}

const round = (v, perUnit) => Math.round(v * perUnit) / perUnit;
const pointer = (page) => page.evaluate(() => window.__ptr);
const lastOf = (list, type) => list.filter((e) => e.type === type).pop();

/** The colour painted at a viewport point of the plot. */
const pixel = (page, vx, vy) => page.$eval('canvas.plot', (n, [x, y]) => {
  const r = n.getBoundingClientRect();
  const px = Math.round((x - r.left) * n.width / r.width), py = Math.round((y - r.top) * n.height / r.height);
  return Array.from(n.getContext('2d').getImageData(px, py, 1, 1).data.slice(0, 3));
}, [vx, vy]);
const ACCENT = [0xf2, 0x69, 0x4a];
const near = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 12);

test('a drag sends one state per move and one on release, landing at the pointer', async () => {
  const page = await roomPage();
  const m = await mapping(page);
  const b = ROOM.bands[2];
  await page.mouse.move(m.vx(b.freqHz), m.vy(b.gainDb));
  await page.mouse.down();
  await page.mouse.move(m.vx(800), m.vy(-6.5), { steps: 5 });
  await page.mouse.up();
  const out = await states(page);
  const ptr = await pointer(page);
  const moves = ptr.filter((e) => e.type === 'pointermove' && e.buttons === 1).length;
  assert.ok(moves >= 1);
  assert.equal(out.length, moves + 1, 'one state per move plus one on release');
  const press = lastOf(ptr, 'pointerdown'), last = ptr.filter((e) => e.type === 'pointermove' && e.buttons === 1).pop();
  // Anchored on the handle's value at the press: the handle travels as far as the pointer did.
  const wantF = round(m.f(m.vx(b.freqHz) + last.x - press.x), 10);
  const wantG = round(m.d(m.vy(b.gainDb) + last.y - press.y), 10);
  const got = band(out[out.length - 1], 'b2');
  assert.ok(Math.abs(got.freqHz - wantF) <= 0.1 + 1e-9, `${got.freqHz} vs ${wantF}`);
  assert.ok(Math.abs(got.gainDb - wantG) <= 0.1 + 1e-9, `${got.gainDb} vs ${wantG}`);
  assert.ok(Math.abs(got.freqHz - 800) < 5 && Math.abs(got.gainDb + 6.5) <= 0.1, JSON.stringify(got));
  assert.deepEqual(out[out.length - 1], out[out.length - 2], 'the release commits the last move');
  // The other bands are untouched, and so is the rest of the state.
  assert.deepEqual(band(out[0], 'b0'), ROOM.bands[0]);
  assert.equal(got.q, 3.5);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('Shift held at the press keeps the frequency for the whole drag', async () => {
  const page = await roomPage();
  const m = await mapping(page);
  const b = ROOM.bands[2];
  await page.mouse.move(m.vx(b.freqHz), m.vy(b.gainDb));
  await page.keyboard.down('Shift');
  await page.mouse.down();
  await page.keyboard.up('Shift');
  await page.mouse.move(m.vx(5000), m.vy(3), { steps: 4 });
  await page.mouse.up();
  const out = await states(page);
  const got = band(out[out.length - 1], 'b2');
  assert.equal(got.freqHz, 2000);
  assert.ok(Math.abs(got.gainDb - 3) <= 0.1, String(got.gainDb));
  await page.context().close();
});

test('fine mode moves a quarter as far, to 0.01, and switching it mid-drag does not jump', async () => {
  const page = await roomPage();
  const m = await mapping(page);
  const b = ROOM.bands[2];
  const px = Math.round(m.vx(b.freqHz)), py = Math.round(m.vy(b.gainDb));
  await page.mouse.move(px, py);
  await page.keyboard.down('Alt');
  await page.mouse.down();
  await page.mouse.move(px + 40, py + 40, { steps: 2 });
  let out = await states(page);
  let got = band(out[out.length - 1], 'b2');
  const ptr = await pointer(page);
  const press = lastOf(ptr, 'pointerdown');
  const wantF = round(m.f(m.vx(b.freqHz) + 0.25 * (px + 40 - press.x)), 100);
  const wantG = round(m.d(m.vy(b.gainDb) + 0.25 * (py + 40 - press.y)), 100);
  assert.ok(Math.abs(got.freqHz - wantF) <= 0.01 + 1e-9, `${got.freqHz} vs ${wantF}`);
  assert.ok(Math.abs(got.gainDb - wantG) <= 0.01 + 1e-9, `${got.gainDb} vs ${wantG}`);
  // Fine mode off mid-drag, the pointer where it was: the handle stays where it is.
  await page.keyboard.up('Alt');
  await page.mouse.move(px + 40, py + 40);
  out = await states(page);
  const after = band(out[out.length - 1], 'b2');
  assert.ok(Math.abs(after.freqHz - got.freqHz) <= 0.1 && Math.abs(after.gainDb - got.gainDb) <= 0.1, JSON.stringify([got, after]));
  // From there coarse moves follow the pointer one to one.
  await page.mouse.move(px + 60, py + 40);
  out = await states(page);
  got = band(out[out.length - 1], 'b2');
  const wantF2 = round(m.f(m.vx(after.freqHz) + 20), 10);
  assert.ok(Math.abs(got.freqHz - wantF2) <= 0.1 + 1e-9, `${got.freqHz} vs ${wantF2}`);
  // And on again (Ctrl this time) with a 1 px move: a quarter pixel, not a jump back.
  await page.keyboard.down('Control');
  await page.mouse.move(px + 61, py + 40);
  out = await states(page);
  const fine = band(out[out.length - 1], 'b2');
  assert.ok(Math.abs(fine.freqHz - got.freqHz) < 2, JSON.stringify([got, fine]));
  await page.keyboard.up('Control');
  await page.mouse.up();
  await page.context().close();
});

test('a fine drag above 10 kHz writes tenths of a hertz, which the table\'s Freq field shows whole', async () => {
  const page = await chrome.open();
  await host(page, 'restore', JSON.stringify(roomState([{ id: 'b0', freqHz: 12345.6, gainDb: 3, q: 2 }])));
  await page.click('.scell:has(.k:text-is("Filters"))');
  await clearSent(page);
  const m = await mapping(page);
  const px = m.vx(12345.6), py = m.vy(3);
  await page.mouse.move(px, py);
  await page.keyboard.down('Alt');
  await page.mouse.down();
  for (let i = 1; i <= 5; i++) await page.mouse.move(px + 3 * i, py);
  await page.mouse.up();
  await page.keyboard.up('Alt');
  const freqs = (await states(page)).map((s) => s.bands[0].freqHz);
  assert.ok(freqs.length >= 5 && freqs.every((f) => f > 12345.6), String(freqs));
  for (const f of freqs) assert.equal(round(f, 10), f, String(freqs));
  assert.deepEqual(await page.evaluate(L.fieldsCut), []);
  await page.context().close();
});

test('Shift pressed mid-drag moves nothing and pins nothing', async () => {
  const page = await roomPage();
  const m = await mapping(page);
  const b = ROOM.bands[2];
  await page.mouse.move(m.vx(b.freqHz), m.vy(b.gainDb));
  await page.mouse.down();
  await page.mouse.move(m.vx(1500), m.vy(-4), { steps: 3 });
  let out = await states(page);
  const before = band(out[out.length - 1], 'b2');
  await page.keyboard.down('Shift');
  await page.mouse.move(m.vx(1500), m.vy(-4));
  out = await states(page);
  assert.deepEqual(band(out[out.length - 1], 'b2'), before);
  await page.mouse.move(m.vx(1000), m.vy(-4), { steps: 2 });
  out = await states(page);
  assert.ok(Math.abs(band(out[out.length - 1], 'b2').freqHz - 1000) < 10, 'the frequency still follows');
  await page.keyboard.up('Shift');
  await page.mouse.up();
  await page.context().close();
});

test('the gain axis stays put during a drag: 90 % of the lower half lands at the pointer\'s gain', async () => {
  const page = await roomPage();
  const m = await mapping(page);
  const b = ROOM.bands[0];
  await page.mouse.move(m.vx(b.freqHz), m.vy(b.gainDb));
  await page.mouse.down();
  await page.mouse.move(m.vx(b.freqHz), m.mid + 0.9 * m.half, { steps: 10 });
  await page.mouse.up();
  const out = await states(page);
  const ptr = await pointer(page);
  const press = lastOf(ptr, 'pointerdown'), last = ptr.filter((e) => e.type === 'pointermove' && e.buttons === 1).pop();
  const want = round(m.d(m.vy(b.gainDb) + last.y - press.y), 10);
  const gains = out.map((s) => band(s, 'b0').gainDb);
  assert.ok(Math.abs(gains[gains.length - 1] - want) <= 0.1 + 1e-9, `${gains} vs ${want}`);
  assert.ok(Math.abs(want + 10.8) <= 0.1, String(want));
  // The moves went steadily down to there, never past it.
  assert.ok(gains.every((g) => g >= want - 0.1), String(gains));
  // After the release the axis is free to widen for the deeper room.
  await frames(page);
  await page.screenshot({ path: outputPath('chromium-plot-after-deep-drag.png') });
  await page.context().close();
});

test('a press selects the band under it; a press away from every handle clears the selection', async () => {
  const page = await roomPage();
  const m = await mapping(page);
  const b = ROOM.bands[2];
  const [x, y] = [m.vx(b.freqHz), m.vy(b.gainDb)];
  assert.ok(!near(await pixel(page, x, y), ACCENT), 'not selected at first');
  await page.mouse.click(x + 3, y - 3); // within 16 px of the dot
  await frames(page);
  assert.ok(near(await pixel(page, x, y), ACCENT), 'selected: drawn in the accent');
  assert.equal((await states(page)).length, 1, 'a press and release on a handle commits once');
  await clearSent(page);
  await page.mouse.click(x + 12, y + 12); // 17 px away
  await frames(page);
  assert.ok(!near(await pixel(page, x, y), ACCENT), 'the selection is cleared');
  assert.deepEqual(await sent(page), []);
  await page.context().close();
});

test('the wheel over a handle sends exactly one state per step: Q 3.5 by the rule', async () => {
  const page = await roomPage();
  const m = await mapping(page);
  const b = ROOM.bands[2];
  await page.mouse.move(m.vx(b.freqHz), m.vy(b.gainDb));
  const qAfter = async (dx, dy, mods) => {
    await host(page, 'restore', JSON.stringify(ROOM));
    await clearSent(page);
    for (const k of mods || []) await page.keyboard.down(k);
    await page.mouse.wheel(dx, dy);
    for (const k of mods || []) await page.keyboard.up(k);
    await page.waitForTimeout(50);
    const out = await states(page);
    assert.equal(out.length, 1, `one state for ${dx},${dy} ${mods || ''}`);
    return band(out[0], 'b2').q;
  };
  // The Part's worked example says 3.13 for a step down; its own rule (3.5 / 1.12 = 3.1249999...
  // in double precision, rounded to 0.01) gives 3.12, and the rule holds.
  assert.equal(await qAfter(0, 100), 3.12);
  assert.equal(await qAfter(0, -100), 3.92);
  assert.equal(await qAfter(0, 100, ['Alt']), 3.43);
  assert.equal(await qAfter(0, -100, ['Alt']), 3.57);
  // No vertical movement: the horizontal one counts (Shift+wheel turns into horizontal scrolling).
  assert.equal(await qAfter(100, 0), 3.12);
  assert.equal(await qAfter(-100, 0, ['Shift']), 3.92);
  // Over no handle the wheel changes nothing.
  await host(page, 'restore', JSON.stringify(ROOM));
  await clearSent(page);
  await page.mouse.move(m.vx(300), m.vy(9));
  await page.mouse.wheel(0, 100);
  await page.waitForTimeout(50);
  assert.deepEqual(await sent(page), []);
  await page.context().close();
});

test('a fine wheel step at a low Q moves it by 0.01; a step at an end of the range sends nothing and selects', async () => {
  const page = await roomPage();
  const room = roomState([
    { id: 'b0', freqHz: 300, gainDb: -6, q: 0.2 },
    { id: 'b1', freqHz: 2000, gainDb: -3, q: 0.1 },
    { id: 'b2', freqHz: 8000, gainDb: 3, q: 24 },
  ]);
  await host(page, 'restore', JSON.stringify(room));
  await clearSent(page);
  const m = await mapping(page);
  const over = (id) => {
    const b = room.bands.find((x) => x.id === id);
    return page.mouse.move(m.vx(b.freqHz), m.vy(b.gainDb));
  };
  await over('b0');
  await page.keyboard.down('Alt');
  await page.mouse.wheel(0, 100);
  await page.mouse.wheel(0, 100);
  await page.mouse.wheel(0, -100);
  await page.keyboard.up('Alt');
  await page.waitForFunction(() => window.__sent.length >= 3, null, { timeout: 60000 }).catch(() => {});
  assert.deepEqual((await states(page)).map((s) => band(s, 'b0').q), [0.19, 0.18, 0.19]);

  // Q 0.1 is the bottom of the range and 24 the top: the wheel selects the band and sends nothing.
  await clearSent(page);
  await over('b1');
  await page.mouse.wheel(0, 100);
  await page.waitForTimeout(100);
  assert.equal(await page.$eval('.bandbar .bb-id > .k', (n) => n.textContent), '2.0k Hz');
  await over('b2');
  await page.mouse.wheel(0, -100);
  await page.waitForTimeout(100);
  assert.equal(await page.$eval('.bandbar .bb-id > .k', (n) => n.textContent), '8.0k Hz');
  assert.deepEqual(await sent(page), []);
  await page.context().close();
});

test('the band table follows a drag on the plot: the fields, Cut or Boost, the note and Applied', async () => {
  const page = await roomPage();
  await page.click('.scell >> text=Filters');
  const row = () => page.$eval('.bandtable tbody tr:nth-child(2)', (r) => [r.cells[0].textContent,
    ...[...r.querySelectorAll('input')].map((n) => n.value), r.cells[2].className, r.cells[5].textContent]);
  assert.deepEqual(await row(), ['Cut \u00b7 96 Hz  G2', '96', '-4.25', '4.2', 'cut', '\u22122.8 dB']);
  const m = await mapping(page);
  const b = ROOM.bands[1];
  await page.mouse.move(m.vx(b.freqHz), m.vy(b.gainDb));
  await page.mouse.down();
  await page.mouse.move(m.vx(220), m.vy(3), { steps: 4 });
  // Mid-drag, before the release, the row already shows the band where it is.
  const mid = band((await states(page)).at(-1), 'b1');
  assert.ok(Math.abs(mid.freqHz - 220) < 3 && Math.abs(mid.gainDb - 3) <= 0.1, JSON.stringify(mid));
  const applied = '+' + (Math.round(mid.gainDb * 0.65 * 10) / 10).toFixed(1) + ' dB';
  assert.deepEqual(await row(), [`Boost \u00b7 ${mid.freqHz} Hz  A3`, String(mid.freqHz), String(mid.gainDb), '4.2', 'boost', applied]);
  await page.mouse.up();
  assert.deepEqual(await row(), [`Boost \u00b7 ${mid.freqHz} Hz  A3`, String(mid.freqHz), String(mid.gainDb), '4.2', 'boost', applied]);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a trackpad\'s stream of small deltas adds up to steps; no movement changes nothing', async () => {
  const page = await roomPage();
  const m = await mapping(page);
  const b = ROOM.bands[2];
  const fire = (list) => page.$eval('canvas.plot', (n, [x, y, deltas]) => {
    for (const [dx, dy] of deltas) {
      n.dispatchEvent(new WheelEvent('wheel', { clientX: x, clientY: y, deltaX: dx, deltaY: dy, deltaMode: 0, bubbles: true, cancelable: true }));
    }
  }, [m.vx(b.freqHz), m.vy(b.gainDb), list]);
  // Twenty events of 4 px in one stream: the first steps at once, then one step per 40 px.
  await fire(Array.from({ length: 20 }, () => [0, 4]));
  let out = await states(page);
  assert.equal(out.length, 2, 'two steps, not twenty');
  assert.equal(band(out[1], 'b2').q, Math.round(Math.round(3.5 / 1.12 * 100) / 100 / 1.12 * 100) / 100);
  await page.waitForTimeout(300);
  await clearSent(page);
  await fire([[0, 0], [0, 0]]);
  assert.deepEqual(await sent(page), []);
  await page.context().close();
});

test('a right-click starts no drag, and a drag whose release went elsewhere ends at the next move', async () => {
  const page = await roomPage();
  const m = await mapping(page);
  const b = ROOM.bands[2];
  const [x, y] = [m.vx(b.freqHz), m.vy(b.gainDb)];
  await page.mouse.move(x, y);
  await page.mouse.down({ button: 'right' });
  await page.mouse.move(x + 50, y + 50, { steps: 3 });
  await page.mouse.up({ button: 'right' });
  await page.mouse.move(x + 80, y + 20, { steps: 3 });
  assert.deepEqual(await sent(page), [], 'the band does not follow a right-click');

  // A primary press, then the release goes to a menu (as GTK does after a right-click): the next
  // move arrives with no button held and ends the drag with one commit.
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + 10, y, { steps: 1 });
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: x + 20, y, button: 'none', buttons: 0 });
  let out = await states(page);
  assert.equal(out.length, 2, 'one move and one commit');
  assert.deepEqual(out[1], out[0]);
  await clearSent(page);
  await cdp.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: x + 60, y: y + 40, button: 'none', buttons: 0 });
  await page.mouse.move(x + 90, y + 60);
  assert.deepEqual(await sent(page), [], 'no drag is left behind');
  await page.mouse.up();

  // An engine that keeps the capture and reports the move with no button held: the drag ends.
  await page.mouse.move(x + 10, y);
  await page.mouse.down();
  await clearSent(page);
  await page.$eval('canvas.plot', (n, [cx, cy]) => {
    const id = window.__ptr.filter((e) => e.type === 'pointerdown').pop().id;
    n.dispatchEvent(new PointerEvent('pointermove', { pointerId: id, pointerType: 'mouse', isPrimary: true, buttons: 0, clientX: cx, clientY: cy, bubbles: true }));
    n.dispatchEvent(new PointerEvent('pointermove', { pointerId: id, pointerType: 'mouse', isPrimary: true, buttons: 1, clientX: cx + 30, clientY: cy + 30, bubbles: true }));
  }, [x + 40, y]);
  out = await states(page);
  assert.equal(out.length, 1, 'one commit, then no drag');
  assert.deepEqual(band(out[0], 'b2'), band((await states(page))[0], 'b2'));
  await page.mouse.up();

  // A lost capture ends the drag too (the loss is delivered before the next pointer event).
  await page.mouse.move(x + 10, y);
  await page.mouse.down();
  await page.mouse.move(x + 20, y);
  await clearSent(page);
  await page.$eval('canvas.plot', (n) => {
    const id = window.__ptr.filter((e) => e.type === 'pointerdown').pop().id;
    n.releasePointerCapture(id);
  });
  await page.mouse.move(x + 120, y + 30, { steps: 3 });
  out = await states(page);
  assert.equal(out.length, 1, 'one commit on the lost capture, then no drag');
  await page.mouse.up();
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a restore during a drag ends it without sending anything back', async () => {
  const page = await roomPage();
  const m = await mapping(page);
  const b = ROOM.bands[2];
  await page.mouse.move(m.vx(b.freqHz), m.vy(b.gainDb));
  await page.mouse.down();
  await page.mouse.move(m.vx(1500), m.vy(-3));
  await page.evaluate(() => { window.__old = document.querySelector('canvas.plot'); });
  await host(page, 'restore', JSON.stringify(ROOM));
  await clearSent(page);
  await page.mouse.move(m.vx(1000), m.vy(-6), { steps: 2 });
  // Whatever the engine still delivers to the old plot's canvas (here its release) sends nothing.
  await page.evaluate(() => {
    const id = window.__ptr.filter((e) => e.type === 'pointerdown').pop().id;
    for (const type of ['pointermove', 'pointerup', 'lostpointercapture']) {
      window.__old.dispatchEvent(new PointerEvent(type, { pointerId: id, pointerType: 'mouse', isPrimary: true, buttons: type === 'pointermove' ? 1 : 0 }));
    }
  });
  await page.mouse.up();
  assert.deepEqual(await sent(page), []);
  await page.context().close();
});

test('at a window scale of 1.25 a drag grabs the painted dot and lands where the pointer went', async () => {
  const page = await roomPage({ width: 1400, height: 1075 });
  assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--ui')), '1.25');
  const m = await mapping(page);
  assert.ok(Math.abs(m.zoom - 1.25) < 0.01, String(m.zoom));
  const b = ROOM.bands[2];
  await page.mouse.move(m.vx(b.freqHz), m.vy(b.gainDb));
  await page.mouse.down();
  await page.mouse.move(m.vx(8000), m.vy(4.5), { steps: 4 });
  await page.mouse.up();
  const out = await states(page);
  const got = band(out[out.length - 1], 'b2');
  assert.ok(Math.abs(got.freqHz - 8000) < 8000 * 0.003, String(got.freqHz));
  assert.ok(Math.abs(got.gainDb - 4.5) <= 0.1, String(got.gainDb));
  await page.screenshot({ path: outputPath('chromium-plot-drag-1400x1075.png') });
  await page.context().close();
});

test('the plot draws the room, the split correction, the bypassed line and the empty text', async () => {
  const page = await roomPage();
  const m = await mapping(page);
  // The correction of the left-only band at 96 Hz: the left curve dips, drawn in the left colour.
  await page.mouse.move(m.vx(96), m.vy(10)); // the crosshair, and no handle under it
  await frames(page);
  await page.screenshot({ path: outputPath('chromium-plot-room.png') });
  await host(page, 'params', { bypass: true, correctionPct: 65 });
  await frames(page);
  await page.screenshot({ path: outputPath('chromium-plot-bypassed.png') });
  await host(page, 'restore', JSON.stringify({ ...ROOM, bands: [], baseline: null }));
  await frames(page);
  assert.ok((await pixel(page, m.vx(5000), m.vy(-1))).every((v) => v < 40), 'no correction curve across the empty plot');
  await page.screenshot({ path: outputPath('chromium-plot-empty-room.png') });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the gain axis: ±12 dB up to a 10 dB room, ±15 dB at 10.5 dB, ±21 dB at 19 dB', async () => {
  const page = await roomPage();
  const INK = [0xec, 0xe8, 0xde];
  for (const [gain, maxDb] of [[-10, 12], [-10.5, 15], [-19, 21]]) {
    await host(page, 'restore', JSON.stringify({ ...ROOM, bands: [{ id: 'b0', freqHz: 300, gainDb: gain, q: 2, type: 'bell', stereo: 'stereo', on: true }], baseline: null }));
    await frames(page);
    const m = await mapping(page, maxDb);
    const px = await pixel(page, m.vx(300), m.vy(gain)); // the band stays selected across restores (same id)
    assert.ok(near(px, INK) || near(px, ACCENT), `the handle of ${gain} dB is drawn on a ±${maxDb} dB axis`);
    // A press there grabs it: the axis the pointer works on is the one drawn.
    await clearSent(page);
    await page.mouse.click(m.vx(300), m.vy(gain));
    assert.equal((await states(page)).length, 1);
  }
  await page.screenshot({ path: outputPath('chromium-plot-axis-21.png') });
  await page.context().close();
});
