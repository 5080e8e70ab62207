'use strict';
// Measures, in Debian's Chromium (headless, software rendering), what the response plot costs:
//   idle: the CPU time of all the browser's processes over 10 s with the demo room loaded and
//         the pointer resting on the plot (and, for reference, on a blank page);
//   drag: the time from a pointer move of a drag to the next painted frame.
// Not a test: run `node tests/page/measure.js` and read the figures.
const fs = require('node:fs');
const { startChromium } = require('./chromium');

const TICK = 100; // USER_HZ on Linux

/** CPU ticks of every descendant of a process (the browser's processes, for this script), from /proc. */
function tree(rootPid) {
  const parent = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const rest = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parent.set(Number(d), { ppid: Number(rest[1]), ticks: Number(rest[11]) + Number(rest[12]) });
    } catch (e) { /* gone */ }
  }
  const pids = new Set([rootPid]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, p] of parent) if (!pids.has(pid) && pids.has(p.ppid)) { pids.add(pid); grew = true; }
  }
  let ticks = 0;
  for (const pid of pids) if (pid !== rootPid && parent.has(pid)) ticks += parent.get(pid).ticks;
  return ticks;
}

async function cpuOver(pid, seconds) {
  const a = tree(pid);
  await new Promise((r) => setTimeout(r, seconds * 1000));
  return (tree(pid) - a) / TICK / seconds * 100; // per cent of one core
}

async function main() {
  const chrome = await startChromium();
  const pid = process.pid;
  const out = {};

  const blank = await chrome.browser.newPage();
  await blank.goto('about:blank');
  await blank.waitForTimeout(2000);
  out.blankPct = await cpuOver(pid, 10);
  await blank.close();

  const page = await chrome.open();
  await page.click('text=Try the demo room');
  const box = await page.$eval('canvas.plot', (n) => n.getBoundingClientRect().toJSON());
  await page.mouse.move(box.x + box.width * 0.55, box.y + box.height * 0.45);
  await page.waitForTimeout(2000);
  out.idlePct = await cpuOver(pid, 10);
  await page.mouse.move(2, 2);
  await page.waitForTimeout(1000);
  out.idleAwayPct = await cpuOver(pid, 10);

  // Drag-to-redraw: a listener on the window (after the plot's own) notes each move's time stamp;
  // the first animation frame after it runs after the plot's draw, and a message posted from there
  // arrives once that frame has been painted.
  await page.evaluate(() => {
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
  });
  const c = await page.$eval('canvas.plot', (n) => n.getBoundingClientRect().toJSON());
  const x0 = c.x + 34, x1 = c.x + c.width - 16;
  const xf = (f) => x0 + Math.log(f / 20) / Math.log(1000) * (x1 - x0);
  const s = JSON.parse((await page.evaluate(() => window.__sent.filter((m) => m.eventId === 'state').pop().payload)));
  const band = s.bands.reduce((a, b) => (b.freqHz > a.freqHz ? b : a));
  const top = c.y + 16, bot = c.y + c.height - 26, mid = (top + bot) / 2, half = (bot - top) / 2;
  const yd = (d) => mid - d / 12 * half;
  await page.mouse.move(xf(band.freqHz), yd(band.gainDb));
  await page.mouse.down();
  for (let i = 1; i <= 120; i++) {
    await page.mouse.move(xf(band.freqHz) - i, yd(band.gainDb) + (i % 20));
    await page.waitForTimeout(20);
  }
  await page.mouse.up();
  await page.waitForTimeout(200);
  const lat = (await page.evaluate(() => window.__lat)).sort((a, b) => a - b);
  out.drag = {
    moves: lat.length,
    medianMs: lat[Math.floor(lat.length / 2)],
    p90Ms: lat[Math.floor(lat.length * 0.9)],
    maxMs: lat[lat.length - 1],
  };
  await chrome.close();
  console.log(JSON.stringify(out, null, 2));
}

main().catch((e) => { console.error(e); process.exit(1); });
