'use strict';
// WebKitGTK, the engine the plug-in's window uses on this platform: its MiniBrowser driven through
// WebKitWebDriver (W3C WebDriver over HTTP on loopback) on the display in $DISPLAY. WebDriver has
// no way to run a script before the page's own, so the document server puts the stand-in page
// bridge at the top of the page's head, where the plug-in's web view injects the real one.
const net = require('node:net');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const { BRIDGE, serve } = require('./harness');

const DRIVER = process.env.WEBKIT_WEBDRIVER || '/usr/bin/WebKitWebDriver';
const MINIBROWSER = process.env.WEBKIT_MINIBROWSER || '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

const freePort = () => new Promise((done, fail) => {
  const s = net.createServer();
  s.on('error', fail);
  s.listen(0, '127.0.0.1', () => {
    const { port } = s.address();
    s.close(() => done(port));
  });
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// The waits below end early when their condition holds; they give up only after this long, which
// only a hang takes, however busy the machine.
const HANG_MS = 60000;
const before = (deadline) => Date.now() < deadline;

async function startWebKit() {
  if (!process.env.DISPLAY) throw new Error('WebKitGTK needs a display: run under xvfb-run');
  for (const f of [DRIVER, MINIBROWSER]) if (!fs.existsSync(f)) throw new Error(`missing ${f} (scripts/setup.sh installs webkit2gtk-driver)`);
  const server = await serve({ inject: BRIDGE });
  const port = await freePort();
  const driver = spawn(DRIVER, [`--port=${port}`], { stdio: ['ignore', 'ignore', 'pipe'] });
  let driverLog = '';
  driver.stderr.on('data', (d) => { driverLog += d; });
  const base = `http://127.0.0.1:${port}`;

  async function call(method, path, body) {
    const res = await fetch(base + path, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`${method} ${path}: ${json.value && json.value.message}`);
    return json.value;
  }

  for (const deadline = Date.now() + HANG_MS; ;) {
    try {
      await call('GET', '/status');
      break;
    } catch (e) {
      if (!before(deadline)) throw new Error('WebKitWebDriver did not start: ' + driverLog);
      await sleep(100);
    }
  }

  const session = await call('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] } } },
  });
  const sid = `/session/${session.sessionId}`;

  const page = {
    exec: (fn, ...args) => call('POST', `${sid}/execute/sync`, { script: `return (${fn}).apply(null, arguments)`, args }),
    async goto() {
      await call('POST', `${sid}/url`, { url: server.url });
      for (const deadline = Date.now() + HANG_MS; before(deadline);) {
        if (await page.exec(() => !!(window.__sent && window.__sent.some((m) => m.eventId === 'ready')))) return;
        await sleep(25);
      }
      throw new Error('the page did not announce itself');
    },
    /** Sizes the window so that the page's own viewport is width x height. */
    async viewport(width, height) {
      for (const deadline = Date.now() + HANG_MS; before(deadline);) {
        const inner = await page.exec(() => [window.innerWidth, window.innerHeight]);
        if (inner[0] === width && inner[1] === height) return;
        const rect = await call('GET', `${sid}/window/rect`);
        await call('POST', `${sid}/window/rect`, { width: rect.width + width - inner[0], height: rect.height + height - inner[1] });
        await sleep(150);
      }
      const inner = await page.exec(() => [window.innerWidth, window.innerHeight]);
      if (inner[0] !== width || inner[1] !== height) throw new Error(`viewport stays ${inner} for ${width}x${height}`);
    },
    /** Waits until fn (run in the page) answers something truthy. */
    async until(fn, ...args) {
      for (const deadline = Date.now() + HANG_MS; before(deadline);) {
        const v = await page.exec(fn, ...args);
        if (v) return v;
        await sleep(25);
      }
      throw new Error('condition not met: ' + fn);
    },
    /** A press and release of the primary button at a point of the viewport. */
    click: (x, y) => page.pointer([{ type: 'pointerMove', x: Math.round(x), y: Math.round(y), origin: 'viewport' },
      { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }]),
    pointer: (actions) => call('POST', `${sid}/actions`, {
      actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }],
    }).then(() => call('DELETE', `${sid}/actions`)),
    /** One turn of the wheel at a point of the viewport (negative deltaY: up). */
    wheel: (x, y, deltaY) => call('POST', `${sid}/actions`, {
      actions: [{ type: 'wheel', id: 'wheel', actions: [{ type: 'scroll', x, y, deltaX: 0, deltaY, origin: 'viewport' }] }],
    }).then(() => call('DELETE', `${sid}/actions`)),
    keys: (actions) => call('POST', `${sid}/actions`, { actions: [{ type: 'key', id: 'kbd', actions }] })
      .then(() => call('DELETE', `${sid}/actions`)),
    /** Pointer and key actions run tick by tick together (a key held down while the pointer moves). */
    together: (pointer, keys) => call('POST', `${sid}/actions`, {
      actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: pointer }, { type: 'key', id: 'kbd', actions: keys }],
    }).then(() => call('DELETE', `${sid}/actions`)),
    sent: () => page.exec(() => window.__sent.map((m) => [m.eventId, m.payload])),
    clearSent: () => page.exec(() => { window.__sent.length = 0; }),
    host: (eventId, payload) => page.exec((e, p) => window.__host(e, p), eventId, payload),
    async screenshot(file) {
      fs.writeFileSync(file, Buffer.from(await call('GET', `${sid}/screenshot`), 'base64'));
    },
  };

  /** Ends the session; a window scale a test stored goes with it, so that no later page opens at it. */
  async function close() {
    await page.exec(() => localStorage.removeItem('velmora.plugin.ui.v1')).catch(() => {});
    try {
      await call('DELETE', sid);
    } catch (e) { /* the browser may be gone already */ }
    driver.kill('SIGTERM');
    await server.close();
  }
  return { page, close, server };
}

// WebDriver's codes of the keys the tests press.
const KEY = { TAB: '\uE004', ENTER: '\uE007', SHIFT: '\uE008', CONTROL: '\uE009', ESCAPE: '\uE00C', SPACE: '\uE00D', END: '\uE010', LEFT: '\uE012', UP: '\uE013', DOWN: '\uE015' };

/** What a test reads and types through a page of startWebKit's. */
const states = async (page) => (await page.sent()).filter(([e]) => e === 'state').map(([, p]) => JSON.parse(p));
const band = (s, id) => s.bands.find((b) => b.id === id);
const typeKeys = (page, keys) => page.keys([...keys].flatMap((k) => [{ type: 'keyDown', value: k }, { type: 'keyUp', value: k }]));
const selectAll = (page) => page.keys([{ type: 'keyDown', value: KEY.CONTROL }, { type: 'keyDown', value: 'a' }, { type: 'keyUp', value: 'a' }, { type: 'keyUp', value: KEY.CONTROL }]);
const valueOf = (page, selector) => page.exec((s) => document.querySelector(s).value, selector);

module.exports = { startWebKit, KEY, states, band, typeKeys, selectAll, valueOf };
