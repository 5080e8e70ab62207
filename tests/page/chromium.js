'use strict';
// Debian's Chromium through playwright-core, kept off the network, with the stand-in page bridge
// injected before the page's scripts.
const { chromium } = require('playwright-core');
const { BRIDGE, serve } = require('./harness');

const FLAGS = ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--no-first-run', '--disable-sync', '--disable-quic'];

/** Starts the document server and the browser once per test file. */
async function startChromium() {
  const server = await serve();
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: FLAGS,
    headless: true,
  });
  /** A fresh page (its own storage) at the given window size, booted and announced. */
  async function open({ width = 1120, height = 860, storage = null, boot = true } = {}) {
    const context = await browser.newContext({ viewport: { width, height }, deviceScaleFactor: 1 });
    await context.addInitScript(BRIDGE);
    if (storage) {
      await context.addInitScript((items) => {
        for (const [k, v] of Object.entries(items)) window.localStorage.setItem(k, v);
      }, storage);
    }
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    page.errors = errors;
    if (boot) await goto(page);
    return page;
  }
  async function goto(page) {
    await page.goto(server.url);
    await page.waitForFunction(() => window.__sent && window.__sent.some((m) => m.eventId === 'ready'));
  }
  async function close() {
    await browser.close();
    await server.close();
  }
  return { server, browser, open, goto, close };
}

/** What the page has sent, as [eventId, payload] pairs. */
const sent = (page) => page.evaluate(() => window.__sent.map((m) => [m.eventId, m.payload]));
const clearSent = (page) => page.evaluate(() => { window.__sent.length = 0; });
const host = (page, eventId, payload) => page.evaluate(([e, p]) => window.__host(e, p), [eventId, payload]);
const text = (page, selector) => page.$eval(selector, (n) => n.textContent);

module.exports = { startChromium, sent, clearSent, host, text };
