'use strict';
// The response plot and loading in WebKitGTK, the engine of the plug-in's window here: drags with
// real pointer input (at scale 1 and 1.25), a right-click, the wheel, a dropped file, the demo
// room and a late read.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startWebKit, states, band } = require('./webkit');
const { ROOT, outputPath } = require('./harness');
const L = require('./layout-checks');

let wk;
test.before(async () => { wk = await startWebKit(); });
test.after(async () => { if (wk) await wk.close(); });

const ROOM = {
  version: 1, profileName: 'Studio A', correctionPct: 65,
  bands: [
    { id: 'b0', freqHz: 45, gainDb: -5.1, q: 5.2, type: 'bell', stereo: 'stereo', on: true },
    { id: 'b1', freqHz: 96, gainDb: -4.25, q: 4.2, type: 'bell', stereo: 'left', on: true },
    { id: 'b2', freqHz: 2000, gainDb: -2.1, q: 3.5, type: 'bell', stereo: 'stereo', on: true },
  ],
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const round = (v, perUnit) => Math.round(v * perUnit) / perUnit;
const DEMO = 'Demo room \u2014 small rectangular, suspended floor';

/** The plot's rectangle and layout size, for its mapping between values and viewport pixels. */
async function mapping(page, maxDb = 12) {
  const g = await page.exec(() => {
    const n = document.querySelector('canvas.plot');
    return { r: n.getBoundingClientRect().toJSON(), w: n.clientWidth, h: n.clientHeight };
  });
  const z = g.r.width / g.w;
  const x0 = 34, x1 = g.w - 16, top = 16, bot = g.h - 26, mid = (top + bot) / 2, half = (bot - top) / 2;
  return {
    zoom: z,
    vx: (f) => g.r.x + (x0 + Math.log(f / 20) / Math.log(1000) * (x1 - x0)) * z,
    vy: (d) => g.r.y + (mid - d / maxDb * half) * z,
    f: (vx) => 20 * Math.pow(1000, ((vx - g.r.x) / z - x0) / (x1 - x0)),
    d: (vy) => (mid - (vy - g.r.y) / z) / half * maxDb,
  };
}

async function roomPage(w = 1120, h = 860) {
  const { page } = wk;
  await page.viewport(w, h);
  await page.goto();
  await page.host('restore', JSON.stringify(ROOM));
  await page.exec(() => {
    window.__ptr = [];
    for (const type of ['pointerdown', 'pointermove']) {
      window.addEventListener(type, (e) => window.__ptr.push({ type, x: e.clientX, y: e.clientY, buttons: e.buttons }), true);
    }
  });
  await page.clearSent();
  return page;
}

/** A primary-button drag from one viewport point to another in `steps` moves. */
const drag = (page, from, to, steps) => {
  const actions = [{ type: 'pointerMove', x: from[0], y: from[1], origin: 'viewport' }, { type: 'pointerDown', button: 0 }];
  for (let i = 1; i <= steps; i++) {
    actions.push({ type: 'pointerMove', x: Math.round(from[0] + (to[0] - from[0]) * i / steps), y: Math.round(from[1] + (to[1] - from[1]) * i / steps), origin: 'viewport' });
  }
  actions.push({ type: 'pointerUp', button: 0 });
  return page.pointer(actions);
};

test('a fine drag above 10 kHz writes tenths of a hertz, which the table\'s Freq field shows whole', async () => {
  const { page } = wk;
  await page.viewport(1120, 860);
  await page.goto();
  await page.host('restore', JSON.stringify({ ...ROOM, bands: [{ id: 'b0', freqHz: 12345.6, gainDb: 3, q: 2, type: 'bell', stereo: 'stereo', on: true }] }));
  await page.exec(() => [...document.querySelectorAll('.scell')].find((n) => n.querySelector('.k').textContent === 'Filters').click());
  await page.clearSent();
  const m = await mapping(page);
  const x = Math.round(m.vx(12345.6)), y = Math.round(m.vy(3));
  const P = { type: 'pause', duration: 0 };
  const ALT = '\uE00A';
  const moves = [1, 2, 3, 4, 5].map((i) => ({ type: 'pointerMove', x: x + 3 * i, y, origin: 'viewport' }));
  await page.together(
    [P, { type: 'pointerMove', x, y, origin: 'viewport' }, { type: 'pointerDown', button: 0 }, ...moves, { type: 'pointerUp', button: 0 }, P],
    [{ type: 'keyDown', value: ALT }, P, P, ...moves.map(() => P), P, { type: 'keyUp', value: ALT }]);
  const freqs = (await states(page)).map((s) => s.bands[0].freqHz);
  assert.ok(freqs.length >= 5 && freqs.every((f) => f > 12345.6), String(freqs));
  for (const f of freqs) assert.equal(round(f, 10), f, String(freqs));
  assert.deepEqual(await page.exec(L.fieldsCut), []);
});

for (const [w, h] of [[1120, 860], [1400, 1075]]) {
  test(`window ${w} x ${h}: a drag sends one state per move and one on release and lands where the pointer went`, async () => {
    const page = await roomPage(w, h);
    const m = await mapping(page);
    const b = ROOM.bands[2];
    const from = [Math.round(m.vx(b.freqHz)), Math.round(m.vy(b.gainDb))];
    const to = [Math.round(m.vx(800)), Math.round(m.vy(-6.5))];
    await drag(page, from, to, 5);
    await page.until(() => window.__sent.filter((x) => x.eventId === 'state').length >= 2);
    await sleep(100);
    const out = await states(page);
    const ptr = await page.exec(() => window.__ptr);
    const moves = ptr.filter((e) => e.type === 'pointermove' && e.buttons === 1);
    assert.equal(out.length, moves.length + 1, 'one state per move plus one on release');
    const press = ptr.filter((e) => e.type === 'pointerdown').pop(), last = moves.pop();
    const got = band(out[out.length - 1], 'b2');
    const wantF = round(m.f(m.vx(b.freqHz) + last.x - press.x), 10);
    const wantG = round(m.d(m.vy(b.gainDb) + last.y - press.y), 10);
    assert.ok(Math.abs(got.freqHz - wantF) <= 0.1 + 1e-9, `${got.freqHz} vs ${wantF}`);
    assert.ok(Math.abs(got.gainDb - wantG) <= 0.1 + 1e-9, `${got.gainDb} vs ${wantG}`);
    assert.ok(Math.abs(got.freqHz - 800) < 800 * 0.01 && Math.abs(got.gainDb + 6.5) <= 0.2, JSON.stringify(got));
    await page.screenshot(outputPath(`webkit-plot-drag-${w}x${h}.png`));
  });
}

test('a right-click leaves no drag behind; the wheel steps Q once per notch-sized delta', async () => {
  const page = await roomPage();
  const m = await mapping(page);
  const b = ROOM.bands[2];
  const [x, y] = [Math.round(m.vx(b.freqHz)), Math.round(m.vy(b.gainDb))];
  await page.pointer([{ type: 'pointerMove', x, y, origin: 'viewport' }, { type: 'pointerDown', button: 2 },
    { type: 'pointerMove', x: x + 40, y: y + 30, origin: 'viewport' }, { type: 'pointerUp', button: 2 },
    { type: 'pointerMove', x: x + 80, y: y + 10, origin: 'viewport' }]);
  await sleep(200);
  assert.deepEqual(await page.sent(), []);
  // WebKitGTK reports a wheel notch as 90 px, and Shift+wheel as horizontal movement alone.
  const wheel = (dx, dy) => page.exec((px, py, a, c) => document.querySelector('canvas.plot').dispatchEvent(
    new WheelEvent('wheel', { clientX: px, clientY: py, deltaX: a, deltaY: c, deltaMode: 0, bubbles: true, cancelable: true })), x, y, dx, dy);
  assert.equal(await wheel(0, 90), false, 'the page does not scroll');
  await sleep(250);
  await wheel(90, 0);
  const out = await states(page);
  assert.deepEqual(out.map((s) => band(s, 'b2').q), [3.12, 2.79]);
});

test('a dropped file loads; a slow read finishing after the demo room is dropped', async () => {
  const { page } = wk;
  await page.viewport(1120, 860);
  await page.goto();
  await page.clearSent();
  const profile = fs.readFileSync(path.join(ROOT, 'tests', 'fixtures', 'profiles', 'minimal.json'), 'utf8');
  const dropFile = (name, slowMs) => page.exec((n, text, slow) => {
    const dt = new DataTransfer();
    const f = new File([text], n, { type: 'application/json' });
    if (slow) {
      const real = f.text.bind(f);
      f.text = () => new Promise((r) => setTimeout(() => r(real()), slow));
    }
    dt.items.add(f);
    const at = document.querySelector('.curvewrap');
    at.dispatchEvent(new DragEvent('dragenter', { dataTransfer: dt, bubbles: true, cancelable: true }));
    const veil = document.querySelectorAll('.dropveil').length;
    at.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    return [veil, document.querySelectorAll('.dropveil').length];
  }, name, profile, slowMs);
  assert.deepEqual(await dropFile('Den.json', 0), [1, 0]);
  await page.until(() => window.__sent.some((x) => x.eventId === 'state'));
  assert.equal((await states(page))[0].profileName, 'Den');
  await page.clearSent();
  await dropFile('Slow.json', 400);
  await page.exec(() => [...document.querySelectorAll('.conrail button')].find((n) => n.textContent === 'Unload this room').click());
  await page.exec(() => [...document.querySelectorAll('.conrail button')].find((n) => n.textContent === 'Try the demo room').click());
  await sleep(700);
  const out = await states(page);
  assert.deepEqual(out.map((s) => s.profileName), ['', DEMO]);
  assert.equal(await page.exec(() => document.getElementById('profileName').textContent), DEMO);
  await page.screenshot(outputPath('webkit-demo-room.png'));
});

// A canvas's bitmap lives outside the script heap until the collector gets to the canvas: a
// screen that a restore replaced gives its plot's bitmap back at once (a thousand restores grew
// the web process by hundreds of megabytes before collection).
test('a screen replaced by a restore gives back its plot\'s bitmap at once', async () => {
  const page = await roomPage();
  await page.exec(() => { window.__oldPlot = document.querySelector('canvas.plot'); });
  await page.host('restore', JSON.stringify(ROOM));
  const sizes = await page.exec(() => [window.__oldPlot, document.querySelector('canvas.plot')].map((c) => [c.width, c.height]));
  assert.deepEqual(sizes[0], [0, 0], 'the old plot');
  assert.ok(sizes[1][0] > 0 && sizes[1][1] > 0, `the new plot: ${sizes[1]}`);
  await page.exec(() => { window.__oldPlot = null; });
});
