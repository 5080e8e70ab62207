'use strict';
// What the page tests share: the page's documents served the way the plug-in's resource provider
// serves them, a stand-in for the page bridge that the plug-in's web view injects, and helpers to
// drive a page through it.
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..', '..');
const OUTPUT = path.join(__dirname, 'output');

// The thirteen documents by file name, and where each lives in the tree.
const DOCUMENTS = {
  'app.css': 'research/app/app.css',
  'arrival.js': 'ui/js/arrival.js',
  'biquad.js': 'ui/js/biquad.js',
  'demo-profile.js': 'plugin/ui/demo-profile.js',
  'eq-fit.js': 'ui/js/eq-fit.js',
  'fabfilter-ffp.js': 'ui/js/fabfilter-ffp.js',
  'index.html': 'plugin/ui/index.html',
  'iso226.js': 'ui/js/iso226.js',
  'plugin.css': 'plugin/ui/plugin.css',
  'plugin.js': 'plugin/ui/plugin.js',
  'profile.js': 'ui/js/profile.js',
  'protocol.js': 'ui/js/protocol.js',
  'runtime.js': 'plugin/ui/runtime.js',
};

const MIME = [['.html', 'text/html'], ['.css', 'text/css'], ['.js', 'text/javascript'],
  ['.json', 'application/json'], ['.svg', 'image/svg+xml'], ['.mp3', 'audio/mpeg']];

/** The provider's rule: the path after the first "/" up to the first "?", "" meaning index.html. */
function resolve(urlPath) {
  const slash = urlPath.indexOf('/');
  let name = slash < 0 ? '' : urlPath.slice(slash + 1);
  const q = name.indexOf('?');
  if (q >= 0) name = name.slice(0, q);
  if (name === '') name = 'index.html';
  if (!Object.prototype.hasOwnProperty.call(DOCUMENTS, name)) return null;
  const lower = name.toLowerCase();
  const mime = (MIME.find(([ext]) => lower.endsWith(ext)) || [null, 'application/octet-stream'])[1];
  return { file: path.join(ROOT, DOCUMENTS[name]), mime };
}

/** Serves the documents on loopback; resolves to { url, requests, close }. Misses get no document
    (404). With `inject`, that script is put first in the page's head. */
function serve({ inject = null } = {}) {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    const doc = resolve(req.url);
    if (!doc) {
      res.writeHead(404);
      res.end();
      return;
    }
    let body = fs.readFileSync(doc.file);
    if (inject && doc.mime === 'text/html') {
      body = Buffer.from(body.toString('utf8').replace('<head>', `<head>\n<script>${inject}</script>`), 'utf8');
    }
    res.writeHead(200, { 'Content-Type': doc.mime, 'Cache-Control': 'no-store' });
    res.end(body);
  });
  return new Promise((done) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      done({ url: `http://127.0.0.1:${port}/`, requests, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

/*
 * The stand-in page bridge, run in the page before its scripts. Like the real one it sends every
 * payload as JSON text and parses what comes back, calls every handler registered for an event in
 * the order of registration, and acknowledges nothing. What the page sent is kept in __sent. A
 * "state" that says what the page had heard ({ state, paramsSerial, restoresSince }) is kept as
 * its record's text, the payload the tests read, with the rest under "heard".
 */
const BRIDGE = `(() => {
  const handlers = new Map();
  window.__sent = [];
  window.__JUCE__ = {
    backend: {
      emitEvent(eventId, payload) {
        const message = JSON.parse(JSON.stringify({ eventId, payload }));
        const p = message.payload;
        if (eventId === 'state' && p !== null && typeof p === 'object' && typeof p.state === 'string') {
          message.payload = p.state;
          message.heard = { paramsSerial: p.paramsSerial, restoresSince: p.restoresSince };
        }
        window.__sent.push(message);
      },
      addEventListener(eventId, fn) {
        if (!handlers.has(eventId)) handlers.set(eventId, []);
        handlers.get(eventId).push(fn);
        return [eventId, handlers.get(eventId).length];
      },
      emitByBackend(eventId, json) {
        const payload = JSON.parse(json);
        for (const fn of handlers.get(eventId) || []) fn(payload);
      },
    },
  };
  window.__host = (eventId, payload) => window.__JUCE__.backend.emitByBackend(eventId, JSON.stringify(payload === undefined ? null : payload));
})();`;

/** A loaded room's state record: the given bands (bells on both channels and on unless they say
    otherwise), its baseline equal to them, and the other fields at their defaults or as given. */
function roomState(bands, fields = {}) {
  const s = {
    version: 1, profileName: 'Studio A', profileAt: null, bypass: false, correctionPct: 65,
    delayLeftMs: 0, delayRightMs: 0, outputDb: 0, phaseMode: 'minimum', firQuality: 'medium', safeHeadroom: true,
    ...fields,
  };
  s.bands = bands.map(({ id, freqHz, gainDb, q, type = 'bell', stereo = 'stereo', on = true }) => ({ id, freqHz, gainDb, q, type, stereo, on }));
  s.baseline = { bands: s.bands.map((b) => ({ ...b })), correctionPct: s.correctionPct, delayLeftMs: s.delayLeftMs, delayRightMs: s.delayRightMs };
  return s;
}

function outputPath(name) {
  fs.mkdirSync(OUTPUT, { recursive: true });
  return path.join(OUTPUT, name);
}

module.exports = { ROOT, OUTPUT, DOCUMENTS, BRIDGE, resolve, serve, roomState, outputPath };
