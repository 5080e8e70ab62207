'use strict';
// Checks of the console's layout shared by the Chromium and WebKitGTK tests. The functions taking
// no arguments run in the page (each is sent there as its source text, so each stands alone);
// labelClashes runs here.

/** Records the text that the response plot draws, one frame at a time (a frame starts with the
    clearing of the whole canvas). */
function recordAxisLabels() {
  const P = CanvasRenderingContext2D.prototype;
  if (P.__recording) return;
  P.__recording = true;
  const fill = P.fillText, clear = P.clearRect;
  P.clearRect = function (x, y, w, h) {
    if (x === 0 && y === 0) this.canvas.__texts = [];
    return clear.call(this, x, y, w, h);
  };
  P.fillText = function (text, x, y) {
    (this.canvas.__texts = this.canvas.__texts || []).push({ text: String(text), x, y, align: this.textAlign, font: this.font, width: this.measureText(text).width });
    return fill.apply(this, arguments);
  };
}

/** The axis labels of the plot's last frame: frequencies along the bottom, gains (and the 0)
    right-aligned left of the plotting area. */
function axisLabels() {
  const c = document.querySelector('canvas.plot');
  const all = c.__texts || [];
  return {
    freq: all.filter((t) => t.align === 'center' && t.y === c.clientHeight - 9 && / 9\.5px /.test(' ' + t.font + ' ')),
    gain: all.filter((t) => t.align === 'right' && t.x === 28),
  };
}

/** Frequency labels closer than 2 px, or gain baselines closer than the labels' 9.5 px type. */
function labelClashes({ freq, gain }) {
  const out = [];
  const f = freq.slice().sort((a, b) => a.x - b.x);
  for (let i = 1; i < f.length; i++) {
    const gap = (f[i].x - f[i].width / 2) - (f[i - 1].x + f[i - 1].width / 2);
    if (gap < 2) out.push(`${f[i - 1].text} and ${f[i].text} ${gap.toFixed(1)} px apart`);
  }
  const g = gain.slice().sort((a, b) => a.y - b.y);
  for (let i = 1; i < g.length; i++) {
    const d = g[i].y - g[i - 1].y;
    if (d < 9.5) out.push(`${g[i - 1].text} and ${g[i].text} baselines ${d.toFixed(1)} px apart`);
  }
  return out;
}

/** The Amount cell's whole text, the height of its value block, the strip's and the plot's. */
function amountCell() {
  const cell = document.querySelector('.scell');
  return {
    text: cell.textContent,
    value: cell.querySelector('.v').getBoundingClientRect().height,
    strip: document.querySelector('.strip').getBoundingClientRect().height,
    plot: document.querySelector('canvas.plot').getBoundingClientRect().height,
  };
}

/** The strip's rule and the open cell, as painted. */
function ruleAndCell() {
  const r = (n) => { const b = n.getBoundingClientRect(); return { left: b.left, width: b.width }; };
  return { rule: r(document.querySelector('.stripbar')), cell: r(document.querySelector('.scell.on')) };
}

function ruleUnderOpenCell() {
  const b = document.querySelector('.stripbar').getBoundingClientRect();
  const c = document.querySelector('.scell.on').getBoundingClientRect();
  return Math.abs(b.left - c.left) < 1 && Math.abs(b.width - c.width) < 1;
}

/** The console's layout width and what its breakpoints decided, and any strip text cut short. */
function layoutOf() {
  const css = (s) => getComputedStyle(document.querySelector(s));
  return {
    layout: document.querySelector('.shell').offsetWidth,
    chip: css('#profileChip').display,
    columns: css('.conbody').display,
    topbar: css('.topbar').flexWrap,
    cut: [...document.querySelectorAll('.scell > .k, .scell > .v b')].filter((n) => n.scrollWidth > n.clientWidth).map((n) => n.textContent),
  };
}

/** What is wrong in the band bar: a part lying outside it, or its identity, its actions and its
    knobs running into one another. */
