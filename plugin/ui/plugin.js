/*
 * plugin.js: the console, the window's interface and only that.
 *
 * It builds no correction (VelmoraProfile does) and touches no audio (VelmoraRuntime carries
 * every change to the native side). One working copy of the state record is edited in place by
 * the controls; every user change leaves through push(), every host value comes in through
 * refreshLocally(), and only a change of structure rebuilds the window with render().
 *
 * Sections, in order:
 *   1. collaborators and constants     6. response plot
 *   2. module state                    7. band bar, number field and knob
 *   3. helpers and formatting          8. settings strip and panels
 *   4. window scale                    9. band table
 *   5. doors: push, refresh, chrome   10. rooms and loading
 *                                     11. render
 *                                     12. host events and boot
 *
 * Runs last among the page's scripts and publishes nothing. Under Node (tests) the helpers are
 * handed to `module.exports` and nothing boots.
 */
(function (root) {
  'use strict';

  // ===============================================================================================
  // 1. Collaborators and constants

  const Profile = root.VelmoraProfile;
  const Runtime = root.VelmoraRuntime;
  const Arrival = root.VelmoraArrival || null;
  if (!Profile || !Runtime) throw new Error('plugin.js needs VelmoraProfile and VelmoraRuntime: load them first');

  const LIMITS = Profile.LIMITS;

  const UI_KEY = 'velmora.plugin.ui.v1';
  const UI_DESIGN_W = 1120;
  const UI_DESIGN_H = 860;
  const UI_MIN = 0.75;
  const UI_MAX = 1.75;
  const UI_STEPS = Object.freeze([
    Object.freeze({ key: 'fit', label: 'Fit' }),
    Object.freeze({ key: '1', label: '100%' }),
    Object.freeze({ key: '1.25', label: '125%' }),
    Object.freeze({ key: '1.5', label: '150%' }),
  ]);

  // The plot's palette: read from the stylesheet's tokens, with the theme's own values behind.
  const C_ACCENT = ['--ink-accent', '#f2694a'];
  const C_CHAN_L = ['--chan-l-lift', '#7d92ff'];
  const C_CHAN_R = ['--chan-r-lift', '#ff8f57'];
  const C_INK = ['--ink-text', '#ece8de'];
  const C_INK_DIM = ['--ink-muted', '#9c968b'];
  const C_WELL = ['--well', '#16181c'];
  const GRID_ZERO = 'rgba(255,255,255,.22)';
  const ROOM_FILL = 'rgba(255,255,255,.05)';
  const ROOM_LINE = 'rgba(255,255,255,.16)';
  const PLOT_FONT = "'Space Grotesk',system-ui,sans-serif";

  // ===============================================================================================
  // 2. Module state

  let state = Profile.defaultState();
  let version = 0;
  let selectedBandId = null;
  let lastError = null;
  let refreshers = [];
  let plot = null;
  let cleanup = null;
  let litNode = null;
  let uiPref = 'fit';

  // ===============================================================================================
  // 3. Helpers and formatting

  /** A new element: `text` sets its text (never markup), on* its handlers, anything else an
      attribute; null and undefined values are skipped. */
  function el(tag, props, kids) {
    const node = root.document.createElement(tag);
    if (props) {
      for (const name of Object.keys(props)) {
        const value = props[name];
        if (value == null) continue;
        if (name === 'text') node.textContent = String(value);
        else if (name.startsWith('on')) node[name.toLowerCase()] = value;
        else node.setAttribute(name, value);
      }
    }
    const list = kids == null ? [] : Array.isArray(kids) ? kids : [kids];
    for (const kid of list) {
      if (kid == null || kid === false || kid === '') continue;
      node.appendChild(typeof kid === 'string' ? root.document.createTextNode(kid) : kid);
    }
    return node;
  }

  function clamp(v, lo, hi) {
    return v < lo ? lo : v > hi ? hi : v;
  }

  /** The value to the nearest 1/perUnit, halves away from zero: -4.25 and 4.25 become -4.3 and
      4.3, wherever they are stored or shown. Never -0. */
  function roundTo(v, perUnit) {
    const r = Math.round(Math.abs(v) * perUnit) / perUnit;
    return v < 0 && r !== 0 ? -r : r;
  }

  /** The number written with `digits` decimals, rounded as roundTo rounds (toFixed rounds some
      halves up and some down, as their binary value falls). */
  function fixed(v, digits) {
    return roundTo(v, 10 ** digits).toFixed(digits);
  }

  /** The number written with at most `digits` decimals and no trailing zeros. */
  function shortest(v, digits) {
    return String(roundTo(v, 10 ** digits));
  }

  function fmtHz(f) {
    if (f >= 10000) {
      const k = f / 1000;
      return (f % 1000 === 0 ? fixed(k, 0) : fixed(k, 1)) + 'k';
    }
    if (f >= 1000) {
      let t = fixed(f / 1000, 2);
      if (t.endsWith('0')) t = t.slice(0, -1);
      return t + 'k';
    }
    return shortest(f, 1);
  }

  function fmtDb(v, digits) {
    const d = digits == null ? 1 : digits;
    const sign = v > 0 ? '+' : v < 0 ? '\u2212' : '';
    return sign + fixed(Math.abs(v), d);
  }

  const NOTE_NAMES = ['C', 'C\u266f', 'D', 'D\u266f', 'E', 'F', 'F\u266f', 'G', 'G\u266f', 'A', 'A\u266f', 'B'];
  function noteName(f) {
    const n = Math.round(12 * Math.log2(f / 440)) + 69;
    return NOTE_NAMES[((n % 12) + 12) % 12] + (Math.floor(n / 12) - 1);
  }

  /** Millimetres of speaker travel for a delay, at 343 m/s, to 0.1 mm. */
  function mmFor(ms) {
    const mm = Arrival && typeof Arrival.usToMm === 'function' ? Arrival.usToMm(ms * 1000) : ms * 343;
    return Math.round(mm * 10) / 10;
  }

  let rootStyle = null;
  /** A token of the stylesheet, read from the root element; `fallback` when missing or empty. */
  function tok(name, fallback) {
    if (!rootStyle) rootStyle = root.getComputedStyle(root.document.documentElement);
    const v = String(rootStyle.getPropertyValue(name) || '').trim();
    return v || fallback;
  }
  const ink = (c) => tok(c[0], c[1]);

  function hexA(hex, a) {
    if (typeof hex !== 'string' || !hex.startsWith('#')) return hex;
    let h = hex.slice(1);
    if (h.length === 3) h = h.split('').map((c) => c + c).join('');
    const n = parseInt(h.slice(0, 6), 16);
    return 'rgba(' + ((n >> 16) & 255) + ',' + ((n >> 8) & 255) + ',' + (n & 255) + ',' + a + ')';
  }

  // Keyboard focus across rebuilds. A control that a rebuild replaces carries its name in
  // data-focus, followed by the names of the controls to try when it is not there after the
  // rebuild; the focus returns to the first of them found, so that Enter or Space on a control
  // that rebuilds the screen leaves the next Tab where it was. A control can also be found by the
  // names in data-focus-also (its place in a list), which others give as their fallbacks.
  function focusNames(node) {
    const v = node && typeof node.getAttribute === 'function' ? node.getAttribute('data-focus') : null;
    return v ? v.split(' ') : null;
  }

  function namedAs(node, name) {
    if (focusNames(node)[0] === name) return true;
    const also = node.getAttribute('data-focus-also');
    return !!also && also.split(' ').includes(name);
  }

  /** Puts the focus back on the named control (or a fallback) inside `within`, unless something
      else has taken the focus meanwhile. */
  function restoreFocus(names, within) {
    if (!names || !within) return;
    const a = root.document.activeElement;
    if (a && a !== root.document.body && a.isConnected) return;
    const all = [...within.querySelectorAll('[data-focus]')];
    for (const name of names) {
      const n = all.find((x) => namedAs(x, name));
      if (!n || n.disabled) continue;
      // A control that is not shown (the window is too small for it) does not take the focus.
      n.focus({ preventScroll: true });
      if (root.document.activeElement === n) return;
    }
  }

  // ===============================================================================================
  // 4. Window scale
  //
  // The console is laid out at its design size and scaled as a whole. The shell is scaled with a
  // transform from its top-left corner and sized to the window divided by the scale: unlike CSS
  // zoom, both browser engines then paint, hit-test and report element rectangles alike.

  function uiScaleFor(key) {
    let s;
    if (key === 'fit') s = Math.min(root.innerWidth / UI_DESIGN_W, root.innerHeight / UI_DESIGN_H);
    else s = Number(key) || 1;
    if (!Number.isFinite(s)) s = 1;
    return clamp(s, UI_MIN, UI_MAX);
  }

  function applyUiScale() {
    const s = uiScaleFor(uiPref);
    root.document.documentElement.style.setProperty('--ui', String(Math.round(s * 1000) / 1000));
  }

  function readUiPref() {
    try {
      const v = root.localStorage.getItem(UI_KEY);
      return typeof v === 'string' && v !== '' ? v : 'fit';
    } catch (e) {
      return 'fit';
    }
  }

  // A larger window size can push the Output panel below the window's edge: the row of choices
  // just used stays in view, so the next choice (or the way back) is where the user looks.
  function keepChoiceInView() {
    const on = root.document.querySelector('.seggroup.uisizes > .segbtn.on');
    if (on) on.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  }

  function setUiPref(key) {
    uiPref = String(key);
    applyUiScale();
    try {
      root.localStorage.setItem(UI_KEY, uiPref);
    } catch (e) { /* the choice then lasts as long as the page */ }
  }

  // ===============================================================================================
  // 5. Doors: push, refresh, chrome

  function runRefreshers() {
    for (const fn of refreshers) {
      try {
        fn();
      } catch (e) { /* one broken readout must not stop the others */ }
    }
  }

  /** The one door for a user change: sends the whole state and redraws. */
  function push() {
    version += 1;
    Runtime.apply(state);
    runRefreshers();
    paintChrome();
  }

  /** Redraw after a value that came from the host; sends nothing. */
  function refreshLocally() {
    version += 1;
    runRefreshers();
    paintChrome();
  }

  /** Redraw after a change of selection only; the plot keeps its cached curves. */
  function refreshSelection() {
    runRefreshers();
  }

  function byId(id) {
    return root.document.getElementById(id);
  }

  function paintChrome() {
    const name = byId('profileName');
    const meta = byId('profileMeta');
    const bypass = byId('bypassBtn');
    const shell = root.document.querySelector('.shell');
    if (name) name.textContent = state.profileName || 'No room loaded';
    if (meta) {
      const n = state.bands.length;
      let t;
      if (n === 0) {
        t = 'Load a profile to correct your room';
      } else {
        t = n + ' filter' + (n === 1 ? '' : 's') + ' \u00b7 ' + state.correctionPct + '% correction';
        if (state.delayLeftMs !== 0 || state.delayRightMs !== 0) {
          t += ' \u00b7 delay ' + fixed(state.delayLeftMs, 3) + ' / ' + fixed(state.delayRightMs, 3) + ' ms';
        }
        if (Profile.isEdited(state)) t += ' \u00b7 edited';
      }
      meta.textContent = t;
    }
    if (bypass) {
      bypass.setAttribute('aria-pressed', state.bypass ? 'true' : 'false');
      bypass.textContent = state.bypass ? 'Bypassed' : 'Bypass';
    }
    if (shell) shell.classList.toggle('bypassed', !!state.bypass);
  }

  /** A wrapper that can carry the light; at most one wrapper is lit. */
  function beacon(node, opts) {
    const o = opts || {};
    const wrap = el('span', { class: o.block ? 'beacon block' : 'beacon', style: '--br:' + (o.radius == null ? 12 : o.radius) + 'px' }, [node]);
    return wrap;
  }

  function light(wrapper) {
    if (litNode && litNode !== wrapper) litNode.classList.remove('lit');
    if (wrapper) wrapper.classList.add('lit');
    litNode = wrapper || null;
  }

  function onEnterKey(e) {
    if (e.key !== 'Enter' || !litNode) return;
    const t = e.target;
    if (t && /^(INPUT|SELECT|TEXTAREA|BUTTON)$/.test(t.tagName || '')) return;
    const btn = litNode.querySelector('button');
    if (btn && !btn.disabled) {
      btn.click();
      e.preventDefault();
    }
  }

  // ===============================================================================================
  // 6. Response plot

  const CURVE_N = 220;
  const F_LO = 20;
  const F_HI = 20000;
  const HIT_PX = 16;
  const HIDDEN_MS = 120;
  const FREQ_LABELS = [20, 30, 50, 100, 200, 300, 500, 1000, 2000, 3000, 5000, 10000, 20000];
  const LABEL_GAP_X = 6;   // least space between two frequency labels
  const LABEL_GAP_Y = 12;  // least distance between two gain labels' baselines
  const LABEL_PAD = 7;     // room on each side of a label box's text, past its 6 px corners
  const FINE_K = 0.25;
  const Q_STEP = 1.12;
  const Q_STEP_FINE = 1.02;
  // Wheel steps: one per line- or page-mode event; in pixel mode a lone event (the first after a
  // pause) steps at once, and a stream of small deltas (a trackpad) steps once per WHEEL_PX.
  const WHEEL_PX = 40;
  const WHEEL_PAUSE_MS = 200;

  const isFine = (e) => !!(e.altKey || e.ctrlKey || e.metaKey);
  const roundTo2 = (v) => Math.round(v * 100) / 100;

  /**
   * The canvas scaffold: sizes the backing store for the device pixel ratio and the window's
   * scale, maps pointer events into layout pixels and draws through drawFn. It draws when told
   * that something changed (`invalidate`), at most once per animation frame, and not at all while
   * nothing changes: a redraw on every frame kept a core busy in an idle window.
   */
  function plate(drawFn) {
    const canvas = el('canvas', { class: 'plot' });
    canvas.style.touchAction = 'none';
    canvas.style.cursor = 'crosshair';
    const api = { el: canvas, W: 0, H: 0 };
    let sizeKey = '';
    let frame = 0;
    let timer = 0;
    let observer = null;
    let running = false;
    let dirty = true;

    function size() {
      let w = canvas.clientWidth, h = canvas.clientHeight;
      if (!w || !h) { w = 900; h = 348; }
      const r = canvas.getBoundingClientRect();
      const zoom = r.width > 0 && w > 0 ? r.width / w : 1;
      const scale = Math.min(3, (root.devicePixelRatio || 1) * zoom);
      const key = w + 'x' + h + '@' + scale.toFixed(4);
      if (key === sizeKey) return false;
      sizeKey = key;
      canvas.width = Math.round(w * scale);
      canvas.height = Math.round(h * scale);
      api.W = w;
      api.H = h;
      const g = canvas.getContext('2d');
      if (g) g.setTransform(scale, 0, 0, scale, 0, 0);
      dirty = true;
      return true;
    }

    function redraw() {
      if (!api.W) return;
      const g = canvas.getContext('2d');
      if (!g) return;
      dirty = false;
      drawFn(g, api.W, api.H, api);
    }

    function cancel() {
      if (frame) root.cancelAnimationFrame(frame);
      if (timer) root.clearTimeout(timer);
      frame = 0;
      timer = 0;
    }

    /** One draw soon: on the next animation frame, or after 120 ms in a hidden document (which
        gets no animation frames), so that the plot is never left stale. */
    function schedule() {
      if (!running || frame || timer) return;
      if (root.document.hidden) timer = root.setTimeout(step, HIDDEN_MS);
      else frame = root.requestAnimationFrame(step);
    }

    function step() {
      frame = 0;
      timer = 0;
      if (running && dirty) redraw();
    }

    function invalidate() {
      dirty = true;
      schedule();
    }

    // A new size clears the bitmap: size and draw at once. A hidden document switches between
    // frames and the timer; a lost 2D context and a late web font need a new picture.
    function onResize() {
      size();
      if (dirty) redraw();
    }
    function onVisibility() {
      cancel();
      if (dirty) schedule();
    }
    const fonts = root.document.fonts;

    api.txt = function txt(g, s, x, y, col, sz, align, weight) {
      g.fillStyle = col;
      g.font = (weight || 600) + ' ' + (sz || 10) + 'px ' + PLOT_FONT;
      g.textAlign = align || 'left';
      g.fillText(s, x, y);
    };
    api.rr = function rr(g, x, y, w, h, r) {
      g.beginPath();
      if (typeof g.roundRect === 'function') g.roundRect(x, y, w, h, r);
      else g.rect(x, y, w, h);
    };
    api.redraw = redraw;
    api.invalidate = invalidate;
    /** A pointer event's position in layout pixels. */
    api.local = function local(e) {
      const r = canvas.getBoundingClientRect();
      const lw = canvas.clientWidth || api.W, lh = canvas.clientHeight || api.H;
      const kx = r.width > 0 && lw > 0 ? lw / r.width : 1;
      const ky = r.height > 0 && lh > 0 ? lh / r.height : 1;
      return { x: (e.clientX - r.left) * kx, y: (e.clientY - r.top) * ky };
    };
    api.start = function start() {
      if (running) return;
      running = true;
      size();
      root.addEventListener('resize', onResize);
      root.document.addEventListener('visibilitychange', onVisibility);
      canvas.addEventListener('contextrestored', invalidate);
      if (fonts && typeof fonts.addEventListener === 'function') fonts.addEventListener('loadingdone', invalidate);
      if (typeof root.ResizeObserver === 'function') {
        observer = new root.ResizeObserver(onResize);
        observer.observe(canvas);
      }
      redraw();
    };
    api.stop = function stop() {
      running = false;
      cancel();
      root.removeEventListener('resize', onResize);
      root.document.removeEventListener('visibilitychange', onVisibility);
      canvas.removeEventListener('contextrestored', invalidate);
      if (fonts && typeof fonts.removeEventListener === 'function') fonts.removeEventListener('loadingdone', invalidate);
      if (observer) observer.disconnect();
      observer = null;
      // The bitmap goes now rather than when the collector gets to the canvas: WebKit's web
      // process grew by hundreds of megabytes over a thousand restores, one plot's bitmap each.
      canvas.width = 0;
      canvas.height = 0;
      sizeKey = '';
    };
    api.running = () => running;
    return api;
  }

  /** The response plot: the room, the correction and one handle per band. */
  function eqPlot(onedit) {
    let sel = null;
    let hover = null;
    let drag = null;
    let cursor = null;
    let cache = null;
    let wheelAcc = 0;
    let wheelAt = -Infinity;
    const P = plate(draw);
    const canvas = P.el;
    // Every door of the console (push, refreshLocally, refreshSelection) runs the refreshers:
    // the plot's own is to draw again.
    refreshers.push(P.invalidate);

    // --- curves, computed only when the state's version moved
    function curves() {
      if (cache && cache.version === version) return cache;
      const fs = Runtime.sampleRate();
      const full = [];
      for (const b of state.bands) {
        if (b.on) full.push({ freqHz: b.freqHz, gainDb: b.gainDb, q: b.q, type: b.type, stereo: b.stereo });
      }
      const applied = Profile.activeBands(state);
      const room = new Float64Array(CURVE_N), left = new Float64Array(CURVE_N), right = new Float64Array(CURVE_N);
      let peak = 0;
      for (let i = 0; i < CURVE_N; i++) {
        const f = F_LO * Math.pow(F_HI / F_LO, i / (CURVE_N - 1));
        const fl = Profile.responseDb(full, f, 'left', fs);
        const fr = Profile.responseDb(full, f, 'right', fs);
        room[i] = -(fl + fr) / 2;
        left[i] = Profile.responseDb(applied, f, 'left', fs);
        right[i] = Profile.responseDb(applied, f, 'right', fs);
        peak = Math.max(peak, Math.abs(fl), Math.abs(fr));
      }
      cache = {
        version, room, left, right,
        split: applied.some((b) => b.stereo !== 'stereo'),
        empty: applied.length === 0,
        maxDb: Math.max(12, Math.ceil((Math.max(peak, 6) + 2) / 3) * 3),
      };
      return cache;
    }

    // --- geometry: from the current size, with the gain axis frozen while a handle is held
    function geo() {
      const W = P.W || 900, H = P.H || 348;
      const x0 = 34, x1 = W - 16, top = 16, bot = H - 26;
      const maxDb = drag ? drag.maxDb : curves().maxDb;
      const mid = (top + bot) / 2, half = (bot - top) / 2;
      const span = Math.log(F_HI / F_LO);
      return {
        W, H, x0, x1, top, bot, maxDb,
        x: (f) => x0 + Math.log(f / F_LO) / span * (x1 - x0),
        f: (x) => F_LO * Math.pow(F_HI / F_LO, (x - x0) / (x1 - x0)),
        y: (d) => mid - d / maxDb * half,
        d: (y) => (mid - y) / half * maxDb,
      };
    }

    const bandById = (id) => (id == null ? null : state.bands.find((b) => b.id === id) || null);

    /** The band whose handle is nearest to p and under HIT_PX away (the earlier on a tie), or null. */
    function findBand(p) {
      const m = geo();
      let best = null, bestD = HIT_PX;
      for (const b of state.bands) {
        const d = Math.hypot(m.x(b.freqHz) - p.x, m.y(b.gainDb) - p.y);
        if (d < bestD) { best = b; bestD = d; }
      }
      return best;
    }

    // --- drawing
    function stroke(g, m, ys, col, width, dash) {
      g.beginPath();
      for (let i = 0; i < CURVE_N; i++) {
        const x = m.x0 + i / (CURVE_N - 1) * (m.x1 - m.x0);
        if (i === 0) g.moveTo(x, m.y(ys[i]));
        else g.lineTo(x, m.y(ys[i]));
      }
      g.strokeStyle = col;
      g.lineWidth = width;
      g.lineJoin = 'round';
      g.setLineDash(dash || []);
      g.stroke();
      g.setLineDash([]);
    }

    function fill(g, m, ys, col) {
      g.beginPath();
      g.moveTo(m.x0, m.y(0));
      for (let i = 0; i < CURVE_N; i++) g.lineTo(m.x0 + i / (CURVE_N - 1) * (m.x1 - m.x0), m.y(ys[i]));
      g.lineTo(m.x1, m.y(0));
      g.closePath();
      g.fillStyle = col;
      g.fill();
    }

    function draw(g, W, H, S) {
      const c = curves();
      const m = geo();
      g.clearRect(0, 0, W, H);
      const dim = ink(C_INK_DIM), text = ink(C_INK), well = ink(C_WELL), accent = ink(C_ACCENT);
      const chanL = ink(C_CHAN_L), chanR = ink(C_CHAN_R);

      // Axis labels, each skipped when it would run into the one drawn before it: frequencies
      // from the left, gains outwards from the 0 dB line (so both halves stay alike).
      g.font = '600 9.5px ' + PLOT_FONT;
      let right = -Infinity;
      for (const f of FREQ_LABELS) {
        const s = fmtHz(f), x = Math.round(m.x(f)) + 0.5, half = g.measureText(s).width / 2;
        if (x - half < right + LABEL_GAP_X) continue;
        S.txt(g, s, x, H - 9, dim, 9.5, 'center', 600);
        right = x + half;
      }
      const stepDb = m.maxDb > 18 ? 6 : 3;
      const gains = [];
      for (let d = -m.maxDb; d <= m.maxDb; d += stepDb) if (d !== 0) gains.push(d);
      for (const side of [gains.filter((d) => d > 0), gains.filter((d) => d < 0).reverse()]) {
        let last = m.y(0);
        for (const d of side) {
          const y = m.y(d);
          if (Math.abs(y - last) < LABEL_GAP_Y) continue;
          S.txt(g, (d > 0 ? '+' : '\u2212') + Math.abs(d), m.x0 - 6, Math.round(y) + 4, dim, 9.5, 'right', 600);
          last = y;
        }
      }
      const y0 = Math.round(m.y(0)) + 0.5;
      g.beginPath();
      g.moveTo(m.x0, y0);
      g.lineTo(m.x1, y0);
      g.strokeStyle = GRID_ZERO;
      g.lineWidth = 1;
      g.stroke();
      S.txt(g, '0', m.x0 - 6, m.y(0) + 3.5, text, 10, 'right', 700);

      fill(g, m, c.room, ROOM_FILL);
      stroke(g, m, c.room, ROOM_LINE, 1);

      if (state.bypass) {
        stroke(g, m, c.left, ROOM_LINE, 2, [5, 5]);
      } else if (c.split) {
        fill(g, m, c.left, hexA(chanL, 0.15));
        fill(g, m, c.right, hexA(chanR, 0.13));
        stroke(g, m, c.left, chanL, 3);
        stroke(g, m, c.right, chanR, 3);
      } else if (!c.empty) {
        fill(g, m, c.left, hexA(accent, 0.17));
        stroke(g, m, c.left, accent, 3.4);
      }

      // Handles, then the label of the selected or hovered one on top of them.
      const labels = [];
      for (const b of state.bands) {
        const x = m.x(b.freqHz), y = m.y(b.gainDb);
        if (x < m.x0 - 8 || x > m.x1 + 8) continue;
        const isSel = b.id === sel, isHover = b.id === hover;
        const r = isSel ? 8 : isHover ? 7.5 : 6;
        g.beginPath();
        g.arc(x, y, r, 0, Math.PI * 2);
        if (!b.on) {
          g.fillStyle = hexA(text, 0.18);
          g.fill();
          g.strokeStyle = hexA(text, 0.45);
          g.lineWidth = 1.5;
          g.stroke();
        } else {
          g.globalAlpha = isSel ? 1 : 0.9;
          g.fillStyle = isSel ? accent : b.stereo === 'left' ? chanL : b.stereo === 'right' ? chanR : text;
          g.fill();
          g.globalAlpha = 1;
          g.strokeStyle = well;
          g.lineWidth = 2;
          g.stroke();
        }
        if (isSel || isHover) labels.push({ b, x, y, r });
      }
      for (const { b, x, y, r } of labels) {
        let s = fmtHz(b.freqHz) + ' Hz  ' + fmtDb(b.gainDb) + ' dB  Q' + fixed(b.q, 1);
        if (b.stereo === 'left') s += '  L';
        else if (b.stereo === 'right') s += '  R';
        // Sized to the text as drawn (whichever font the engine found), clear of the rounded ends.
        g.font = '600 10.5px ' + PLOT_FONT;
        const bw = Math.ceil(g.measureText(s).width) + 2 * LABEL_PAD, bh = 19;
        const bx = clamp(x - bw / 2, m.x0, m.x1 - bw);
        let by = y - r - 24;
        if (by < m.top) by = y + r + 6;
        S.rr(g, bx, by, bw, bh, 6);
        g.fillStyle = hexA(text, 0.93);
        g.fill();
        S.txt(g, s, bx + bw / 2, by + 13, well, 10.5, 'center', 600);
      }

      if (cursor && !drag && cursor.x >= m.x0 && cursor.x <= m.x1 && cursor.y >= m.top && cursor.y <= m.bot) {
        const cf = m.f(cursor.x);
        const t = Math.log(cf / F_LO) / Math.log(F_HI / F_LO) * (CURVE_N - 1);
        const i0 = clamp(Math.floor(t), 0, CURVE_N - 1), i1 = Math.min(CURVE_N - 1, i0 + 1);
        const at = (ys) => ys[i0] + (ys[i1] - ys[i0]) * (t - i0);
        const lx = Math.round(cursor.x) + 0.5;
        g.beginPath();
        g.moveTo(lx, m.top);
        g.lineTo(lx, m.bot);
        g.strokeStyle = GRID_ZERO;
        g.lineWidth = 1;
        g.setLineDash([3, 3]);
        g.stroke();
        g.setLineDash([]);
        const vl = at(c.left);
        g.beginPath();
        g.arc(cursor.x, m.y(vl), 3, 0, Math.PI * 2);
        g.fillStyle = state.bypass ? ROOM_LINE : accent;
        g.fill();
        let s = fmtHz(cf) + ' Hz';
        if (cf < 2000) s += '  ' + noteName(cf);
        s += '   ' + fmtDb(vl) + ' dB';
        if (c.split) s += '  /  ' + fmtDb(at(c.right)) + ' dB';
        g.font = '600 10.5px ' + PLOT_FONT;
        const bw = Math.ceil(g.measureText(s).width) + 2 * LABEL_PAD, bh = 18;
        const bx = clamp(cursor.x - bw / 2, m.x0, m.x1 - bw);
        S.rr(g, bx, m.top + 2, bw, bh, 6);
        g.fillStyle = hexA(text, 0.93);
        g.fill();
        g.strokeStyle = 'rgba(0,0,0,.14)';
        g.lineWidth = 1;
        g.stroke();
        S.txt(g, s, bx + bw / 2, m.top + 14, well, 10.5, 'center', 600);
      }

      if (state.bands.length === 0) {
        const empty = roomLoaded() ? 'No filters in this profile' : 'Load a room profile to see its response';
        S.txt(g, empty, (m.x0 + m.x1) / 2, (m.top + m.bot) / 2, dim, 13, 'center', 500);
      }
    }

    // --- the edit callback, never from a plot that has been stopped (its window is gone)
    function tell(kind) {
      if (P.running()) onedit(kind);
    }

    function setCursor(c) {
      if (canvas.style.cursor !== c) canvas.style.cursor = c;
    }

    function endDrag(e) {
      if (!drag) return;
      const d = drag;
      drag = null;
      P.invalidate();
      setCursor('grab');
      if (e && e.pointerId != null) {
        try {
          if (canvas.hasPointerCapture(e.pointerId)) canvas.releasePointerCapture(e.pointerId);
        } catch (err) { /* the drag is over either way */ }
      }
      if (bandById(d.id)) tell('commit');
    }

    /** Start anew from the band's current values and the pointer's current position. */
    function anchor(d, p, b, fine) {
      d.px = p.x;
      d.py = p.y;
      d.freqHz = b.freqHz;
      d.gainDb = b.gainDb;
      d.fine = fine;
    }

    canvas.addEventListener('pointerdown', (e) => {
      // Only the primary button (or a pen's or finger's first contact) presses on the plot.
      if (e.button !== 0 || e.isPrimary === false) return;
      if (drag) endDrag(e);
      const p = P.local(e);
      cursor = p;
      // The press is on the handles as they are drawn. A field being typed in is settled before
      // the press selects or drags; when that moved the pressed band itself, the press only
      // selects it, so that no drag starts from where the band no longer is.
      const b = findBand(p);
      const was = b && b.freqHz + '|' + b.gainDb;
      settleEdit();
      sel = b ? b.id : null;
      P.invalidate();
      if (b && bandById(b.id) === b && b.freqHz + '|' + b.gainDb === was) {
        drag = { id: b.id, shift: !!e.shiftKey, pointerId: e.pointerId, maxDb: curves().maxDb };
        anchor(drag, p, b, isFine(e));
        try {
          canvas.setPointerCapture(e.pointerId);
        } catch (err) { /* the drag goes on without capture */ }
        setCursor('grabbing');
      }
      tell('select');
    });

    canvas.addEventListener('pointermove', (e) => {
      const p = P.local(e);
      cursor = p;
      P.invalidate();
      if (drag) {
        if (e.pointerId !== drag.pointerId) return;
        // A move with the button no longer held ends the drag (its release went elsewhere).
        if ((e.buttons & 1) === 0) {
          endDrag(e);
          return;
        }
        const b = bandById(drag.id);
        if (!b) return;
        const fine = isFine(e);
        if (fine !== drag.fine) anchor(drag, p, b, fine);
        const k = drag.fine ? FINE_K : 1;
        const m = geo();
        const wx = m.x(drag.freqHz) + k * (p.x - drag.px);
        const wy = m.y(drag.gainDb) + k * (p.y - drag.py);
        if (!drag.shift) {
          // A fine drag writes hundredths of a hertz, up to seven digits: tenths from 10 kHz.
          const f = clamp(m.f(wx), LIMITS.freqHz.min, LIMITS.freqHz.max);
          b.freqHz = roundTo(f, drag.fine && f < 10000 ? 100 : 10);
        }
        b.gainDb = roundTo(clamp(m.d(wy), LIMITS.gainDb.min, LIMITS.gainDb.max), drag.fine ? 100 : 10);
        tell('drag');
        return;
      }
      const b = findBand(p);
      const id = b ? b.id : null;
      if (id !== hover) {
        hover = id;
        setCursor(b ? 'grab' : 'crosshair');
      }
    });

    canvas.addEventListener('pointerup', (e) => {
      if (drag && e.pointerId === drag.pointerId) endDrag(e);
    });
    canvas.addEventListener('pointercancel', (e) => {
      if (drag && e.pointerId === drag.pointerId) endDrag(e);
    });
    canvas.addEventListener('lostpointercapture', (e) => {
      if (drag && e.pointerId === drag.pointerId) endDrag(e);
    });
    canvas.addEventListener('pointerleave', () => {
      cursor = null;
      P.invalidate();
      if (!drag) {
        hover = null;
        setCursor('crosshair');
      }
    });

    canvas.addEventListener('wheel', (e) => {
      const b = findBand(P.local(e));
      if (!b) return;
      e.preventDefault();
      // Browsers turn Shift+wheel into horizontal scrolling: with no vertical movement the
      // horizontal one counts; with none at all nothing changes.
      const delta = e.deltaY !== 0 ? e.deltaY : e.deltaX;
      if (!delta) return;
      let dir = 0;
      const now = e.timeStamp || 0;
      if (e.deltaMode !== 0) {
        dir = Math.sign(delta);
        wheelAcc = 0;
      } else {
        const fresh = now - wheelAt > WHEEL_PAUSE_MS;
        if (fresh || Math.sign(delta) !== Math.sign(wheelAcc)) wheelAcc = 0;
        if (fresh || Math.abs(delta) >= WHEEL_PX) {
          dir = Math.sign(delta);
          wheelAcc = 0;
        } else {
          wheelAcc += delta;
          if (Math.abs(wheelAcc) >= WHEEL_PX) {
            dir = Math.sign(wheelAcc);
            wheelAcc = 0;
          }
        }
      }
      wheelAt = now;
      if (!dir) return;
      settleEdit();
      sel = b.id;
      P.invalidate();
      // A step moves Q by at least its rounding (a fine step at a low Q is smaller than that);
      // a step that changes nothing (at an end of the range) only selects.
      const k = isFine(e) ? Q_STEP_FINE : Q_STEP;
      const before = b.q;
      let q = dir < 0 ? before * k : before / k;
      if (Math.abs(q - before) < 0.01) q = before - dir * 0.01;
      b.q = roundTo2(clamp(q, LIMITS.q.min, LIMITS.q.max));
      tell(b.q !== before ? 'commit' : 'select');
    }, { passive: false });

    return {
      el: canvas,
      start: P.start,
      stop() {
        P.stop();
        drag = null;
      },
      selected: () => sel,
      select(id) {
        sel = id;
        P.invalidate();
      },
    };
  }

  // ===============================================================================================
  // 7. Band bar, number field and knob
  //
  // numberField and knob are the console's two controls for continuous values; knobField stacks a
  // label, a knob and a field for one value. Each registers its refresher in the current list.

  const SVG_NS = 'http://www.w3.org/2000/svg';
  const KNOB_SWEEP = 270;
  const KNOB_SPAN_PX = 180;   // vertical travel for the whole range
  const KNOB_FINE_PX = 720;   // the same with Shift held
  const WHEEL_STEP_PX = 40;   // one wheel notch; smaller deltas (trackpads) add up to it
  const WHEEL_IDLE_MS = 250;  // a pause this long starts a new gesture

  function svgEl(tag, attrs) {
    const node = root.document.createElementNS(SVG_NS, tag);
    for (const k of Object.keys(attrs || {})) node.setAttribute(k, attrs[k]);
    return node;
  }

  // Values are stored rounded to their control's step with roundTo (host events, below).
  const tenths = (v) => roundTo(v, 10);
  const hundredths = (v) => roundTo(v, 100);

  /**
   * What a number input holds, read only when the browser could read all of its text: a text it
   * reports as bad, an empty one ("-"), or one from which it silently dropped characters it does
   * not take (Chromium turns "1,5" into 15) is no number, and nothing may be sent for it.
   *
   * A number input does not tell where its caret is, so the place of a dropped character is taken
   * as the length of the text in front of it (typing goes at the end). The mark lasts while the
   * text still reaches past that place: it goes when the text is cut back to it or emptied, when
   * typing or a paste makes the text anew (the text is then just what was inserted last), and
   * when a step of the arrows writes a new number. Typing into an empty text does not make it
   * anew: a comma typed over the whole text leaves it empty, and the mark stays at its start.
   */
  function typedNumber(input) {
    let dropped = false;
    let dropAt = 0;     // characters of the text in front of the dropped one
    let blank = false;  // all that was dropped there is blanks
    let len = 0;        // the text's length, as far as it is known
    let pending = null; // the insertion announced and not yet seen in the text: { text, foreign, blank, before }
    let shown = null;   // the text the field was last given by its control, or found in it on focus
    // The fullwidth forms of what a number is written with are not foreign (Chromium reads "\uff15"
    // as 5); blanks are foreign only where they stand between characters of the number.
    const isBlank = (c) => /^\s$/.test(c);
    const strays = (t) => [...t].map((c) => c.normalize('NFKC')).map((c) => !/^[0-9.eE+\-]$/.test(c));
    const foreignAt = (t) => strays(t).indexOf(true);
    const blanksOnly = (t) => [...t].every((c, i) => !strays(t)[i] || isBlank(c));
    const bad = () => !!(input.validity && input.validity.badInput);
    const mark = (at, blanks) => {
      // A blank never hides a mark of a character the field does not take.
      if (blanks && dropped && !blank) return;
      dropped = true;
      dropAt = at;
      blank = blanks;
    };

    // An announced insertion that never reached the text was refused whole: its characters dropped.
    const settlePending = () => {
      if (pending && pending.foreign >= 0) mark(pending.before, pending.blank);
      pending = null;
    };

    input.addEventListener('beforeinput', (e) => {
      settlePending();
      const t = e.data != null ? e.data : e.dataTransfer ? e.dataTransfer.getData('text/plain') : '';
      const text = String(t || '');
      pending = { text, foreign: foreignAt(text), blank: blanksOnly(text), kind: String(e.inputType || ''), before: len };
    });
    input.addEventListener('input', (e) => {
      const p = pending || { text: '', foreign: -1, blank: false, kind: '', before: len };
      pending = null;
      const kind = String(e.inputType || p.kind);
      const value = String(input.value);
      const known = !bad();
      const inserted = e.data != null ? String(e.data) : p.text;
      // Made anew: the insertion replaced a text there was (typed or pasted over all of it). Into an
      // empty text it is only typed on: the text may have gone empty because a comma replaced it.
      const whole = known && value !== '' && p.before > 0 && (value === inserted || value === p.text);
      let marked = false;
      if (p.foreign >= 0 && known) {
        // It reached the text without the characters the field does not take; when it replaced a
        // selection, no more text lies in front of the dropped one than the field still holds.
        marked = true;
        mark(whole ? p.foreign : Math.min(p.before + p.foreign, value.length), p.blank);
      } else if (dropped && known) {
        if (value.length <= dropAt || whole || !/^(insert|delete)/.test(kind) || kind === 'insertReplacementText') dropped = false;
      }
      // A text the browser cannot read has no known length: it holds at least what was inserted
      // (which may have replaced a selection), and a mark placed on that is kept the longer.
      if (known) len = value.length;
      else if (kind.startsWith('insert')) len = inserted.length;
      if (value === '' && known && !marked) dropped = false;
    });
    return {
      read() {
        settlePending();
        const raw = String(input.value).trim();
        // Blanks dropped in front of the number or after it leave the number as typed.
        const harmless = blank && (dropAt === 0 || raw.length <= dropAt);
        if ((dropped && !harmless) || bad()) return null;
        if (raw === '') return null;
        const v = Number(raw.replace(',', '.'));
        return Number.isFinite(v) ? v : null;
      },
      /** The field shows a value of ours again: nothing is dropped from it. */
      reset() {
        dropped = false;
        pending = null;
        shown = String(input.value);
        len = shown.length;
      },
      /** Whether the text is again the one it was given (typing undone, or typed over with the
          same), and could be read. */
      asShown() {
        return shown != null && shown !== '' && String(input.value) === shown && !bad();
      },
    };
  }

  // While a render takes the screen away, what was being typed in it goes with it: no field
  // commits on the way out.
  let droppingEdits = false;

  /**
   * Ends the typing in a number field, as leaving it would (its text is committed, or refused).
   * Run before anything else changes the value the field edits or takes the field away: a field
   * taken out of the page is left without a blur in WebKit, and with one in the middle of the
   * change in Chromium.
   */
  function settleEdit() {
    const a = root.document.activeElement;
    if (a && a.tagName === 'INPUT' && a.type === 'number') a.blur();
  }

  /** Ends the typing in a number field without committing it (its screen is going away). */
  function dropEdit() {
    droppingEdits = true;
    try {
      settleEdit();
    } finally {
      droppingEdits = false;
    }
  }

  /** A step of the arrow keys or the wheel: the browser writes the stepped number itself, with an
      input event that is no InputEvent (typing, pasting and deleting make InputEvents). */
  const isStep = (e) => typeof e.inputType !== 'string';

  /** The input's tracker of what it holds; one per input, kept when the input changes hands. */
  function typedOf(input) {
    if (!input.__typed) input.__typed = typedNumber(input);
    return input.__typed;
  }

  /** Calls the handler that the input's present control set for the event, if any. The listener
      is the input's own, added once per event type, and keeps nothing of any screen: a control
      that hands the input on leaves no listener or closure of its screen on it. (Listeners taken
      off through an aborted AbortController were no way out: in Chromium the abort's reason keeps
      the stack it was made in, and through it the screens the input had passed through.) */
  function listenFor(input, type) {
    input.addEventListener(type, (e) => {
      const fn = input.__handlers ? input.__handlers[type] : null;
      if (fn) fn(e);
    });
  }

  /**
   * A number input that a rebuild can hand over, with what is in it. `wire(input, on, carried)`
   * ties an input to the control (`on(type, fn)` sets its handler of an event) and returns
   * { typing, refresh }: whether the user's own text is in it, and its refresher. When the rebuilt
   * screen has the same control (the same `key`), handOver puts the old input itself in the place
   * of the new one and wires it to the new control, `carried` ({ typing }): its text, caret and
   * selection stay as the user left them, and nothing is sent until the user commits it. The
   * handlers of the control it came from are dropped with their screen.
   */
  function handedField(attrs, key, wire) {
    const field = { key, input: el('input', attrs), typing: () => false, refresh: () => {} };
    const bind = (input, carried) => {
      const handlers = {};
      field.input = input;
      input.__field = field;
      input.__handlers = handlers;
      const heard = input.__heard || (input.__heard = new Set());
      const on = (type, fn) => {
        handlers[type] = fn;
        if (!heard.has(type)) {
          heard.add(type);
          listenFor(input, type);
        }
      };
      Object.assign(field, wire(input, on, carried));
    };
    field.take = (old, typing) => {
      field.input.replaceWith(old);
      bind(old, { typing });
    };
    bind(field.input, null);
    refreshers.push(() => field.refresh());
    return field;
  }

  /** A band as a control of the screen knows it across a rebuild. Bands are numbered by their place
      in the room, so a restore that takes one away gives its number to the next: the profile's own
      frequency for the band (and its place among the profile's bands of that frequency) follows
      the band wherever it moved. A band the profile does not have is known by its number. */
  function bandKey(id) {
    const base = state.baseline && Array.isArray(state.baseline.bands) ? state.baseline.bands : [];
    const at = base.findIndex((b) => b.id === id);
    if (at < 0) return 'id:' + id;
    const f = base[at].freqHz;
    return f + 'Hz#' + base.slice(0, at).filter((b) => b.freqHz === f).length;
  }

  /** The field that `node` is the input of, else null. */
  function fieldOf(node) {
    const f = node && node.__field;
    return f && f.input === node ? f : null;
  }

  /** Gives a focused field, typed in (`typing`) or not, to its counterpart in `screen`; the input
      now there, or null. */
  function handOver(held, typing, screen) {
    if (!held) return null;
    const next = [...screen.querySelectorAll('input')].find((n) => n.__field && n.__field.key === held.key);
    if (!next) return null;
    next.__field.take(held.input, typing);
    return held.input;
  }

  function numberField(opts) {
    const name = 'field:' + opts.label;
    const field = handedField({
      type: 'number',
      class: opts.wide ? 'numfield wide' : 'numfield',
      min: opts.min,
      max: opts.max,
      step: opts.step == null ? 'any' : opts.step,
      'aria-label': opts.label,
      inputmode: 'decimal',
      'data-focus': opts.focusAfter ? name + ' ' + opts.focusAfter : name,
    }, opts.key || name, (input, on, carried) => {
      // Edited since it took focus or was last written: only then does leaving the field commit,
      // so a stale text never overwrites a value that the host moved meanwhile. A field handed
      // over by a rebuild holds what the user left in it, and takes the focus back with it as it was.
      let edited = !!(carried && carried.typing);
      let handed = !!carried;
      // The value when the field took focus, and whether its steps have sent others since: a
      // text refused on leaving then puts that value back.
      let atFocus = opts.get();
      let stepped = false;
      const typed = typedOf(input);
      const show = () => {
        input.value = opts.format(opts.get());
        edited = false;
        handed = false;
        typed.reset();
      };
      // Left alone, or focused with no typed text in it, the field shows the value: a focused
      // field follows the host until the user types, with its whole text selected as on entering.
      const refresh = () => {
        if (root.document.activeElement !== input) {
          show();
        } else if (!edited && input.value !== opts.format(opts.get())) {
          show();
          atFocus = opts.get();
          stepped = false;
          input.select();
        }
      };
      // A text back to what the field showed (typing undone) asks for nothing: what it showed may
      // be a rounding of the value, and sending it would change the value nobody set.
      const commit = (leaving) => {
        if (droppingEdits) return;
        if (edited && !typed.asShown()) {
          const v = typed.read();
          if (v != null) {
            opts.set(clamp(v, opts.min, opts.max));
            push();
            if (!leaving) stepped = true;
          } else if (leaving && stepped && opts.get() !== atFocus) {
            (opts.setExact || opts.set)(atFocus);
            push();
          }
        }
        if (leaving) stepped = false;
        show();
      };
      // A step (the arrows, or the wheel in Chromium) is sent at once, as in the band table.
      on('input', (e) => {
        edited = true;
        if (isStep(e)) commit(false);
      });
      on('focus', () => {
        if (handed) {
          handed = false;
          return;
        }
        edited = false;
        typed.reset();
        atFocus = opts.get();
        stepped = false;
        input.select();
      });
      // Entered with a click, the field keeps its whole text selected: WebKit would put the caret
      // where the button came up, and what is typed would land in the middle of the old number.
      let entering = false;
      on('mousedown', () => { entering = root.document.activeElement !== input; });
      on('mouseup', (e) => {
        if (entering) e.preventDefault();
        entering = false;
      });
      on('blur', () => commit(true));
      on('keydown', (e) => {
        // Enter commits as leaving would, Escape puts back the text; both keep the focus (the next
        // Tab goes on from here) with the whole text selected, as entering the field does.
        if (e.key === 'Enter' || e.key === 'Escape') {
          e.preventDefault();
          if (e.key === 'Enter') commit(true);
          else show();
          atFocus = opts.get();
          stepped = false;
          input.select();
        }
      });
      if (!carried) show();
      return { typing: () => edited, refresh };
    });
    const node = opts.suffix
      ? el('span', { class: 'numwrap' }, [field.input, el('u', { text: opts.suffix })])
      : field.input;
    return { el: node };
  }

  /** The arc of the dial from position a to position b (0 ... 1), clockwise from lower left. */
  function knobArc(a, b) {
    const ang = (n) => (-90 - 135 + KNOB_SWEEP * n) * Math.PI / 180;
    const pt = (n) => (23 + 17 * Math.cos(ang(n))).toFixed(3) + ' ' + (23 + 17 * Math.sin(ang(n))).toFixed(3);
    const large = (b - a) * KNOB_SWEEP > 180 ? 1 : 0;
    return 'M ' + pt(a) + ' A 17 17 0 ' + large + ' 1 ' + pt(b);
  }

  function knob(opts) {
    const { min, max } = opts;
    const toN = (v) => {
      const c = clamp(v, min, max);
      return opts.log ? Math.log(c / min) / Math.log(max / min) : (c - min) / (max - min);
    };
    const fromN = (n) => {
      const c = clamp(n, 0, 1);
      return opts.log ? min * Math.pow(max / min, c) : min + c * (max - min);
    };
    const origin = opts.centre ? toN(0) : 0;

    const focus = 'knob:' + opts.label + (opts.focusAfter ? ' ' + opts.focusAfter : '');
    const node = svgEl('svg', { class: 'knob3', viewBox: '0 0 46 46', role: 'slider', tabindex: '0', 'aria-label': opts.label, 'data-focus': focus });
    const track = svgEl('path', { class: 'k-track', d: knobArc(0, 1) });
    const fill = svgEl('path', { class: 'k-fill' });
    const ptr = svgEl('line', { class: 'k-ptr', x1: '23', y1: '23', x2: '23', y2: '9' });
    node.append(track, fill, ptr);
    node.style.touchAction = 'none';

    const refresh = () => {
      const n = toN(opts.get());
      const a = Math.min(n, origin), b = Math.max(n, origin);
      fill.setAttribute('d', b - a > 1e-6 ? knobArc(a, b) : '');
      ptr.setAttribute('transform', 'rotate(' + (-135 + KNOB_SWEEP * n).toFixed(2) + ' 23 23)');
      node.setAttribute('aria-valuenow', opts.format(opts.get()));
      node.setAttribute('aria-valuemin', String(min));
      node.setAttribute('aria-valuemax', String(max));
    };
    const setN = (n) => {
      opts.set(fromN(n));
      push();
    };
    // A step of the keys or the wheel moves at least one unit of the value's rounding (the step
    // on the dial is finer than that near the low end of a logarithmic range); a step that
    // changes nothing (at an end of the range) sends nothing.
    const unit = Number(opts.step) > 0 ? Number(opts.step) : 0;
    const stepN = (dn) => {
      const before = opts.get();
      let v = fromN(toN(before) + dn);
      if (Math.abs(v - before) < unit) v = before + Math.sign(dn) * unit;
      opts.set(clamp(v, min, max));
      if (opts.get() !== before) push();
    };

    // A drag is anchored on a pointer height and a position; switching fine mode re-anchors on the
    // value now, so the factor never applies to travel made before the switch.
    let drag = null;
    const endDrag = () => {
      if (!drag) return;
      const id = drag.pointerId;
      drag = null;
      node.classList.remove('turning');
      try {
        node.releasePointerCapture(id);
      } catch (e) { /* already released */ }
    };
    node.addEventListener('pointerdown', (e) => {
      if (e.button !== 0 || !e.isPrimary) return;
      // A field being typed in is left first, so that its text neither overwrites the turn nor
      // hides it. The default is prevented below (no text selection, no compatibility mouse
      // events), which also keeps the focus from moving: the knob takes it itself, so that the keys
      // go to the control pressed last.
      settleEdit();
      node.focus({ preventScroll: true });
      drag = { pointerId: e.pointerId, y: e.clientY, n: toN(opts.get()), fine: e.shiftKey };
      try {
        node.setPointerCapture(e.pointerId);
      } catch (err) { /* the drag still works while the pointer stays over the knob */ }
      node.classList.add('turning');
      e.preventDefault();
    });
    node.addEventListener('pointermove', (e) => {
      if (!drag || e.pointerId !== drag.pointerId) return;
      if ((e.buttons & 1) === 0) {
        // The release went elsewhere (a menu took it): no button, no drag.
        endDrag();
        return;
      }
      if (e.shiftKey !== drag.fine) drag = { pointerId: drag.pointerId, y: e.clientY, n: toN(opts.get()), fine: e.shiftKey };
      const span = drag.fine ? KNOB_FINE_PX : KNOB_SPAN_PX;
      setN(drag.n + (drag.y - e.clientY) / span);
    });
    node.addEventListener('pointerup', endDrag);
    node.addEventListener('pointercancel', endDrag);
    node.addEventListener('lostpointercapture', endDrag);

    // The reset value is written as it is (a profile's -4.25 dB stays -4.25), not to the knob's
    // rounding, so that a double-click returns to the value as loaded.
    node.addEventListener('dblclick', () => {
      if (typeof opts.reset !== 'function') return;
      const v = opts.reset();
      if (v == null || !Number.isFinite(v)) return;
      settleEdit();
      (opts.setExact || opts.set)(clamp(v, min, max));
      push();
    });

    // The wheel: a notch is one step; a trackpad's small deltas add up to a notch first. Shift+wheel
    // arrives as horizontal movement, which counts like vertical.
    let wheelAcc = 0;
    let wheelAt = 0;
    node.addEventListener('wheel', (e) => {
      e.preventDefault();
      let d = e.deltaY !== 0 ? e.deltaY : e.deltaX;
      if (!d) return;
      if (e.deltaMode === 1) d *= WHEEL_STEP_PX;
      else if (e.deltaMode === 2) d *= WHEEL_STEP_PX * 10;
      const now = root.performance.now();
      if (now - wheelAt > WHEEL_IDLE_MS || Math.sign(d) !== Math.sign(wheelAcc)) wheelAcc = 0;
      wheelAt = now;
      wheelAcc += d;
      if (Math.abs(wheelAcc) < WHEEL_STEP_PX) return;
      const step = e.shiftKey ? 0.002 : 0.01;
      const dn = wheelAcc > 0 ? -step : step;
      wheelAcc = 0;
      settleEdit();
      stepN(dn);
    }, { passive: false });

    node.addEventListener('keydown', (e) => {
      const step = e.shiftKey ? 0.002 : 0.02;
      let dir = 0;
      if (e.key === 'ArrowUp' || e.key === 'ArrowRight') dir = 1;
      else if (e.key === 'ArrowDown' || e.key === 'ArrowLeft') dir = -1;
      if (!dir) return;
      e.preventDefault();
      stepN(dir * step);
    });

    refresh();
    refreshers.push(refresh);
    return { el: node, refresh };
  }

  function knobField(opts) {
    const k = knob(opts);
    const f = numberField(opts);
    return el('div', { class: 'knobcell' }, [el('span', { class: 'k', text: opts.label }), k.el, f.el]);
  }

  /** The bar under the plot that edits the selected band. */
  function bandInspector(plotRef) {
    const node = el('div', { class: 'bandbar' });
    let builtSig = null;
    let own = null;   // the bar's own refreshers (its knobs and fields), or null
    let heading = null;
    let widthNode = null;
    const showsHint = () => node.classList.contains('empty') && node.firstChild != null;

    const bandById = (id) => state.bands.find((b) => b.id === id) || null;
    const signature = (b) => b.id + '|' + b.stereo + '|' + (b.on ? 1 : 0);

    function writeHeading(b) {
      const kids = [fmtHz(b.freqHz) + ' Hz'];
      if (b.freqHz < 2000) kids.push(' ', el('em', { text: noteName(b.freqHz) }));
      heading.replaceChildren(...kids.map((k) => (typeof k === 'string' ? root.document.createTextNode(k) : k)));
    }

    function build(band) {
      const id = band.id;
      const current = () => bandById(id) || band;
      const base = (state.baseline && Array.isArray(state.baseline.bands) ? state.baseline.bands : []).find((b) => b.id === id);
      const control = (key, label, limits, extra) => Object.assign({
        label,
        min: limits.min,
        max: limits.max,
        get: () => current()[key],
        set: (v) => {
          const b = bandById(id);
          if (b) b[key] = extra.round(v);
        },
        setExact: (v) => {
          const b = bandById(id);
          if (b) b[key] = v;
        },
        reset: () => (base ? base[key] : current()[key]),
        key: 'bar:' + bandKey(id) + ':' + label,
        // Emptied by a restore that took its band away, the bar hands the focus to the next in line.
        focusAfter: 'cell:amount',
      }, extra);

      const saved = refreshers;
      const mine = [];
      refreshers = mine;
      let content;
      try {
        heading = el('div', { class: 'k' });
        const sub = el('div', { class: 'bb-sub' }, [el('span', { text: 'Bell' }), el('i', { text: '\u00b7' })]);
        if (band.stereo === 'left' || band.stereo === 'right') {
          const left = band.stereo === 'left';
          sub.appendChild(el('span', { class: left ? 'chanpill l' : 'chanpill r', text: left ? 'L' : 'R' }));
        }
        sub.appendChild(el('span', { text: band.stereo === 'stereo' ? 'both channels' : 'this side only' }));
        const knobs = el('div', { class: 'knobrow' }, [
          knobField(control('freqHz', 'Freq', LIMITS.freqHz, { step: 0.1, suffix: 'Hz', log: true, round: tenths, format: (v) => shortest(tenths(v), 1) })),
          knobField(control('gainDb', 'Gain', LIMITS.gainDb, { step: 0.1, suffix: 'dB', centre: true, round: tenths, format: (v) => fixed(v, 1) })),
          knobField(control('q', 'Q', LIMITS.q, { step: 0.01, log: true, round: hundredths, format: (v) => fixed(v, 2) })),
        ]);
        widthNode = el('span', { class: 'inspwidth' });
        const onBtn = el('button', {
          class: band.on ? 'rowbtn on' : 'rowbtn',
          type: 'button',
          'data-focus': 'bar:on cell:amount',
          title: 'Switch this filter in or out',
          text: band.on ? 'On' : 'Off',
          onclick: () => {
            const b = bandById(id);
            if (!b) return;
            b.on = !b.on;
            push();
          },
        });
        const close = el('button', {
          class: 'inspclose',
          type: 'button',
          // Deselected, the bar has no controls: the strip's first cell, next in line, takes the focus.
          'data-focus': 'bar:close cell:amount',
          title: 'Deselect (or click empty space on the plot)',
          text: '\u00d7',
          onclick: () => {
            plotRef.select(null);
            selectedBandId = null;
            refreshLocally();
          },
        });
        content = el('div', { class: 'bb-in' }, [
          el('div', { class: 'bb-id' }, [heading, sub]),
          knobs,
          el('div', { class: 'bb-act' }, [widthNode, onBtn, close]),
        ]);
      } finally {
        refreshers = saved;
      }
      node.replaceChildren(content);
      own = mine;
    }

    const selectedBand = () => {
      const id = plotRef.selected();
      return id == null ? null : bandById(id);
    };
    const builtFor = (band) => (band ? signature(band) === builtSig : showsHint());

    // A rebuild never runs inside another: leaving a field below commits it, and the push of that
    // commit refreshes the bar again. The outer rebuild carries on from the state it left.
    let rebuilding = false;
    function rebuild(force) {
      if (rebuilding) return;
      rebuilding = true;
      try {
        update(force);
      } finally {
        rebuilding = false;
      }
    }

    function update(force) {
      // Emptying the bar takes its fields away: an edit under way in one is settled first, as
      // leaving the field would settle it. A control of the bar that had the focus has it back
      // (or its replacement has it, or the control named after it when the bar is emptied) once
      // the bar is built again.
      const focus = node.contains(root.document.activeElement) ? focusNames(root.document.activeElement) : null;
      if ((force || !builtFor(selectedBand())) && node.contains(root.document.activeElement)) settleEdit();
      const band = selectedBand();
      if (!band) {
        if (!showsHint()) node.replaceChildren(el('span', { class: 'bb-hint', text: 'No filter selected \u2014 click a dot on the curve.' }));
        node.classList.add('empty');
        builtSig = null;
        own = null;
        if (node.isConnected) restoreFocus(focus, root.document);
        return;
      }
      if (force || !builtFor(band)) {
        build(band);
        node.classList.remove('empty');
        builtSig = signature(band);
      }
      for (const fn of own) {
        try {
          fn();
        } catch (e) { /* one broken control must not stop the others */ }
      }
      const oct = 2 * Math.asinh(1 / (2 * band.q)) / Math.LN2;
      widthNode.textContent = fixed(oct, 2) + ' oct wide';
      writeHeading(band);
      if (node.isConnected) restoreFocus(focus, root.document);
    }

    refreshers.push(() => rebuild(false));
    return { el: node, rebuild };
  }

  // ===============================================================================================
  // 8. Settings strip and panels
  //
  // One row of five cells under the band bar, at most one panel open beneath it. Value changes go
  // through push; phase mode and FIR length rebuild the panel (render, then push); which panel is
  // open and the window size only render and never reach the state.

  const FADER_MAX_MS = 5;
  let openCell;          // undefined until the first strip is built, null when hidden, else a key
  let lastBar = null;    // where the strip's rule ended last time: { left, width }
  let stripObserver = null;

  /** One row: the name (and a few words) on the left, the controls on the right. */
  function crow(name, sub, controls, opts) {
    const o = opts || {};
    const k = el('span', { class: 'k' }, Array.isArray(name) ? name : [name]);
    if (sub) k.appendChild(el('small', { text: sub }));
    return el(o.tag || 'div', { class: o.sub ? 'crow sub' : 'crow' }, [k, el('span', { class: 'v' }, controls)]);
  }

  /**
   * A slider in a row. Each step pushes; a double-click restores its reset value. Its refresher
   * leaves it alone only while the pointer holds it: a slider that the mouse has just let go
   * follows the host, and so does a focused one, so that the next key steps from the value the
   * host set.
   */
  function railSlider(opts) {
    const input = el('input', {
      type: 'range',
      class: opts.short ? 'short' : null,
      min: opts.min,
      max: opts.max,
      step: opts.step,
      'aria-label': opts.label,
      'data-focus': 'slider:' + opts.label,
    });
    input.value = String(opts.get());
    let held = false;      // the pointer holds it
    let refresh = null;
    // Let go, it shows the state again: the host may have moved the value while it was held.
    const release = () => {
      root.removeEventListener('pointerup', release);
      root.removeEventListener('pointercancel', release);
      root.removeEventListener('pointermove', watch);
      if (!held) return;
      held = false;
      refresh();
    };
    // A release that went elsewhere (a menu took it) shows as a move with no button down.
    const watch = (e) => {
      if ((e.buttons & 1) === 0) release();
    };
    input.addEventListener('pointerdown', () => {
      held = true;
      root.addEventListener('pointerup', release);
      root.addEventListener('pointercancel', release);
      root.addEventListener('pointermove', watch);
    });
    input.addEventListener('input', () => {
      opts.set(Number(input.value));
      push();
    });
    input.addEventListener('dblclick', () => {
      opts.set(opts.reset != null ? opts.reset : opts.min);
      push();
    });
    refresh = () => {
      if (held) return;
      input.value = String(opts.get());
    };
    refreshers.push(refresh);
    return input;
  }

  function hostRate() {
    return Runtime.sampleRate();
  }

  function latencyText() {
    const rate = hostRate();
    // A mono instance runs the left channel only: its delay alone sets the latency.
    const timing = Runtime.channels() === 1 ? { ...state, delayRightMs: state.delayLeftMs } : state;
    const ms = Profile.latencySamples(timing, rate) / rate * 1000;
    return ms < 10 ? fixed(ms, 2) : String(Math.round(ms));
  }

  function fmtDelayPair() {
    return fixed(state.delayLeftMs, 2) + ' / ' + fixed(state.delayRightMs, 2);
  }

  function noteFor() {
    const p = state.correctionPct;
    if (state.bypass) return 'bypassed';
    if (p === 0) return 'nothing applied';
    if (p < 40) return 'a light touch';
    if (p <= 85) return 'the usual working range';
    if (p < 100) return 'almost all of it';
    return 'the full measured correction';
  }

  function correctionNote() {
    const note = el('small', { text: noteFor() });
    refreshers.push(() => { note.textContent = noteFor(); });
    return note;
  }

  function correctionPanel() {
    const base = state.baseline ? state.baseline.correctionPct : LIMITS.correctionPct.def;
    const slider = railSlider({
      label: 'How much of the room to undo',
      min: 0,
      max: LIMITS.correctionPct.max,
      step: 1,
      reset: base,
      get: () => state.correctionPct,
      set: (v) => { state.correctionPct = clamp(Math.round(v), 0, LIMITS.correctionPct.max); },
    });
    const num = el('b', { text: String(state.correctionPct) });
    const big = el('span', { class: 'bignum pct' }, [num, el('u', { text: '%' })]);
    refreshers.push(() => { num.textContent = String(state.correctionPct); });
    return crow(['Amount ', correctionNote()], null, [slider, big]);
  }

  function outputHeadroomRow() {
    const box = el('input', { type: 'checkbox', 'aria-label': 'Safe headroom', 'data-focus': 'headroom' });
    box.checked = !!state.safeHeadroom;
    box.addEventListener('change', () => {
      state.safeHeadroom = box.checked;
      push();
    });
    const read = el('span', { class: 'hrread' });
    const note = el('small');
    const refresh = () => {
      box.checked = !!state.safeHeadroom;
      const db = Profile.headroomDb(Profile.activeBands(state), { sampleRate: hostRate() });
      if (state.bypass) read.textContent = 'bypassed';
      else if (!state.safeHeadroom) read.textContent = 'off';
      else if (db < 0) read.textContent = fixed(db, 2) + ' dB';
      else read.textContent = 'nothing needed';
      if (!state.safeHeadroom) note.textContent = 'a boost can clip';
      else if (db < 0) note.textContent = 'attenuating so nothing can';
      else note.textContent = 'this correction only cuts';
    };
    refresh();
    refreshers.push(refresh);
    return crow(['Safe headroom', note], null, [read, box], { tag: 'label' });
  }

  function segGroup(name, items, isOn, choose) {
    return el('div', { class: 'seggroup', role: 'group' }, items.map((it) => el('button', {
      class: isOn(it.value) ? 'segbtn on' : 'segbtn',
      type: 'button',
      'data-focus': name + ':' + it.value,
      title: it.title,
      'aria-pressed': isOn(it.value) ? 'true' : 'false',
      text: it.label,
      onclick: () => {
        if (isOn(it.value)) return;
        choose(it.value);
      },
    })));
  }

  const PHASES = [
    { label: 'Minimum', value: 'minimum', title: 'The phase behaviour of an analogue EQ. Near-zero latency, and a cut never rings before the note that caused it.' },
    { label: 'Linear', value: 'linear', title: 'Every frequency delayed by the same amount, so nothing is smeared in time. Same magnitude as minimum phase \u2014 only the phase and the latency change.' },
  ];
  const RESOLUTIONS = [
    { label: 'Short', value: 'low', title: 'Least latency. Fine above a few hundred Hz.' },
    { label: 'Normal', value: 'medium', title: 'The sensible default.' },
    { label: 'Long', value: 'high', title: 'Resolves the narrowest bass modes. Mastering only.' },
  ];

  function phasePanel() {
    const lat = el('b', { text: latencyText() });
    const rows = [crow('Phase', null, [
      segGroup('phase', PHASES, (v) => state.phaseMode === v, (v) => { state.phaseMode = v; render(); push(); }),
      el('span', { class: 'bignum lat' }, [lat, el('u', { text: 'ms' })]),
    ])];
    if (state.phaseMode === 'linear') {
      rows.push(crow('Resolution', null, [
        segGroup('resolution', RESOLUTIONS, (v) => state.firQuality === v, (v) => { state.firQuality = v; render(); push(); }),
      ], { sub: true }));
    }
    const warn = el('div', { class: 'warnbox slim', hidden: 'hidden' });
    const refresh = () => {
      lat.textContent = latencyText();
      let text = '';
      if (state.phaseMode === 'linear') {
        const rate = hostRate();
        const resolution = rate / Profile.firTapsFor(state.firQuality, rate);
        const narrowest = Profile.narrowestBandHz(Profile.activeBands(state));
        if (narrowest > 0 && narrowest < 1.5 * resolution) {
          text = 'Too short for your narrowest filter (' + fixed(narrowest, 1) + ' Hz) \u2014 it will come out wider and shallower than the curve shows.';
        }
      }
      warn.textContent = text;
      warn.hidden = text === '';
    };
    refresh();
    refreshers.push(refresh);
    return el('div', null, [el('div', { class: 'crows' }, rows), warn]);
  }

  function delayRow(side) {
    const key = side === 'left' ? 'delayLeftMs' : 'delayRightMs';
    const name = side === 'left' ? 'Left' : 'Right';
    const base = state.baseline ? state.baseline[key] : 0;
    const get = () => state[key];
    const set = (v) => { state[key] = clamp(roundTo(v, 1000), 0, LIMITS.delayMs.max); };
    const travel = el('small');
    const refresh = () => { travel.textContent = mmFor(state[key]) + ' mm of speaker travel'; };
    refresh();
    refreshers.push(refresh);
    const label = name + ' speaker delay';
    return crow([
      el('span', { class: side === 'left' ? 'chanpill l' : 'chanpill r', text: side === 'left' ? 'L' : 'R' }),
      name + ' speaker',
      travel,
    ], null, [
      railSlider({ label, min: 0, max: FADER_MAX_MS, step: LIMITS.delayMs.step, reset: base, short: true, get, set }),
      numberField({ label, min: 0, max: LIMITS.delayMs.max, step: 0.001, suffix: 'ms', wide: true, get, set, format: (v) => fixed(v, 3) }).el,
    ]);
  }

  function delayPanel() {
    return el('div', { class: 'crows' }, [delayRow('left'), delayRow('right')]);
  }

  function outputPanel() {
    const get = () => state.outputDb;
    const set = (v) => { state.outputDb = clamp(tenths(v), LIMITS.outputDb.min, LIMITS.outputDb.max); };
    const trim = crow('Output trim', null, [
      railSlider({ label: 'Trim', min: LIMITS.outputDb.min, max: LIMITS.outputDb.max, step: 0.1, reset: 0, get, set }),
      numberField({ label: 'Trim', min: LIMITS.outputDb.min, max: LIMITS.outputDb.max, step: 0.1, suffix: 'dB', get, set, format: (v) => fixed(v, 1) }).el,
    ]);
    // The window's own preference: never part of the state, never sent.
    const sizes = segGroup('size', UI_STEPS.map((s) => ({ label: s.label, value: s.key })), (v) => v === uiPref, (v) => { setUiPref(v); render(); keepChoiceInView(); });
    sizes.classList.add('uisizes');
    const size = crow('Window size', 'everything scales together', [sizes]);
    return el('div', { class: 'crows' }, [trim, size]);
  }

  function stripCells() {
    const active = Profile.activeBands(state).length;
    return [
      { key: 'amount', label: 'Amount', value: state.bypass ? 'Bypassed' : String(state.correctionPct), unit: state.bypass ? '' : '%', warn: !!state.bypass, build: () => el('div', { class: 'crows' }, [correctionPanel(), outputHeadroomRow()]) },
      { key: 'phase', label: 'Phase', value: state.phaseMode === 'linear' ? 'Linear' : 'Minimum', unit: latencyText() + ' ms', warn: false, build: phasePanel },
      { key: 'timing', label: 'Speaker timing', value: fmtDelayPair(), unit: 'ms', warn: false, build: delayPanel },
      { key: 'output', label: 'Output', value: fixed(state.outputDb, 1), unit: 'dB', warn: false, build: outputPanel },
      { key: 'filters', label: 'Filters', value: String(active), unit: 'of ' + state.bands.length, warn: false, build: bandTable },
    ];
  }

  /** A cell's value, unit (none when empty) and mark, as the nodes that fill its `v` element. */
  function cellValue(c) {
    const kids = [el('b', { text: c.value })];
    if (c.unit) kids.push(el('u', { text: c.unit }));
    kids.push(el('i', { text: '\u25be', 'aria-hidden': 'true' }));
    return kids;
  }

  function settingsStrip() {
    const cells = stripCells();
    if (openCell === undefined) openCell = 'amount';

    const strip = el('div', { class: 'strip' });
    const buttons = {};
    for (const c of cells) {
      const open = c.key === openCell;
      const v = el('span', { class: 'v' }, cellValue(c));
      const btn = el('button', {
        class: 'scell' + (open ? ' on' : '') + (c.warn ? ' warn' : ''),
        type: 'button',
        'data-focus': 'cell:' + c.key,
        'aria-expanded': open ? 'true' : 'false',
        onclick: () => {
          openCell = c.key;
          render();
        },
      }, [el('span', { class: 'k', text: c.label }), v]);
      buttons[c.key] = { btn, v };
      strip.appendChild(btn);
    }
    refreshers.push(() => {
      for (const c of stripCells()) {
        const b = buttons[c.key];
        b.v.replaceChildren(...cellValue(c));
        b.btn.classList.toggle('warn', c.warn);
      }
    });

    const bar = el('div', { class: 'stripbar' });
    strip.appendChild(bar);
    const cell = openCell ? buttons[openCell] : null;
    let placed = false;
    const put = (at, glide) => {
      if (!glide) bar.style.transition = 'none';
      bar.style.left = at.left + 'px';
      bar.style.width = at.width + 'px';
      if (!glide) {
        void bar.offsetWidth;
        bar.style.transition = '';
      }
    };
    // Slides from where the last strip left it to the open cell.
    root.requestAnimationFrame(() => {
      if (!cell || !bar.isConnected) return;
      if (lastBar) put(lastBar, false);
      lastBar = { left: cell.btn.offsetLeft, width: cell.btn.offsetWidth };
      put(lastBar, true);
      placed = true;
    });
    // Then follows the cell wherever its geometry goes (the window's size or scale, the panel
    // below, a value that widens its cell), at once.
    if (stripObserver) stripObserver.disconnect();
    stripObserver = null;
    if (cell && typeof root.ResizeObserver === 'function') {
      const observer = new root.ResizeObserver(() => {
        if (!bar.isConnected) {
          observer.disconnect();
          return;
        }
        if (!placed) return;
        const at = { left: cell.btn.offsetLeft, width: cell.btn.offsetWidth };
        if (at.left === lastBar.left && at.width === lastBar.width) return;
        lastBar = at;
        put(at, false);
      });
      for (const key of Object.keys(buttons)) observer.observe(buttons[key].btn);
      stripObserver = observer;
    }

    const wrap = el('div', { class: 'stripwrap' }, [strip]);
    const open = cells.find((c) => c.key === openCell);
    if (open) {
      const hide = el('button', {
        class: 'panelhide',
        type: 'button',
        'data-focus': 'hide cell:' + open.key,
        title: 'Hide these controls and give the height to the curve',
        text: 'Hide \u25be',
        onclick: () => {
          openCell = null;
          render();
        },
      });
      wrap.appendChild(el('div', { class: 'cellpanel' }, [
        el('div', { class: 'cellpanelbar' }, [el('span', { class: 'cellpanelhead', text: open.label }), hide]),
        open.build(),
      ]));
    }
    return wrap;
  }

  // ===============================================================================================
  // 9. Band table
  //
  // Every band of the working state, one row each, edited in place. While a field has focus a
  // keystroke sends its value only when it already lies in the column's range, so nothing clamped
  // on the way (typing 2000 Hz passes 2) is ever heard; on change, on Enter or when the field is
  // left the value is clamped and sent, and the field then shows it.

  const TABLE_COLUMNS = [
    { key: 'freqHz', label: 'Freq', step: 1, limits: LIMITS.freqHz, round: tenths },
    { key: 'gainDb', label: 'Gain', step: 0.1, limits: LIMITS.gainDb, round: tenths },
    { key: 'q', label: 'Q', step: 0.1, limits: LIMITS.q, round: hundredths },
  ];

  /** The Filter cell's text in two parts: the kind ("Cut" and its dot), which a narrow table
      leaves out (the Gain column's colour tells it), and the frequency with its note. */
  function filterText(b) {
    let where = fmtHz(b.freqHz) + ' Hz';
    if (b.freqHz < 2000) where += '  ' + noteName(b.freqHz);
    return [(b.gainDb < 0 ? 'Cut' : 'Boost') + ' \u00b7 ', where];
  }

  function bandTable() {
    const body = el('tbody');
    const rows = [];

    const store = (band, col, v) => {
      const r = col.round(clamp(v, col.limits.min, col.limits.max));
      if (band[col.key] === r) return false;
      band[col.key] = r;
      push();
      return true;
    };

    const last = state.bands.length - 1;
    state.bands.forEach((band, at) => {
      const cells = {};
      // Each control of a row is known by its band, wherever a restore moved it; when the band is
      // gone, the focus goes to the same control of the row now in its place, or of the last row,
      // or, with no rows left, to the panel's Hide button.
      const key = 'row:' + bandKey(band.id) + ':';
      const focusAttrs = (col) => ({
        'data-focus': key + col + ' rowat:' + at + ':' + col + ' rowlast:' + col + ' hide cell:filters',
        'data-focus-also': 'rowat:' + at + ':' + col + (at === last ? ' rowlast:' + col : ''),
      });
      for (const col of TABLE_COLUMNS) {
        const field = handedField(Object.assign({
          type: 'number',
          step: col.step,
          min: col.limits.min,
          max: col.limits.max,
          'aria-label': col.label,
          inputmode: 'decimal',
        }, focusAttrs(col.key)), key + col.key, (input, on, carried) => {
          const typed = typedOf(input);
          // The band's value when the field took focus, and whether keystrokes have sent others
          // since: a text refused on leaving puts that value back. `edited`: the user's own text
          // is in it (a step of the arrows is not); `touched`: the text changed at all, without
          // which leaving the field sends nothing (a value of 2 decimals is not rounded and sent).
          let atFocus = band[col.key];
          let sent = false;
          let edited = !!(carried && carried.typing);
          let touched = edited;
          let handed = !!carried;
          const show = () => {
            input.value = String(band[col.key]);
            edited = false;
            handed = false;
            typed.reset();
          };
          // A text back to the one the field showed (typing undone) asks for the value it showed,
          // exactly: the band's stored number, not a rounding of it.
          const asShown = () => {
            const v = Number(input.value);
            if (band[col.key] === v) return;
            band[col.key] = v;
            push();
            sent = true;
          };
          // What leaving the field (or Enter) does with its text: the number typed, clamped; a text
          // refused after keystrokes had sent values puts back the value at focus.
          const commit = () => {
            if (touched && typed.asShown()) {
              asShown();
            } else {
              const v = touched ? typed.read() : null;
              if (v != null) {
                store(band, col, v);
              } else if (sent && band[col.key] !== atFocus) {
                band[col.key] = atFocus;
                push();
              }
            }
            sent = false;
            touched = false;
            show();
          };
          on('focus', () => {
            if (handed) {
              handed = false;
              return;
            }
            atFocus = band[col.key];
            sent = false;
            edited = false;
            touched = false;
            typed.reset();
          });
          on('input', (e) => {
            edited = !isStep(e);
            touched = true;
            if (typed.asShown()) {
              asShown();
              return;
            }
            const v = typed.read();
            if (v == null) return;
            if (root.document.activeElement === input && (v < col.limits.min || v > col.limits.max)) return;
            if (store(band, col, v)) sent = true;
          });
          // A change also fires when a rebuild takes the field away (Chromium): nothing half-typed is
          // clamped and sent then, as in the band bar; the text goes with the old screen, or stays
          // in the field when the new screen has it too.
          on('change', () => {
            if (droppingEdits) return;
            if (typed.asShown()) {
              asShown();
              return;
            }
            const v = typed.read();
            if (v != null && store(band, col, v)) sent = true;
          });
          // Enter commits as leaving would and keeps the focus, the field showing what was sent
          // with its whole text selected.
          on('keydown', (e) => {
            if (e.key !== 'Enter') return;
            e.preventDefault();
            commit();
            atFocus = band[col.key];
            input.select();
          });
          on('blur', () => {
            if (droppingEdits) return;
            commit();
          });
          if (!carried) show();
          // Left alone, or focused with no typed text in it, the field shows the band's value.
          const refresh = () => {
            const focused = root.document.activeElement === input;
            if (focused && edited) return;
            if (input.value === String(band[col.key])) return;
            show();
            if (focused) input.select();
          };
          return { typing: () => edited, refresh };
        });
        cells[col.key] = el('td', null, [field.input]);
      }
      const side = el('select', Object.assign({ 'aria-label': 'Side' }, focusAttrs('side')), [
        el('option', { value: 'stereo', text: 'Both' }),
        el('option', { value: 'left', text: 'Left' }),
        el('option', { value: 'right', text: 'Right' }),
      ]);
      side.value = band.stereo;
      side.addEventListener('change', () => {
        band.stereo = side.value;
        push();
      });
      const onBtn = el('button', Object.assign({
        class: 'rowbtn',
        type: 'button',
        'aria-label': 'Filter on or off',
        onclick: () => {
          band.on = !band.on;
          push();
        },
      }, focusAttrs('on')));
      const swatch = el('span', { class: 'swatch' });
      const kind = el('span', { class: 'kind' });
      const where = el('span');
      const name = el('span', null, [kind, where]);
      const applied = el('td');
      const row = el('tr', {
        onclick: (e) => {
          if (e.target.closest && e.target.closest('input, button, select')) return;
          if (plot) plot.select(band.id);
          selectedBandId = band.id;
          refreshSelection();
        },
      }, [
        el('td', null, [swatch, name]),
        cells.freqHz, cells.gainDb, cells.q,
        el('td', null, [side]),
        applied,
        el('td', null, [onBtn]),
      ]);
      rows.push({ band, row, gainCell: cells.gainDb, applied, onBtn, swatch, kind, where, side });
      body.appendChild(row);
    });

    function refreshRows() {
      const selected = plot ? plot.selected() : null;
      const focused = root.document.activeElement;
      for (const r of rows) {
        const b = r.band;
        r.row.classList.toggle('off', !b.on);
        r.row.classList.toggle('sel', selected != null && b.id === selected);
        r.onBtn.classList.toggle('on', !!b.on);
        r.onBtn.setAttribute('aria-pressed', b.on ? 'true' : 'false');
        r.onBtn.title = b.on ? 'Switch this filter off' : 'Switch this filter on';
        if (r.side !== focused) r.side.value = b.stereo;
        [r.kind.textContent, r.where.textContent] = filterText(b);
        r.swatch.className = 'swatch' + (b.stereo === 'left' ? ' l' : b.stereo === 'right' ? ' r' : '');
        r.gainCell.className = b.gainDb < 0 ? 'cut' : 'boost';
        if (!state.bypass && b.on) {
          r.applied.textContent = fmtDb(tenths(b.gainDb * state.correctionPct / 100)) + ' dB';
          r.applied.className = b.gainDb < 0 ? 'cut' : 'boost';
        } else {
          r.applied.textContent = '\u2014';
          r.applied.className = 'muted';
        }
      }
    }
    refreshRows();
    refreshers.push(refreshRows);

    const head = el('thead', null, [el('tr', null, ['Filter', 'Freq', 'Gain', 'Q', 'Side', 'Applied', 'On'].map((h) => el('th', { text: h })))]);
    return el('div', { class: 'bandscroll' }, [el('table', { class: 'bandtable' }, [head, body])]);
  }

  // ===============================================================================================
  // 10. Rooms and loading

  const SAVED_KEY = 'velmora.profiles.v1';
  // Far above any real profile (a few tens of kilobytes): a larger file is not read at all.
  const MAX_FILE_BYTES = 5 * 1024 * 1024;
  const ERR_UNREADABLE = 'That file could not be read.';
  const ERR_TOO_LARGE = 'That file is too large to be a room profile (over 5 MB).';
  // Without a drag-over for this long no drag is over the window, whatever drag-leave said.
  const VEIL_IDLE_MS = 1200;

  let railLoadWrap = null;
  let veil = null;
  let dragDepth = 0;
  let veilTimer = 0;
  // Bumped when a load, reset or unload starts: a file read that finishes under an older ticket
  // is dropped, so the newest action stays.
  let loadTicket = 0;

  function pickFile() {
    const input = byId('fileInput');
    if (!input) return;
    input.value = '';
    input.click();
  }

  /** Takes a profile reading into a fresh state; false (and the error kept) when it failed. */
  function adopt(result, sourceName) {
    loadTicket += 1;
    if (!result || !result.ok) {
      lastError = String((result && result.error) || ERR_UNREADABLE);
      render();
      return false;
    }
    lastError = null;
    const profile = Object.assign({}, result.profile);
    if ((profile.name == null || profile.name === '' || profile.name === 'Untitled room') && sourceName) {
      profile.name = sourceName;
    }
    state = Profile.stateForProfile(profile, state);
    render();
    push();
    return true;
  }

  function loadText(text, sourceName) {
    return adopt(Profile.readProfile(text, { name: sourceName }), sourceName);
  }

  function loadDemo() {
    return adopt(Profile.readProfile(root.VelmoraDemoProfile), 'Demo room');
  }

  function loadFailed(text) {
    loadTicket += 1;
    lastError = text;
    render();
  }

  /** Reads a picked or dropped file and loads it, unless a newer action started meanwhile. */
  function loadFile(file) {
    if (!file) return;
    if (!(file.size <= MAX_FILE_BYTES)) {
      loadFailed(ERR_TOO_LARGE);
      return;
    }
    loadTicket += 1;
    const ticket = loadTicket;
    const name = String(file.name || '').replace(/\.json$/i, '');
    let reading;
    try {
      reading = Promise.resolve(file.text());
    } catch (e) {
      reading = Promise.reject(e);
    }
    reading.then((text) => {
      if (ticket === loadTicket) loadText(text, name);
    }, () => {
      if (ticket === loadTicket) loadFailed(ERR_UNREADABLE);
    });
  }

  function resetRoom() {
    if (!roomLoaded()) return;
    loadTicket += 1;
    state = Profile.resetToProfile(state);
    render();
    push();
  }

  /** Back to no room; the output trim and the headroom choice stay (they are not the room's). */
  function unloadRoom() {
    if (!roomLoaded()) return;
    loadTicket += 1;
    state = Profile.stateForProfile(null, state);
    lastError = null;
    render();
    push();
  }

  function savedProfiles() {
    try {
      const v = JSON.parse(root.localStorage.getItem(SAVED_KEY));
      return v !== null && typeof v === 'object' && !Array.isArray(v) ? v : {};
    } catch (e) {
      return {};
    }
  }

  // --- dropping a file anywhere on the window

  function showVeil() {
    if (!veil) {
      veil = el('div', { class: 'dropveil', text: 'Drop a room profile' });
      root.document.body.appendChild(veil);
    }
    if (veilTimer) root.clearTimeout(veilTimer);
    veilTimer = root.setTimeout(hideVeil, VEIL_IDLE_MS);
  }

  function hideVeil() {
    dragDepth = 0;
    if (veilTimer) root.clearTimeout(veilTimer);
    veilTimer = 0;
    if (veil) veil.remove();
    veil = null;
  }

  function installLoading() {
    const input = byId('fileInput');
    if (input) {
      input.addEventListener('change', () => {
        const file = input.files && input.files[0];
        if (file) loadFile(file);
      });
    }
    root.addEventListener('dragenter', (e) => {
      e.preventDefault();
      dragDepth += 1;
      showVeil();
    });
    // A drag-over means a drag is over the window now, whatever the count says (the idle timer
    // may have ended a drag that was only holding still).
    root.addEventListener('dragover', (e) => {
      e.preventDefault();
      if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy';
      if (dragDepth < 1) dragDepth = 1;
      showVeil();
    });
    root.addEventListener('dragleave', () => {
      dragDepth -= 1;
      if (dragDepth <= 0) hideVeil();
    });
    root.addEventListener('drop', (e) => {
      e.preventDefault();
      hideVeil();
      const files = e.dataTransfer && e.dataTransfer.files;
      if (files && files.length) loadFile(files[0]);
    });
    // A drag that left the window without a drag-leave (some engines skip it when the pointer
    // leaves fast or the drop lands elsewhere): the pointer moving again, or the window losing
    // focus, means no drag is over it; the idle timer covers the rest.
    const gone = () => { if (veil) hideVeil(); };
    root.addEventListener('pointermove', gone);
    root.addEventListener('pointerdown', gone);
    root.addEventListener('blur', gone);
  }

  // --- the rail

  const filters = (n) => n + ' filter' + (n === 1 ? '' : 's');

  function railRoom(name, sub, opts) {
    const o = opts || {};
    const top = el('div', { class: 'roomtop' }, [
      el('span', { class: 'roomname', text: name }),
      o.pct != null ? el('span', { class: 'roompct', text: o.pct }) : null,
    ]);
    return el('button', { class: o.on ? 'room on' : 'room', type: 'button', title: o.title || name, onclick: o.onclick || null, 'data-focus': o.focus },
      [top, sub != null ? el('div', { class: 'roomout', text: sub }) : null]);
  }

  function errorBox() {
    if (!lastError) return null;
    const dismiss = el('button', {
      class: 'dismiss', type: 'button', title: 'Dismiss', 'aria-label': 'Dismiss this message', text: '\u00d7',
      // Gone with its message: the rail's next control (no room) or the room above it takes the focus.
      'data-focus': 'rail:dismiss rail:load rail:room',
      onclick: () => {
        lastError = null;
        render();
      },
    });
    return el('div', { class: 'warnbox railwarn', role: 'alert' }, [el('span', { text: lastError }), dismiss]);
  }

  function railPanel() {
    const loaded = roomLoaded();
    const own = [];
    const kids = [
      el('div', { class: 'conrailhead' }, [
        el('span', { text: 'Rooms' }),
        el('button', { class: 'add', type: 'button', title: 'Load a profile file', text: '+', onclick: pickFile, 'data-focus': 'rail:add' }),
      ]),
    ];
    if (!loaded) {
      kids.push(errorBox());
      const load = el('button', { class: 'primary', type: 'button', text: 'Load a room profile', onclick: pickFile, 'data-focus': 'rail:load' });
      railLoadWrap = beacon(load, { radius: 10, block: true });
      kids.push(railLoadWrap);
      kids.push(el('div', { class: 'conrailacts' }, [
        el('button', { class: 'linkish', type: 'button', text: 'Try the demo room', onclick: loadDemo, 'data-focus': 'rail:demo rail:room' }),
        el('button', { class: 'linkish', type: 'button', text: '\u2026or drag a map JSON onto this window', disabled: '' }),
      ]));
    } else {
      const entry = railRoom(state.profileName || 'Untitled room', '', { on: true, pct: '', focus: 'rail:room rail:load' });
      const pct = entry.querySelector('.roompct');
      const sub = entry.querySelector('.roomout');
      kids.push(entry);
      kids.push(errorBox());
      own.push(() => {
        pct.textContent = state.correctionPct + '%';
        sub.textContent = filters(state.bands.length) + (state.bypass ? ' \u00b7 bypassed' : '');
      });
    }
    const saved = savedProfiles();
    const names = Object.keys(saved);
    if (names.length === 0) {
      kids.push(el('div', { class: 'conrailfoot', text: 'No other rooms yet. Export a map as JSON from the measuring app and drop it on this window.' }));
    } else {
      for (const name of names) {
        kids.push(railRoom(name, null, { onclick: () => adopt(Profile.readProfile(saved[name], { name }), name) }));
      }
    }
    kids.push(el('div', { class: 'conrailrule' }));
    const summary = el('div', { class: 'conrailfoot' });
    kids.push(summary);
    own.push(() => {
      const second = state.bypass ? 'bypassed'
        : Profile.activeBands(state).length + ' in force at ' + state.correctionPct + '%';
      summary.replaceChildren(filters(state.bands.length) + ' fitted', el('br'), second);
    });
    // Both act on a loaded room: with none they would push a default state over what the host restored.
    const noRoom = loaded ? null : '';
    kids.push(el('div', { class: 'conrailacts' }, [
      el('button', { class: 'linkish', type: 'button', text: '\u21ba Reset to the profile', onclick: resetRoom, disabled: noRoom, 'data-focus': 'rail:reset' }),
      el('button', { class: 'linkish', type: 'button', text: 'Unload this room', onclick: unloadRoom, disabled: noRoom, 'data-focus': 'rail:unload rail:load rail:add' }),
    ]));
    const rail = el('div', { class: 'conrail' }, kids);
    for (const fn of own) {
      refreshers.push(fn);
      fn();
    }
    return rail;
  }

  // ===============================================================================================
  // 11. Render

  function roomLoaded() {
    return state.bands.length > 0 || state.profileName !== '';
  }

  function readoutRefresher(node) {
    return () => {
      node.replaceChildren();
      if (state.bypass) {
        node.appendChild(el('b', { text: 'Bypassed' }));
        return;
      }
      const active = Profile.activeBands(state);
      if (active.length) {
        const move = Profile.peakMoveDb(active, Runtime.sampleRate());
        node.append(fmtDb(move) + ' dB ',
          el('u', { text: 'biggest move \u00b7 ' + active.length + ' filter' + (active.length === 1 ? '' : 's') }));
      } else {
        node.append('0.0 dB ', el('u', { text: 'nothing applied' }));
      }
    };
  }

  function render() {
    const loaded = roomLoaded();
    const focus = focusNames(root.document.activeElement);
    const held = fieldOf(root.document.activeElement);
    const typing = !!held && held.typing();

    // The old screen goes with whatever was being typed in it, unsent: by now the state may be
    // another room's (a restore, a load), and a field that committed on its way out would write
    // its text into it and send it. A focused field of a control that the new screen has too is
    // handed over to it, with the user's text, caret and selection, to be committed (or not) by
    // the user.
    dropEdit();
    if (cleanup) cleanup();
    cleanup = null;
    refreshers = [];
    litNode = null;
    railLoadWrap = null;

    const shell = root.document.querySelector('.shell');
    if (shell) shell.classList.toggle('bypassed', !!state.bypass);

    const read = el('div', { class: 'plotread' });
    plot = eqPlot((kind) => {
      selectedBandId = plot.selected();
      if (kind === 'drag' || kind === 'commit') push();
      else if (kind === 'select') refreshSelection();
    });
    if (selectedBandId != null && state.bands.some((b) => b.id === selectedBandId)) plot.select(selectedBandId);
    else selectedBandId = null;

    const readout = readoutRefresher(read);
    refreshers.push(readout);
    readout();

    const bar = bandInspector(plot);
    const rail = railPanel();
    const main = el('div', { class: 'conmain' }, [
      el('div', { class: 'curvewrap', title: 'Click a filter to edit it \u00b7 drag a dot to move it \u00b7 Shift for gain only \u00b7 wheel for width \u00b7 hold Alt for fine' }, [
        el('div', { class: 'curvehead' }, [
          el('span', { class: 'h1', text: state.profileName || 'Untitled room' }),
          el('span', { class: 'curvemeta' }, [read]),
        ]),
        el('div', { class: 'plotwrap' }, [plot.el]),
      ]),
      bar.el,
      settingsStrip(),
    ]);
    const screen = el('div', { class: 'win' }, [el('div', { class: 'conbody' }, [rail, main])]);

    bar.rebuild(true);
    const handed = handOver(held, typing, screen);

    const app = byId('app');
    if (app) app.replaceChildren(screen);
    restoreFocus(focus, app);
    // A text that did not get its focus back is not the user's any more; an untouched one shows
    // the new screen's value.
    if (handed) handed.__field.refresh();

    const current = plot;
    current.start();
    cleanup = () => current.stop();

    if (!loaded && railLoadWrap) light(railLoadWrap);
    paintChrome();
  }

  // ===============================================================================================
  // 12. Host events and boot

  // Host values arrive as the parameters' single-precision values: each is rounded to its
  // control's step (roundTo), so that 0.354 ms comes back as 0.354 and a freshly loaded room is
  // not marked edited by the round trip.

  function onRestore(payload) {
    let text = payload;
    if (typeof text !== 'string') {
      try {
        text = JSON.stringify(payload);
      } catch (e) {
        text = '';
      }
    }
    // The host's project replaces the room: a file still being read is dropped, as for a newer
    // load, and an error about an earlier load no longer applies.
    loadTicket += 1;
    lastError = null;
    state = Profile.fromJson(text);
    render();
    refreshLocally();
  }

  function onParams(p) {
    if (p == null || typeof p !== 'object' || Array.isArray(p)) return;
    state.bypass = !!p.bypass;
    state.correctionPct = roundTo(Profile.sanitizeState({ correctionPct: p.correctionPct }).correctionPct, 1);
    state.delayLeftMs = roundTo(Profile.sanitizeState({ delayLeftMs: p.delayLeftMs }).delayLeftMs, 1000);
    state.delayRightMs = roundTo(Profile.sanitizeState({ delayRightMs: p.delayRightMs }).delayRightMs, 1000);
    state.outputDb = roundTo(Profile.sanitizeState({ outputDb: p.outputDb }).outputDb, 10);
    refreshLocally();
  }

  function boot() {
    uiPref = readUiPref();
    applyUiScale();
    root.addEventListener('resize', applyUiScale);

    const loadBtn = byId('loadBtn');
    if (loadBtn) loadBtn.onclick = pickFile;
    installLoading();
    const bypassBtn = byId('bypassBtn');
    if (bypassBtn) {
      bypassBtn.onclick = () => {
        state.bypass = !state.bypass;
        push();
      };
    }
    root.addEventListener('keydown', onEnterKey);

    Runtime.onHostEvent('restore', onRestore);
    Runtime.onHostEvent('params', onParams);

    render();
    Runtime.announceReady();
  }

  if (typeof module === 'object' && module && module.exports) {
    module.exports = { el, clamp, fmtHz, fmtDb, noteName, mmFor, hexA, uiScaleFor, UI_STEPS };
    return;
  }
  boot();
})(globalThis);
