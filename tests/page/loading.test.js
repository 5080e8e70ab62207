'use strict';
// Loading profiles and the room rail in Chromium: the file picker (Playwright's file chooser), a
// dropped file (a synthetic DataTransfer), the demo room, errors, reset and unload, and the mends:
// the 5 MB limit, disabled actions with no room, the drop overlay that cannot stick, unload keeping
// the trim, a late read dropped, a failed load over a loaded room shown and dismissable.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startChromium, sent, clearSent, host, text } = require('./chromium');
const { ROOT, outputPath, roomState } = require('./harness');

let chrome;
test.before(async () => { chrome = await startChromium(); });
test.after(async () => { await chrome.close(); });

const fixture = (name) => fs.readFileSync(path.join(ROOT, 'tests', 'fixtures', 'profiles', name));
const states = async (page) => (await sent(page)).filter(([e]) => e === 'state').map(([, p]) => JSON.parse(p));
const DEMO = 'Demo room \u2014 small rectangular, suspended floor';
const ERR_JSON = 'That file is not valid JSON.';
const ERR_BIG = 'That file is too large to be a room profile (over 5 MB).';
const ERR_UNREADABLE = 'That file could not be read.';

const railTexts = (page) => page.$$eval('.conrail > *', (ns) => ns.map((n) => n.textContent));

/** Picks a file through the page's file dialog. */
async function pick(page, name, buffer, button = '.conrail button.primary') {
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click(button)]);
  await chooser.setFiles({ name, mimeType: 'application/json', buffer });
}

/** Drops files on the window: drag-enter, drag-over and drop carrying a synthetic DataTransfer.
    With slowMs each file takes that long to read; with fail its reading rejects ("reject") or
    throws ("throw"). */
function drop(page, files, opts = {}) {
  return page.evaluate(([list, slowMs, fail]) => {
    const dt = new DataTransfer();
    for (const [name, content] of list) {
      const f = new File([content], name, { type: 'application/json' });
      if (slowMs) {
        const real = f.text.bind(f);
        f.text = () => new Promise((r) => setTimeout(() => r(real()), slowMs));
      }
      if (fail === 'reject') f.text = () => Promise.reject(new DOMException('The file is gone', 'NotReadableError'));
      if (fail === 'throw') f.text = () => { throw new DOMException('The file is gone', 'NotReadableError'); };
      dt.items.add(f);
    }
    const at = document.querySelector('.curvewrap');
    const fire = (type) => at.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true, clientX: 500, clientY: 300 }));
    fire('dragenter');
    fire('dragover');
    return fire('drop');
  }, [files, opts.slowMs || 0, opts.fail || null]);
}

const until = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: 60000 });
const stateCount = (page, n) => until(page, (k) => window.__sent.filter((m) => m.eventId === 'state').length >= k, n);

test('a first start: the empty rail, its lit load button and both actions disabled', async () => {
  const page = await chrome.open();
  assert.deepEqual(await railTexts(page), [
    'Rooms+', 'Load a room profile', 'Try the demo room\u2026or drag a map JSON onto this window',
    'No other rooms yet. Export a map as JSON from the measuring app and drop it on this window.', '',
    '0 filters fitted0 in force at 65%', '\u21ba Reset to the profileUnload this room',
  ]);
  assert.equal(await page.$eval('.conrail .beacon', (n) => n.classList.contains('lit')), true);
  assert.equal(await page.$eval('.conrailacts button[disabled]', (n) => n.textContent), '\u2026or drag a map JSON onto this window');
  // With no room both actions do nothing: a default state pushed now would clear what the host restored.
  const acts = await page.$$eval('.conrail > .conrailacts:last-child button', (ns) => ns.map((n) => n.disabled));
  assert.deepEqual(acts, [true, true]);
  await page.$$eval('.conrail > .conrailacts:last-child button', (ns) => ns.forEach((n) => n.click()));
  await page.waitForTimeout(50);
  assert.deepEqual(await sent(page), [['ready', {}]]);
  await page.context().close();
});