function bandBarProblems() {
  const bar = document.querySelector('.bandbar'), b = bar.getBoundingClientRect();
  const out = [...bar.querySelectorAll('.bb-in *')].filter((n) => {
    const r = n.getBoundingClientRect();
    return r.height > 0 && (r.top < b.top - 0.5 || r.bottom > b.bottom + 0.5 || r.left < b.left - 0.5 || r.right > b.right + 0.5);
  }).map((n) => `outside: ${n.className.baseVal ?? n.className}`);
  const parts = [['.bb-id > *', 'identity'], ['.bb-act > *', 'actions'], ['.knobcell', 'knobs']]
    .flatMap(([s, group]) => [...bar.querySelectorAll(s)].map((n) => [group, n.getBoundingClientRect(), n.className.baseVal ?? n.className]));
  for (const [ga, ra, na] of parts) {
    for (const [gb, rb, nb] of parts) {
      if (ga < gb && Math.min(ra.right, rb.right) - Math.max(ra.left, rb.left) > 0.5 && Math.min(ra.bottom, rb.bottom) - Math.max(ra.top, rb.top) > 0.5) out.push(`${na} overlaps ${nb}`);
    }
  }
  return out;
}

/** Records the plot's label boxes: each rounded box and the text drawn right after it, with the
    text's width in the font it is drawn in (a frame starts with the clearing of the canvas). */
function recordLabelBoxes() {
  const P = CanvasRenderingContext2D.prototype;
  if (P.__boxes) return;
  P.__boxes = true;
  const rr = P.roundRect, fill = P.fillText, clear = P.clearRect;
  P.clearRect = function (x, y, w, h) {
    if (x === 0 && y === 0) this.canvas.__ops = [];
    return clear.call(this, x, y, w, h);
  };
  // A box is a rounded rectangle, or a plain one where the engine has no roundRect.
  const rect = P.rect;
  const boxed = (draw) => function (x, y, w) {
    (this.canvas.__ops = this.canvas.__ops || []).push({ box: { x, w } });
    return draw.apply(this, arguments);
  };
  if (rr) P.roundRect = boxed(rr);
  P.rect = boxed(rect);
  P.fillText = function (text, x) {
    (this.canvas.__ops = this.canvas.__ops || []).push({ text: String(text), x, align: this.textAlign, width: this.measureText(text).width });
    return fill.apply(this, arguments);
  };
}

/** The label boxes of the plot's last frame: [text, room left on each side of it, box centre - text centre]. */
function labelBoxes() {
  const ops = document.querySelector('canvas.plot').__ops || [];
  const out = [];
  for (let i = 1; i < ops.length; i++) {
    const b = ops[i - 1].box, t = ops[i];
    if (!b || t.text == null || t.align !== 'center') continue;
    out.push([t.text, Math.round((b.w - t.width) / 2 * 10) / 10, Math.round((b.x + b.w / 2 - t.x) * 10) / 10]);
  }
  return out;
}

/** What keeps the band table from fitting its box: a scroll sideways, a row taller than one line
    (a cell's text wrapped), a header on more than one line, a field too narrow for its number. */
function tableProblems() {
  const box = document.querySelector('.bandscroll');
  const out = [];
  if (box.scrollWidth > box.clientWidth + 0.5) out.push(`scrolls sideways by ${box.scrollWidth - box.clientWidth} px`);
  // The lines a cell's text takes: the height its text's boxes span, in lines of that text.
  const lines = (n) => {
    const rects = [];
    const walk = document.createTreeWalker(n, NodeFilter.SHOW_TEXT);
    for (let t = walk.nextNode(); t; t = walk.nextNode()) {
      const r = document.createRange();
      r.selectNodeContents(t);
      rects.push(...[...r.getClientRects()].filter((x) => x.width > 0));
    }
    if (!rects.length) return 0;
    const h = Math.max(...rects.map((x) => x.height));
    return Math.round((Math.max(...rects.map((x) => x.bottom)) - Math.min(...rects.map((x) => x.top))) / h);
  };
  for (const th of document.querySelector('.bandtable thead tr').cells) {
    if (lines(th) > 1) out.push(`header "${th.textContent}" on ${lines(th)} lines`);
  }
  const rows = [...document.querySelectorAll('.bandtable tbody tr')];
  rows.forEach((tr, i) => {
    for (const td of [tr.cells[0], tr.cells[5]]) {
      if (lines(td) > 1) out.push(`row ${i} "${td.textContent}" on ${lines(td)} lines`);
    }
    if (tr.offsetHeight > 41.5) out.push(`row ${i} is ${tr.offsetHeight} px tall`);
    for (const input of tr.querySelectorAll('input')) {
      if (input.scrollWidth > input.clientWidth + 0.5) out.push(`row ${i} ${input.getAttribute('aria-label')} cut: ${input.value}`);
    }
  });
  const on = rows.length ? rows[0].cells[6].getBoundingClientRect() : null;
  const b = box.getBoundingClientRect();
  if (on && (on.right > b.right + 0.5 || on.left < b.left - 0.5)) out.push('the On column lies outside the box');
  return out;
}

