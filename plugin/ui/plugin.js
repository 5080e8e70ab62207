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

  /** A new element: `text` sets its text, `html` its markup (the console's own fixed markup only),
      on* its handlers, anything else an attribute; null and undefined values are skipped. */
  function el(tag, props, kids) {
    const node = root.document.createElement(tag);
    if (props) {
      for (const name of Object.keys(props)) {
        const value = props[name];
        if (value == null) continue;
        if (name === 'text') node.textContent = String(value);
        else if (name === 'html') node.innerHTML = value;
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

  /** The number written with at most `digits` decimals and no trailing zeros. */
  function shortest(v, digits) {
    return String(Number(v.toFixed(digits)));
  }

  function fmtHz(f) {
    if (f >= 10000) {
      const k = f / 1000;
      return (f % 1000 === 0 ? k.toFixed(0) : k.toFixed(1)) + 'k';
    }
    if (f >= 1000) {
      let t = (f / 1000).toFixed(2);
      if (t.endsWith('0')) t = t.slice(0, -1);
      return t + 'k';
    }
    return shortest(Math.round(f * 10) / 10, 1);
  }

  function fmtDb(v, digits) {
    const d = digits == null ? 1 : digits;
    const sign = v > 0 ? '+' : v < 0 ? '\u2212' : '';
    return sign + Math.abs(v).toFixed(d);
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
          t += ' \u00b7 delay ' + state.delayLeftMs.toFixed(3) + ' / ' + state.delayRightMs.toFixed(3) + ' ms';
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

  /** The plot: for now the scope well's canvas with its empty text; the interface render uses. */
  function eqPlot(onedit) {
    const canvas = el('canvas', { class: 'plot' });
    let sel = null;
    let frame = 0;
    let running = false;
    function draw() {
      frame = 0;
      if (!running) return;
      const w = canvas.clientWidth || 900, h = canvas.clientHeight || 348;
      const scale = Math.min(3, root.devicePixelRatio || 1);
      if (canvas.width !== Math.round(w * scale)) canvas.width = Math.round(w * scale);
      if (canvas.height !== Math.round(h * scale)) canvas.height = Math.round(h * scale);
      const g = canvas.getContext('2d');
      if (!g) return;
      g.setTransform(scale, 0, 0, scale, 0, 0);
      g.clearRect(0, 0, w, h);
      g.fillStyle = ink(C_INK_DIM);
      g.font = '500 13px ' + PLOT_FONT;
      g.textAlign = 'center';
      g.fillText(state.bands.length ? '' : 'Load a room profile to see its response', w / 2, h / 2);
    }
    canvas.onpointerdown = () => {
      sel = null;
      onedit('select');
    };
    return {
      el: canvas,
      start() { running = true; if (!frame) frame = root.requestAnimationFrame(draw); },
      stop() { running = false; if (frame) root.cancelAnimationFrame(frame); frame = 0; },
      selected: () => sel,
      select(id) { sel = id; },
    };
  }

  // ===============================================================================================
  // 7. Band bar, number field and knob

  function bandInspector(plotRef) {
    const node = el('div', { class: 'bandbar' });
    function rebuild() {
      node.replaceChildren(el('div', { class: 'bbhint', text: 'Click a filter on the plot to edit it' }));
    }
    refreshers.push(() => rebuild(false));
    return { el: node, rebuild };
  }

  // ===============================================================================================
  // 8. Settings strip and panels

  function settingsStrip() {
    return el('div', { class: 'stripwrap' }, [el('div', { class: 'strip' })]);
  }

  // ===============================================================================================
  // 9. Band table

  // ===============================================================================================
  // 10. Rooms and loading

  let railLoadWrap = null;

  function pickFile() {
    const input = byId('fileInput');
    if (!input) return;
    input.value = '';
    input.click();
  }

  function railPanel() {
    const load = el('button', { class: 'primary', type: 'button', text: 'Load a room profile', onclick: pickFile });
    railLoadWrap = beacon(load, { radius: 10, block: true });
    return el('div', { class: 'conrail' }, [
      el('div', { class: 'conrailhead' }, [el('span', { text: 'Rooms' })]),
      railLoadWrap,
    ]);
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
        const move = Profile.peakMoveDb(state, Runtime.sampleRate());
        node.append(fmtDb(move) + ' dB ',
          el('u', { text: 'biggest move \u00b7 ' + active.length + ' filter' + (active.length === 1 ? '' : 's') }));
      } else {
        node.append('0.0 dB ', el('u', { text: 'nothing applied' }));
      }
    };
  }

  function render() {
    const loaded = roomLoaded();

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

    const app = byId('app');
    if (app) app.replaceChildren(screen);

    const current = plot;
    current.start();
    cleanup = () => current.stop();

    if (!loaded && railLoadWrap) light(railLoadWrap);
    paintChrome();
  }

  // ===============================================================================================
  // 12. Host events and boot

  // Host values arrive as the parameters' single-precision values: each is rounded to its
  // control's step, so that 0.354 ms comes back as 0.354 and a freshly loaded room is not
  // marked edited by the round trip.
  const roundTo = (v, perUnit) => Math.round(v * perUnit) / perUnit;

  function onRestore(payload) {
    let text = payload;
    if (typeof text !== 'string') {
      try {
        text = JSON.stringify(payload);
      } catch (e) {
        text = '';
      }
    }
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