test('the demo room: its own name, its correction, one room entry, nothing lit, one state', async () => {
  const page = await chrome.open();
  await clearSent(page);
  await page.click('text=Try the demo room');
  const out = await states(page);
  assert.equal(out.length, 1);
  assert.equal(out[0].profileName, DEMO);
  assert.equal(out[0].correctionPct, 65);
  assert.equal(out[0].bands.length, 11);
  assert.equal(await text(page, '.room.on .roomname'), DEMO);
  assert.equal(await text(page, '.room.on .roompct'), '65%');
  assert.equal(await text(page, '.room.on .roomout'), '11 filters');
  assert.equal(await page.$('.conrail .beacon'), null);
  assert.equal(await page.$('.lit'), null);
  assert.equal(await text(page, '.conrail > .conrailfoot:nth-last-of-type(2)'), '11 filters fitted11 in force at 65%');
  assert.equal(await text(page, '.plotread'), '\u22125.1 dB biggest move \u00b7 11 filters');
  assert.deepEqual(await page.$$eval('.conrail > .conrailacts:last-child button', (ns) => ns.map((n) => n.disabled)), [false, false]);
  // Bypass shows on the room's line and in the summary.
  await page.click('#bypassBtn');
  assert.equal(await text(page, '.room.on .roomout'), '11 filters \u00b7 bypassed');
  assert.equal(await text(page, '.conrail > .conrailfoot:nth-last-of-type(2)'), '11 filters fittedbypassed');
  await page.click('#bypassBtn');
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.screenshot({ path: outputPath('chromium-demo-room.png') });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a picked file loads under its name; the same file picked again loads again', async () => {
  const page = await chrome.open();
  await clearSent(page);
  await pick(page, 'Living room.JSON', fixture('minimal.json'));
  await stateCount(page, 1);
  let out = await states(page);
  assert.equal(out[0].profileName, 'Living room');
  assert.ok(out[0].bands.length >= 1);
  assert.equal(await text(page, '#profileName'), 'Living room');
  // The "+" in the rail's heading and the top bar's button open the same picker.
  await pick(page, 'Living room.json', fixture('minimal.json'), '.conrailhead .add');
  await stateCount(page, 2);
  await pick(page, 'With a mark.json', fixture('bom.json'), '#loadBtn');
  await stateCount(page, 3);
  out = await states(page);
  assert.equal(out.length, 3);
  assert.ok(out[2].bands.length >= 1, 'the byte-order mark is dropped by the file reader');
  await page.context().close();
});

test('a dropped file loads; the overlay shows while a drag is over the window and goes', async () => {
  const page = await chrome.open();
  await clearSent(page);
  const veil = () => page.evaluate(() => document.querySelectorAll('.dropveil').length);
  const fire = (type) => page.evaluate((t) => document.querySelector('.curvewrap').dispatchEvent(
    new DragEvent(t, { dataTransfer: new DataTransfer(), bubbles: true, cancelable: true })), type);
  // The drag-over is told a drop is welcome (its default prevented), so the web view never opens the file.
  assert.equal(await fire('dragenter'), false);
  assert.equal(await veil(), 1);
  assert.equal(await text(page, '.dropveil'), 'Drop a room profile');
  assert.equal(await fire('dragover'), false);
  await fire('dragenter'); // into a child: depth 2
  await fire('dragleave');
  assert.equal(await veil(), 1);
  await fire('dragleave');
  assert.equal(await veil(), 0);
  // Two files: only the first loads.
  await drop(page, [['Den.json', fixture('minimal.json').toString()], ['Other.json', fixture('full-export.json').toString()]]);
  assert.equal(await veil(), 0);
  await stateCount(page, 1);
  await page.waitForTimeout(100);
  const out = await states(page);
  assert.equal(out.length, 1);
  assert.equal(out[0].profileName, 'Den');
  // A drop that carries no file does nothing.
  await drop(page, []);
  await page.waitForTimeout(100);
  assert.equal((await states(page)).length, 1);
  await page.context().close();
});

test('the drop overlay cannot stay stuck when the drag leaves without a drag-leave', async () => {
  const page = await chrome.open();
  const veil = () => page.evaluate(() => document.querySelectorAll('.dropveil').length);
  const enter = () => page.evaluate(() => document.body.dispatchEvent(new DragEvent('dragenter', { dataTransfer: new DataTransfer(), bubbles: true, cancelable: true })));
  await enter();
  assert.equal(await veil(), 1);
  // The pointer moving again means no drag is over the window.
  await page.mouse.move(300, 300);
  await page.mouse.move(310, 300);
  assert.equal(await veil(), 0);
  // And with nothing at all, no drag-over for a while ends it.
  // (However late a busy machine runs the page's timer: until a deadline that only a hang reaches.)
  const veilGoes = () => until(page, () => document.querySelectorAll('.dropveil').length === 0);
  await enter();
  assert.equal(await veil(), 1);
  await veilGoes();
  // A drag that was only holding still comes back with its next drag-over.
  await enter();
  await veilGoes();
  await page.evaluate(() => document.body.dispatchEvent(new DragEvent('dragover', { dataTransfer: new DataTransfer(), bubbles: true, cancelable: true })));
  assert.equal(await veil(), 1);
  await page.mouse.move(320, 300);
  assert.equal(await veil(), 0);
  // The count starts afresh: one enter and one leave show and remove it again.
  await enter();
  assert.equal(await veil(), 1);
  await page.evaluate(() => document.body.dispatchEvent(new DragEvent('dragleave', { dataTransfer: new DataTransfer(), bubbles: true })));
  assert.equal(await veil(), 0);
  await page.context().close();
});