/**
 * The table's problems (by `check`, tableProblems' source text) at every window width from
 * `from` to `to` in steps of `step`, at each window scale: the console is laid out as the window
 * would lay it out (its width is the window's divided by the scale, as the stylesheet sets it),
 * in this one page, which is far quicker than resizing the window for each. Answers the widths
 * with problems, [{ ui, width, box, problems }] (box: the table's box in layout px), and leaves the console as it found it.
 */
function sweepTable({ check: source, scales, from, to, step }) {
  const check = new Function('return (' + source + ')')();
  const shell = document.querySelector('.shell');
  const html = document.documentElement;
  const ui = html.style.getPropertyValue('--ui');
  const out = [];
  for (const scale of scales) {
    html.style.setProperty('--ui', String(scale));
    for (let width = from; width <= to; width += step) {
      shell.style.width = 'calc(' + width + 'px / var(--ui))';
      const problems = check();
      if (problems.length) out.push({ ui: scale, width, box: document.querySelector('.bandscroll').getBoundingClientRect().width / scale, problems });
    }
  }
  shell.style.width = '';
  html.style.setProperty('--ui', ui);
  return out;
}

/** Lays the console out as a window `width` px wide at `ui` would (see sweepTable), for a look. */
function layAs({ width, ui }) {
  document.documentElement.style.setProperty('--ui', String(ui));
  document.querySelector('.shell').style.width = 'calc(' + width + 'px / var(--ui))';
  document.querySelector('.bandscroll').scrollIntoView({ block: 'end' });
}

/** The number fields whose text is wider than their box: [label, text, text width, box width]. */
function fieldsCut() {
  return [...document.querySelectorAll('input[type=number]')].filter((n) => n.scrollWidth > n.clientWidth + 0.5)
    .map((n) => [n.getAttribute('aria-label'), n.value, n.scrollWidth, n.clientWidth]);
}

// The sweep of the layout tests: every window width from 720 to 1920 px, 4 px apart, at each scale.
const SWEEP = { scales: [1, 1.25, 1.5], from: 720, to: 1920, step: 4 };

/** A room whose fields show their longest values: seven characters of frequency (a fine drag
    writes hundredths below 10 kHz), the lowest gain with two decimals, the highest Q, the longest
    delays and trim. Their bands are selected one by one for the band bar. */
function longestRoom(roomState) {
  return roomState([
    { id: 'b0', freqHz: 12345.6, gainDb: -29.75, q: 23.99 },
    { id: 'b1', freqHz: 9999.99, gainDb: -12.25, q: 12.25, stereo: 'left' },
    { id: 'b2', freqHz: 1234.56, gainDb: 11.75, q: 0.1, stereo: 'right' },
  ], { delayLeftMs: 19.999, delayRightMs: 18.888, outputDb: -23.9 });
}

module.exports = { sweepTable, layAs, fieldsCut, SWEEP, longestRoom, tableProblems, recordLabelBoxes, labelBoxes, bandBarProblems, recordAxisLabels, axisLabels, labelClashes, amountCell, ruleAndCell, ruleUnderOpenCell, layoutOf };
