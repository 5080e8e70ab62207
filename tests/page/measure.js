'use strict';
// Measures what the response plot costs, in Debian's Chromium (headless) or, with --webkit, in
// WebKitGTK's MiniBrowser (under the display in $DISPLAY; software rendering here):
//   idle: the CPU time of all the browser's processes (every descendant of this script) over
//         10 s, with the demo room loaded and the pointer resting on the plot, then off it; for
//         reference the same over a blank page in Chromium, and the X server's own time when
//         XVFB_PID names it;
//   drag: the time from each pointer move of a drag to the next painted frame.
// Not a test: run `node tests/page/measure.js [--webkit]` and read the figures it prints.
const fs = require('node:fs');

const TICK = 100; // USER_HZ on Linux
const SECONDS = 10;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** CPU ticks of every descendant of a process, or of the process alone; from /proc. */
function ticks(rootPid, alone) {
  const procs = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const rest = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      procs.set(Number(d), { ppid: Number(rest[1]), ticks: Number(rest[11]) + Number(rest[12]) });
    } catch (e) { /* gone */ }
  }
  if (alone) return procs.has(rootPid) ? procs.get(rootPid).ticks : 0;
  const pids = new Set([rootPid]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, p] of procs) if (!pids.has(pid) && pids.has(p.ppid)) { pids.add(pid); grew = true; }
  }
  let n = 0;
  for (const pid of pids) if (pid !== rootPid && procs.has(pid)) n += procs.get(pid).ticks;
  return n;
}

/** Per cent of one core used over SECONDS by the browser (and the X server when known). */
async function cpu() {
  const xvfb = Number(process.env.XVFB_PID) || 0;
  const a = ticks(process.pid), ax = xvfb ? ticks(xvfb, true) : 0;
  await sleep(SECONDS * 1000);
  const pct = (t) => Math.round(t / TICK / SECONDS * 1000) / 10;
  const out = { browserPct: pct(ticks(process.pid) - a) };
  if (xvfb) out.xServerPct = pct(ticks(xvfb, true) - ax);
  return out;
}

// In the page: each pointer move with a button held notes its time stamp; the first animation
// frame after it runs after the plot's own draw (the plot asked first), and a message posted from
// there arrives once that frame has been rendered.
function instrument() {
  window.__lat = [];
  window.addEventListener('pointermove', (e) => {
    if (!e.buttons) return;
    const t0 = e.timeStamp;
    requestAnimationFrame(() => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => window.__lat.push(performance.now() - t0);
      ch.port2.postMessage(0);
    });
  });
}

/** The viewport point of the demo room's highest band, and of the plot, by the plot's mapping. */
function target() {
  const c = document.querySelector('canvas.plot');
  const r = c.getBoundingClientRect();
  const z = r.width / c.clientWidth;
  const s = JSON.parse(window.__sent.filter((m) => m.eventId === 'state').pop().payload);
  const b = s.bands.reduce((a, x) => (x.freqHz > a.freqHz ? x : a));
  const x0 = 34, x1 = c.clientWidth - 16, top = 16, bot = c.clientHeight - 26;
  return {
    x: r.x + (x0 + Math.log(b.freqHz / 20) / Math.log(1000) * (x1 - x0)) * z,
    y: r.y + ((top + bot) / 2 - b.gainDb / 12 * (bot - top) / 2) * z,
    plot: { x: r.x + r.width * 0.55, y: r.y + r.height * 0.45 },
  };
}

function summary(lat) {
  const s = lat.slice().sort((a, b) => a - b);
  const at = (q) => Math.round(s[Math.min(s.length - 1, Math.floor(s.length * q))] * 10) / 10;
  return { moves: s.length, medianMs: at(0.5), p90Ms: at(0.9), maxMs: at(1) };
}

const MOVES = 120;

async function chromium() {
  const { startChromium } = require('./chromium');
  const chrome = await startChromium();
  const out = { engine: 'chromium (headless)' };
  const blank = await chrome.browser.newPage();
  await blank.goto('about:blank');
  await blank.waitForTimeout(2000);
  out.blank = await cpu();
  await blank.close();

  const page = await chrome.open();
  await page.click('text=Try the demo room');
  const t = await page.evaluate(target);
  await page.mouse.move(t.plot.x, t.plot.y);
  await page.waitForTimeout(2000);
  out.idleOnPlot = await cpu();
  await page.mouse.move(2, 2);
  await page.waitForTimeout(1000);
  out.idleOffPlot = await cpu();

  await page.evaluate(instrument);
  await page.mouse.move(t.x, t.y);
  await page.mouse.down();
  for (let i = 1; i <= MOVES; i++) {
    await page.mouse.move(t.x - i, t.y + (i % 20));
    await page.waitForTimeout(20);
  }
  await page.mouse.up();
  await page.waitForTimeout(200);
  out.drag = summary(await page.evaluate(() => window.__lat));
  await chrome.close();
  return out;
}

async function webkit() {
  const { startWebKit } = require('./webkit');
  const wk = await startWebKit();
  const { page } = wk;
  const out = { engine: 'WebKitGTK MiniBrowser' };
  try {
    await page.viewport(1120, 860);
    await page.goto();
    await page.exec(() => [...document.querySelectorAll('.conrail button')].find((b) => b.textContent === 'Try the demo room').click());
    const t = await page.exec(target);
    await page.pointer([{ type: 'pointerMove', x: Math.round(t.plot.x), y: Math.round(t.plot.y), origin: 'viewport' }]);
    await sleep(2000);
    out.idleOnPlot = await cpu();
    await page.pointer([{ type: 'pointerMove', x: 2, y: 2, origin: 'viewport' }]);
    await sleep(1000);
    out.idleOffPlot = await cpu();

    await page.exec(instrument);
    const actions = [{ type: 'pointerMove', x: Math.round(t.x), y: Math.round(t.y), origin: 'viewport' }, { type: 'pointerDown', button: 0 }];
    for (let i = 1; i <= MOVES; i++) {
      actions.push({ type: 'pointerMove', x: Math.round(t.x) - i, y: Math.round(t.y) + (i % 20), origin: 'viewport' });
      actions.push({ type: 'pause', duration: 20 });
    }
    actions.push({ type: 'pointerUp', button: 0 });
    await page.pointer(actions);
    await sleep(300);
    out.drag = summary(await page.exec(() => window.__lat));
  } finally {
    await wk.close();
  }
  return out;
}

(process.argv.includes('--webkit') ? webkit() : chromium())
  .then((out) => console.log(JSON.stringify(out, null, 2)))
  .catch((e) => { console.error(e); process.exit(1); });