test('a file that is not JSON shows the reader\'s message and sends nothing; the demo clears it', async () => {
  const page = await chrome.open();
  await clearSent(page);
  await pick(page, 'notes.json', Buffer.from('these are my notes, not a profile'));
  await until(page, () => !!document.querySelector('.conrail .warnbox'));
  assert.equal(await text(page, '.conrail .warnbox span'), ERR_JSON);
  // Shown above "Load a room profile".
  assert.deepEqual((await railTexts(page)).slice(1, 3), [ERR_JSON + '\u00d7', 'Load a room profile']);
  assert.deepEqual(await sent(page), []);
  await page.click('text=Try the demo room');
  assert.equal(await page.$('.conrail .warnbox'), null);
  await page.context().close();
});

test('a file over 5 MB is not read: a clear error, nothing sent, nothing changed', async () => {
  const page = await chrome.open();
  await clearSent(page);
  const big = Buffer.alloc(5 * 1024 * 1024 + 1, 0x20);
  await pick(page, 'huge.json', big);
  await until(page, () => !!document.querySelector('.conrail .warnbox'));
  assert.equal(await text(page, '.conrail .warnbox span'), ERR_BIG);
  assert.deepEqual(await sent(page), []);
  // Exactly 5 MB is still read (and here fails as the reader says).
  await drop(page, [['edge.json', ' '.repeat(5 * 1024 * 1024)]]);
  await until(page, (e) => document.querySelector('.conrail .warnbox span').textContent === e, ERR_JSON);
  // Dropped, a large one fails alike; over a loaded room it is shown and the room stays.
  await page.click('text=Try the demo room');
  await clearSent(page);
  await drop(page, [['huge.json', ' '.repeat(5 * 1024 * 1024 + 1)]]);
  await until(page, () => !!document.querySelector('.conrail .warnbox'));
  assert.equal(await text(page, '.conrail .warnbox span'), ERR_BIG);
  assert.equal(await text(page, '.room.on .roomname'), DEMO);
  assert.deepEqual(await sent(page), []);
  await page.context().close();
});

test('a failed load over a loaded room shows its error, keeps the room, and can be dismissed', async () => {
  const page = await chrome.open();
  await page.click('text=Try the demo room');
  await clearSent(page);
  await pick(page, 'broken.json', fixture('truncated.json'), '.conrailhead .add');
  await until(page, () => !!document.querySelector('.conrail .warnbox'));
  assert.equal(await text(page, '.conrail .warnbox span'), ERR_JSON);
  assert.equal(await text(page, '.room.on .roomname'), DEMO);
  assert.equal(await text(page, '#profileName'), DEMO);
  assert.deepEqual(await sent(page), []);
  await page.screenshot({ path: outputPath('chromium-failed-load-over-room.png') });
  await page.click('.conrail .warnbox .dismiss');
  assert.equal(await page.$('.conrail .warnbox'), null);
  assert.equal(await text(page, '.room.on .roomname'), DEMO);
  assert.deepEqual(await sent(page), []);
  // An error, then unload: the empty rail, with no error box.
  await pick(page, 'broken.json', fixture('truncated.json'), '.conrailhead .add');
  await until(page, () => !!document.querySelector('.conrail .warnbox'));
  await page.click('text=Unload this room');
  assert.equal(await page.$('.conrail .warnbox'), null);
  assert.equal(await text(page, '#profileName'), 'No room loaded');
  await page.context().close();
});

test('a second load keeps the trim and headroom and resets phase, FIR length and bypass', async () => {
  const page = await chrome.open();
  await page.click('text=Try the demo room');
  await host(page, 'restore', JSON.stringify({
    ...(await states(page))[0], outputDb: -6.5, safeHeadroom: false, phaseMode: 'linear', firQuality: 'high', bypass: true, correctionPct: 80,
  }));
  await clearSent(page);
  await pick(page, 'Den.json', fixture('minimal.json'), '.conrailhead .add');
  await stateCount(page, 1);
  const [s] = await states(page);
  assert.equal(s.profileName, 'Den');
  assert.deepEqual([s.outputDb, s.safeHeadroom], [-6.5, false]);
  assert.deepEqual([s.phaseMode, s.firQuality, s.bypass, s.correctionPct], ['minimum', 'medium', false, 65]);
  await page.context().close();
});

