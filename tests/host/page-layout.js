'use strict';
// Where the console's controls lie in a window of a given size, read from the same page in
// WebKitGTK's MiniBrowser (the engine and fonts of the plug-in's window here), so that the host
// test can click and drag in the real window at the same offsets:
//   node tests/host/page-layout.js <out.json> <width>x<height>...
// For each size: the rectangle of "Try the demo room" and, with the demo room loaded, the
// handle of the band that stands furthest from the others, a drag of it and where the plot puts
// the band at the drag's end (the plot's own geometry: log frequency across, gain up the
// middle with the half-range it holds while a handle is dragged). With "--road=settings" or
// "--road=sizes", the first size also gets a road a user takes with the demo room loaded (through
// the settings, or through the window size choices): each click's point, taken in turn in
// MiniBrowser, and the state record the page sent after it (null when it sent none) with its
// latency at 48 kHz.
const fs = require('node:fs');
const { startWebKit } = require('../page/webkit');

const DRAG = { dx: 60, dy: 36 };   // pointer travel in window pixels

async function layout(page, w, h) {
  await page.viewport(w, h);
  await page.goto();
  const demo = await page.exec(() => {
    const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Try the demo room');
    return b ? b.getBoundingClientRect().toJSON() : null;
  });
  if (!demo) throw new Error('no "Try the demo room" link');
  await page.click(demo.x + demo.width / 2, demo.y + demo.height / 2);
  await page.until(() => window.__sent.some((m) => m.eventId === 'state'));
  return page.exec((drag) => {
    const P = window.VelmoraProfile;
    const sent = window.__sent.filter((m) => m.eventId === 'state');
    const state = JSON.parse(sent[sent.length - 1].payload);
    const canvas = document.querySelector('canvas.plot');
    const r = canvas.getBoundingClientRect();
    const W = canvas.clientWidth, H = canvas.clientHeight;
    const kx = r.width / W, ky = r.height / H;
    // The plot's geometry (eqPlot's geo()).
    const F_LO = 20, F_HI = 20000, N = 220, fs = 48000;
    const on = state.bands.filter((b) => b.on);
    let peak = 0;
    for (let i = 0; i < N; i++) {
      const f = F_LO * Math.pow(F_HI / F_LO, i / (N - 1));
      peak = Math.max(peak, Math.abs(P.responseDb(on, f, 'left', fs)), Math.abs(P.responseDb(on, f, 'right', fs)));
    }
    const maxDb = Math.max(12, Math.ceil((Math.max(peak, 6) + 2) / 3) * 3);
    const x0 = 34, x1 = W - 16, top = 16, bot = H - 26, mid = (top + bot) / 2, half = (bot - top) / 2;
    const span = Math.log(F_HI / F_LO);
    const gx = (f) => x0 + Math.log(f / F_LO) / span * (x1 - x0);
    const gf = (x) => F_LO * Math.pow(F_HI / F_LO, (x - x0) / (x1 - x0));
    const gy = (d) => mid - d / maxDb * half;
    const gd = (y) => (mid - y) / half * maxDb;
    const handles = state.bands.map((b) => ({ id: b.id, freqHz: b.freqHz, gainDb: b.gainDb, x: r.left + gx(b.freqHz) * kx, y: r.top + gy(b.gainDb) * ky }));
    // The band whose handle is furthest from every other one, and whose drag stays inside the plot.
    let pick = null, room = -1;
    for (const h of handles) {
      const tx = (h.x - r.left) / kx + drag.dx / kx, ty = (h.y - r.top) / ky + drag.dy / ky;
      if (tx > x1 - 10 || ty > bot - 10) continue;
      const d = Math.min(...handles.filter((o) => o !== h).map((o) => Math.hypot(o.x - h.x, o.y - h.y)));
      if (d > room) { room = d; pick = h; }
    }
    const press = { x: Math.round(pick.x), y: Math.round(pick.y) };
    const release = { x: press.x + drag.dx, y: press.y + drag.dy };
    // The band follows the pointer's travel from the handle's own position.
    const endX = gx(pick.freqHz) + drag.dx / kx, endY = gy(pick.gainDb) + drag.dy / ky;
    return {
      ui: Number(document.documentElement.style.getPropertyValue('--ui')),
      plot: r.toJSON(),
      state,
      drag: {
        id: pick.id, from: { freqHz: pick.freqHz, gainDb: pick.gainDb }, press, release,
        freqHz: gf(endX), gainDb: gd(endY),
        // What one window pixel is worth there.
        pixelFreqRatio: gf(endX + 1 / kx) / gf(endX), pixelDb: maxDb / half / ky,
      },
    };
  }, DRAG).then((v) => ({ ...v, demo: { x: demo.x + demo.width / 2, y: demo.y + demo.height / 2 } }));
}

