'use strict';
// The cases of what the console's fields send, shared by the Chromium (console-edits.test.js) and
// WebKitGTK (webkit-edits.test.js) tests: plain CSS selectors, and what each case expects.
const { roomState } = require('./harness');

const ROOM = roomState([
  { id: 'b0', freqHz: 45, gainDb: -5.1, q: 5.2 },
  { id: 'b1', freqHz: 96, gainDb: -4.25, q: 4.2, stereo: 'left' },
  { id: 'b2', freqHz: 8000, gainDb: 4.25, q: 1 },
], { delayLeftMs: 0.354, correctionPct: 100 });
const PARAMS = { correctionPct: 100, delayLeftMs: 0.354, delayRightMs: 0, outputDb: 0, bypass: false };

// ROOM without some of its bands, renumbered from b0 as a restore numbers them: without the 96 Hz
// band the 8 kHz band takes its number.
const without = (...ids) => roomState(ROOM.bands.filter((b) => !ids.includes(b.id)).map((b, i) => ({ ...b, id: 'b' + i })),
  { delayLeftMs: 0.354, correctionPct: 100 });
const WITHOUT_B1 = without('b1');

const band = (s, id) => s.bands.find((b) => b.id === id);
const ROW_FIELD = (i, label) => `.bandtable tbody tr:nth-child(${i + 1}) input[aria-label="${label}"]`;
const BAR = (label) => `.bandbar input[aria-label="${label}"]`;
const PANEL = (label) => `.cellpanel input[type=number][aria-label="${label}"]`;
const SLIDER = (label) => `.cellpanel input[type=range][aria-label="${label}"]`;

// What comes between two keystrokes: a host restore (a rebuild), a dropped file that fails (a
// rebuild with an error), a "params" (no rebuild).
const BETWEEN = [
  { what: 'a restore', kind: 'restore' },
  { what: 'a failed drop', kind: 'drop' },
  { what: 'a "params"', kind: 'params', params: { ...PARAMS, outputDb: -6 } },
];

// A field, what is typed over its whole text before and after, what is sent in all (the table
// sends each keystroke that reads in range, and clamps on leaving), and what the field shows between.
const TYPED = [
  { what: 'table Freq', field: ROW_FIELD(0, 'Freq'), first: '1', then: '2', read: (s) => band(s, 'b0').freqHz, sends: [12], shows: '1' },
  { what: 'table Q', field: ROW_FIELD(0, 'Q'), first: '3', then: '1', read: (s) => band(s, 'b0').q, sends: [3, 24], shows: '3' },
  { what: 'band bar Gain', field: BAR('Gain'), first: '-', then: '3', read: (s) => band(s, 'b1').gainDb, sends: [-3], shows: '' },
  { what: 'band bar Freq', field: BAR('Freq'), first: '1', then: '20', read: (s) => band(s, 'b1').freqHz, sends: [120], shows: '1' },
];

// Fields with "-2" typed in them when a restore takes their band away: the text goes with the band,
// and the focus to the nearest control that remains (`focused`), which shows its own value (a
// button: null). The band
// bar, which shows the band of the selected number, then shows the 8 kHz band's gain; emptied, it
// hands the focus on to the strip's first cell.
const AMOUNT = '.strip .scell:first-child';
const GONE = [
  { field: BAR('Gain'), restores: WITHOUT_B1, focused: BAR('Gain'), shows: '4.3' },
  { field: ROW_FIELD(1, 'Gain'), restores: WITHOUT_B1, focused: ROW_FIELD(1, 'Gain'), shows: '4.25' },
  { field: ROW_FIELD(2, 'Gain'), restores: without('b2'), focused: ROW_FIELD(1, 'Gain'), shows: '-4.25' },
  { field: BAR('Gain'), restores: without('b1', 'b2'), focused: AMOUNT, shows: null },
  { field: ROW_FIELD(1, 'Q'), restores: roomState([]), focused: '.panelhide', shows: null },
];

// The 8 kHz band's Gain in the table's third row, typed in or not, when the restore of WITHOUT_B1
// makes it the second band: the field keeps its focus and its text, and sends what was typed.
const RENUMBERED = [
  { what: 'typed', typed: '-2', shows: '-2', sends: [-2] },
  { what: 'untouched', typed: '', shows: '4.25', sends: [] },
];

