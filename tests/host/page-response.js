'use strict';
// The correction the page draws, for the host test to hold the plug-in's output against:
//   node tests/host/page-response.js <state.json> <sample rate> <freq Hz>...
// prints {"headroomDb": h, "left": [dB...], "right": [dB...]}, the page's own response of the
// bands in force for that state record, at the given frequencies.
const fs = require('node:fs');
const { engine } = require('../js/helpers/engine');

const [file, rate, ...freqs] = process.argv.slice(2);
const { Profile } = engine();
const state = Profile.sanitizeState(JSON.parse(fs.readFileSync(file, 'utf8')));
const fs_ = Number(rate);
const bands = Profile.activeBands(state);
const at = (ch) => freqs.map((f) => Profile.responseDb(bands, Number(f), ch, fs_));
process.stdout.write(JSON.stringify({
  headroomDb: state.safeHeadroom ? Profile.headroomDb(bands, { sampleRate: fs_ }) : 0,
  outputDb: state.outputDb,
  left: at('left'),
  right: at('right'),
}) + '\n');