test('unload at \u221218 dB trim keeps \u221218 dB and the headroom choice', async () => {
  const page = await chrome.open();
  await page.click('text=Try the demo room');
  await host(page, 'restore', JSON.stringify({ ...(await states(page))[0], safeHeadroom: false }));
  await host(page, 'params', { correctionPct: 65, delayLeftMs: 0, delayRightMs: 0.354, outputDb: Math.fround(-18), bypass: false });
  await clearSent(page);
  await page.click('text=Unload this room');
  const out = await states(page);
  assert.equal(out.length, 1);
  assert.deepEqual(out[0].bands, []);
  assert.equal(out[0].profileName, '');
  assert.equal(out[0].outputDb, -18);
  assert.equal(out[0].safeHeadroom, false);
  assert.deepEqual([out[0].delayLeftMs, out[0].delayRightMs, out[0].correctionPct], [0, 0, 65]);
  assert.equal(await page.$eval('.conrail .beacon', (n) => n.classList.contains('lit')), true);
  await page.context().close();
});

test('reset to the profile restores bands, correction and delays and leaves the trim', async () => {
  const page = await chrome.open();
  await page.click('text=Try the demo room');
  const loaded = (await states(page))[0];
  const edited = JSON.parse(JSON.stringify(loaded));
  edited.bands[0].gainDb = -9;
  edited.bands[2].freqHz = 70;
  Object.assign(edited, { correctionPct: 40, delayLeftMs: 1.5, delayRightMs: 2, outputDb: -3, phaseMode: 'linear' });
  await host(page, 'restore', JSON.stringify(edited));
  assert.match(await text(page, '#profileMeta'), /edited$/);
  await clearSent(page);
  await page.click('text=Reset to the profile');
  const [s] = await states(page);
  assert.deepEqual(s.bands, loaded.bands);
  assert.deepEqual([s.correctionPct, s.delayLeftMs, s.delayRightMs], [loaded.correctionPct, loaded.delayLeftMs, loaded.delayRightMs]);
  assert.deepEqual([s.outputDb, s.phaseMode], [-3, 'linear']);
  assert.doesNotMatch(await text(page, '#profileMeta'), /edited/);
  await page.context().close();
});

test('a slow read that finishes after the demo room was loaded is dropped', async () => {
  const page = await chrome.open();
  await clearSent(page);
  await drop(page, [['Slow.json', fixture('minimal.json').toString()]], { slowMs: 400 });
  await page.click('text=Try the demo room');
  await page.waitForTimeout(700);
  const out = await states(page);
  assert.equal(out.length, 1);
  assert.equal(out[0].profileName, DEMO);
  assert.equal(await text(page, '#profileName'), DEMO);
  // Unload and reset count as newer actions too.
  await drop(page, [['Slow.json', fixture('minimal.json').toString()]], { slowMs: 300 });
  await page.click('text=Unload this room');
  await page.waitForTimeout(500);
  assert.equal(await text(page, '#profileName'), 'No room loaded');
  // And of two reads, the later one stays even when the earlier finishes last.
  await clearSent(page);
  await drop(page, [['First.json', fixture('minimal.json').toString()]], { slowMs: 400 });
  await drop(page, [['Second.json', fixture('minimal.json').toString()]], { slowMs: 50 });
  await page.waitForTimeout(700);
  const two = await states(page);
  assert.deepEqual(two.map((s) => s.profileName), ['Second']);
  await page.context().close();
});

test('a file that cannot be read says so, sends nothing and changes nothing', async () => {
  const page = await chrome.open();
  for (const fail of ['reject', 'throw']) {
    await clearSent(page);
    await drop(page, [['Gone.json', fixture('minimal.json').toString()]], { fail });
    await until(page, () => !!document.querySelector('.conrail .warnbox'));
    assert.equal(await text(page, '.conrail .warnbox span'), ERR_UNREADABLE, fail);
    assert.equal(await text(page, '#profileName'), 'No room loaded');
    assert.deepEqual(await sent(page), [], fail);
    await page.click('.conrail .warnbox .dismiss');
  }
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a host "restore" drops a read still in progress and the error of an earlier load', async () => {
  const page = await chrome.open();
  const restored = roomState([{ id: 'b0', freqHz: 60, gainDb: -4, q: 4 }], { profileName: 'From the project' });
  await pick(page, 'notes.json', Buffer.from('these are my notes, not a profile'));
  await until(page, () => !!document.querySelector('.conrail .warnbox'));
  await drop(page, [['Slow.json', fixture('minimal.json').toString()]], { slowMs: 300 });
  await clearSent(page);
  await host(page, 'restore', JSON.stringify(restored));
  assert.equal(await page.$('.conrail .warnbox'), null, 'the old error goes with the room it was about');
  await page.waitForTimeout(600);
  assert.equal(await text(page, '#profileName'), 'From the project');
  assert.equal(await text(page, '.room.on .roomname'), 'From the project');
  assert.deepEqual(await sent(page), [], 'the late read neither loads nor sends');
  // A later load is the user's own and goes through as usual.
  await drop(page, [['Den.json', fixture('minimal.json').toString()]]);
  await stateCount(page, 1);
  assert.equal(await text(page, '#profileName'), 'Den');
  await page.context().close();
});