// The clicks of the road: what to click (a selector and the text or label it shows) and where
// along it (a fraction of its width, for a slider), and whether the page sends a state for it.
const ROADS = {};
ROADS.settings = [
  { name: 'Phase', sel: 'button.scell', text: 'Phase' },
  { name: 'Linear', sel: 'button.segbtn', text: 'Linear', sends: true },
  { name: 'Short', sel: 'button.segbtn', text: 'Short', sends: true },
  { name: 'Long', sel: 'button.segbtn', text: 'Long', sends: true },
  { name: 'Normal', sel: 'button.segbtn', text: 'Normal', sends: true },
  { name: 'Amount', sel: 'button.scell', text: 'Amount' },
  { name: 'amount slider', sel: 'input[type=range]', text: 'How much of the room to undo', at: 0.3, sends: true },
  { name: 'Speaker timing', sel: 'button.scell', text: 'Speaker timing' },
  { name: 'left delay slider', sel: 'input[type=range]', text: 'Left speaker delay', at: 0.45, sends: true },
  { name: 'Bypass', sel: '#bypassBtn', text: 'Bypass', sends: true },
  { name: 'Bypass again', sel: '#bypassBtn', text: 'Bypassed', sends: true },
  { name: 'Amount again', sel: 'button.scell', text: 'Amount' },
];
ROADS.sizes = [
  { name: 'Output', sel: 'button.scell', text: 'Output' },
  ...['100%', '125%', '150%', 'Fit'].map((text) => ({ name: text, sel: 'button.segbtn', text })),
];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const FIND = `(sel, text) => [...document.querySelectorAll(sel)].find((e) => e.getAttribute('aria-label') === text
  || (e.querySelector('.k') || e).textContent.trim() === text)`;

async function road(page, which) {
  const steps = [];
  for (const step of ROADS[which]) {
    const rect = await page.exec(`(sel, text) => { const e = (${FIND})(sel, text); return e ? e.getBoundingClientRect().toJSON() : null; }`,
      step.sel, step.text);
    if (!rect) throw new Error(`no ${step.name} to click`);
    // The middle of the part in view (at 150 % the stage scrolls and a button may stand half out).
    const [vw, vh] = await page.exec(() => [window.innerWidth, window.innerHeight]);
    const top = Math.max(rect.top, 0), bottom = Math.min(rect.bottom, vh);
    if (bottom - top < 4 || rect.left < 0 || rect.right > vw) throw new Error(`${step.name} lies out of view: ${JSON.stringify(rect)}`);
    const x = Math.round(rect.x + rect.width * (step.at || 0.5)), y = Math.round((top + bottom) / 2);
    const before = await page.exec(() => window.__sent.length);
    await page.click(x, y);
    let state = null;
    if (step.sends) {
      await page.until((n) => window.__sent.length > n, before);
      await sleep(150);   // a slider may send more than one
      state = await page.exec(() => {
        const sent = window.__sent.filter((m) => m.eventId === 'state');
        const s = JSON.parse(sent[sent.length - 1].payload);
        return { ...s, latency: window.VelmoraProfile.latencySamples(s, 48000) };
      });
    } else {
      // A panel opened or a choice taken: the button shows itself on.
      await page.until(`(sel, text) => { const e = (${FIND})(sel, text); return e && e.classList.contains('on'); }`, step.sel, step.text);
    }
    const ui = await page.exec(() => Number(document.documentElement.style.getPropertyValue('--ui')));
    steps.push({ name: step.name, x, y, state, ui });
  }
  return steps;
}

async function main() {
  const args = process.argv.slice(2);
  const which = (args.find((a) => a.startsWith('--road=')) || '').slice('--road='.length);
  if (which && !ROADS[which]) throw new Error(`no road ${which}`);
  const [out, ...sizes] = args.filter((a) => !a.startsWith('--road='));
  const wk = await startWebKit();
  try {
    const result = {};
    for (const s of sizes) {
      const [w, h] = s.split('x').map(Number);
      result[s] = await layout(wk.page, w, h);
      if (which && s === sizes[0]) result[s].road = await road(wk.page, which);
    }
    fs.writeFileSync(out, JSON.stringify(result, null, 1));
  } finally {
    await wk.close();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