// A field's whole text selected, a restore before anything is typed, then `typed` and Tab: the
// selection survived, so the typing replaced the text.
const SELECTED = [
  { what: 'table Gain', field: ROW_FIELD(0, 'Gain'), typed: '-2', read: (s) => band(s, 'b0').gainDb, sends: [-2] },
  { what: 'table Freq', field: ROW_FIELD(0, 'Freq'), typed: '200', read: (s) => band(s, 'b0').freqHz, sends: [20, 200] },
  { what: 'band bar Gain', field: BAR('Gain'), typed: '-2', read: (s) => band(s, 'b1').gainDb, sends: [-2] },
  { what: 'trim field', cell: 'Output', field: PANEL('Trim'), typed: '-2', read: (s) => s.outputDb, sends: [-2] },
];

// Enter after a text past the range: what is sent, and what the field, still focused, shows at
// once; leaving it with Tab then sends nothing more.
const ENTERED = [
  { what: 'table Q', field: ROW_FIELD(0, 'Q'), typed: '31', read: (s) => band(s, 'b0').q, sends: [3, 24], shows: '24' },
  { what: 'table Gain', field: ROW_FIELD(0, 'Gain'), typed: '999', read: (s) => band(s, 'b0').gainDb, sends: [9, 12], shows: '12' },
  { what: 'band bar Q', field: BAR('Q'), typed: '31', read: (s) => band(s, 'b1').q, sends: [24], shows: '24.00' },
  { what: 'band bar Gain', field: BAR('Gain'), typed: '999', read: (s) => band(s, 'b1').gainDb, sends: [12], shows: '12.0' },
];

// "-2" typed over the whole text, undone, and the field left: back to what it showed, it sends
// nothing of its own. The table, which sent -2 at once, puts back the host's -4.25 exactly (not
// the -4.3 of the bar's text).
const UNDONE = [
  { what: 'band bar Gain', field: BAR('Gain'), read: (s) => band(s, 'b1').gainDb, sends: [], shows: '-4.3' },
  { what: 'table Gain', field: ROW_FIELD(1, 'Gain'), read: (s) => band(s, 'b1').gainDb, sends: [-2, -4.25], shows: '-4.25' },
];

// A focused control nobody typed in (a slider worked from the keys first), the host's change,
// what the control then shows and what ArrowUp sends.
const FOLLOW = [
  { what: 'trim field', cell: 'Output', field: PANEL('Trim'), params: { outputDb: -6 }, shows: '-6.0', read: (s) => s.outputDb, sends: [-5.9] },
  { what: 'left delay field', cell: 'Speaker timing', field: PANEL('Left speaker delay'), params: { delayLeftMs: 2.5 }, shows: '2.500', read: (s) => s.delayLeftMs, sends: [2.501] },
  { what: 'trim slider', cell: 'Output', field: SLIDER('Trim'), keysFirst: true, params: { outputDb: -6 }, shows: '-6', read: (s) => s.outputDb, sends: [-5.9] },
  { what: 'left delay slider', cell: 'Speaker timing', field: SLIDER('Left speaker delay'), keysFirst: true, params: { delayLeftMs: 2.5 }, shows: '2.5', read: (s) => s.delayLeftMs, sends: [2.501] },
];

// Texts typed (or pasted: `paste`) over a field's whole text, the field then left with Tab. Blanks
// around the number leave the number; "5 5" has one inside it, which Chromium drops (it would read
// 55) and WebKitGTK cannot read: refused, and the table puts back its value. The fullwidth "5" is
// read by Chromium as 5 and by WebKitGTK as no number (`webkit`).
const BLANKS = [
  { text: ' 5', sends: { bar: [5], table: [5], delay: [5], trim: [5] } },
  { text: '5 ', sends: { bar: [5], table: [5], delay: [5], trim: [5] } },
  { text: '-3 ', sends: { bar: [-3], table: [-3], delay: [0], trim: [-3] } },
  { text: ' -3 ', paste: true, sends: { bar: [-3], table: [-3], delay: [0], trim: [-3] } },
  { text: '\uff15', sends: { bar: [5], table: [5], delay: [5], trim: [5] }, webkit: { bar: [], table: [], delay: [], trim: [] } },
  { text: '5 5', sends: { bar: [], table: [5, -5.1], delay: [], trim: [] } },
];
const BLANK_FIELDS = [
  { key: 'bar', cell: 'Filters', field: BAR('Gain'), read: (s) => band(s, 'b1').gainDb },
  { key: 'table', cell: 'Filters', field: ROW_FIELD(0, 'Gain'), read: (s) => band(s, 'b0').gainDb },
  { key: 'delay', cell: 'Speaker timing', field: PANEL('Left speaker delay'), read: (s) => s.delayLeftMs },
  { key: 'trim', cell: 'Output', field: PANEL('Trim'), read: (s) => s.outputDb },
];

