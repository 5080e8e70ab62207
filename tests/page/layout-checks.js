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

module.exports = { bandBarProblems, recordAxisLabels, axisLabels, labelClashes, amountCell, ruleAndCell, ruleUnderOpenCell, layoutOf };