// Fields under a focused wheel: the bar's and the table's Q.
const WHEELED = [
  { what: 'band bar Q', field: BAR('Q'), read: (s) => band(s, 'b1').q, shown: (v) => v.toFixed(2), was: '4.20' },
  { what: 'table Q', field: ROW_FIELD(0, 'Q'), read: (s) => band(s, 'b0').q, shown: String, was: '5.2' },
];

// -4.25 and 4.25 dB wherever they are shown to a tenth: halves away from zero.
const ROUNDINGS = [
  { row: 1, plot: '96 Hz  \u22124.3 dB  Q4.2  L', bar: '-4.3', aria: '-4.3', table: '-4.25', applied: '\u22124.3 dB' },
  { row: 2, plot: '8.0k Hz  +4.3 dB  Q1.0', bar: '4.3', aria: '4.3', table: '4.25', applied: '+4.3 dB' },
];

// Enter on a button that takes itself away (`press`), or a restore (of ROOM, or of `restores`)
// while it has the focus (`focus`): where the focus is then. `start`: a fresh page ('empty'), one with an error and no
// room ('error'), ROOM with its 96 Hz band selected ('band'), the same with an error ('band+error'),
// at 720 x 520 at 100 % ('band 720').
const FOCUS = [
  { what: '× in the band bar', start: 'band', press: '.inspclose', after: 'cell Amount' },
  { what: '× in the band bar, then a restore', start: 'band', focus: '.inspclose', after: '\u00d7' },
  { what: 'the loaded room\'s entry, then a restore', start: 'band', focus: '.room.on', after: 'room Studio A' },
  { what: 'the loaded room\'s entry, then a restore of no room', start: 'band', focus: '.room.on', restores: { version: 1 }, after: 'Load a room profile' },
  { what: '"Try the demo room"', start: 'empty', press: '.conrailacts button:first-child', after: /^room \S/ },
  { what: 'Dismiss with no room', start: 'error', press: '.dismiss', after: 'Load a room profile' },
  { what: 'Dismiss under a loaded room', start: 'band+error', press: '.dismiss', after: 'room Studio A' },
  { what: '"Unload this room" at 720 x 520', start: 'band 720', press: '.conrailacts:last-child button:last-child', after: 'Load a room profile' },
  { what: '"Unload this room"', start: 'band', press: '.conrailacts:last-child button:last-child', after: 'Load a room profile' },
];

/** In the page: what has the focus, by a name a person would give it ("BODY" for nothing). */
function focusedLabel() {
  const a = document.activeElement;
  if (!a || a === document.body) return 'BODY';
  if (a.classList.contains('scell')) return 'cell ' + a.querySelector('.k').textContent;
  if (a.classList.contains('room')) return 'room ' + a.querySelector('.roomname').textContent;
  return a.getAttribute('aria-label') || a.textContent.trim();
}

/** In the page: a dropped file that is not JSON. */
function dropBrokenFile() {
  const dt = new DataTransfer();
  dt.items.add(new File(['{ "broken": '], 'broken.json', { type: 'application/json' }));
  document.querySelector('.curvewrap').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
}

module.exports = {
  ROOM, PARAMS, WITHOUT_B1, band, ROW_FIELD, BAR, PANEL, BETWEEN, TYPED, GONE, RENUMBERED, SELECTED, ENTERED,
  UNDONE, FOLLOW, BLANKS, BLANK_FIELDS, WHEELED, ROUNDINGS, FOCUS, focusedLabel, dropBrokenFile,
};
