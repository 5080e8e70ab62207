#!/usr/bin/env python3
"""Writes the seed corpus of saved blocks (seeds/saved-blocks/) as the processor saves them:
JUCE's binary XML (magic 0x21324356, the text's length, the text, a NUL), one line of XML with
JUCE's header, the root QUENZA with "profileJson" and "profileName", and five PARAM children.
Attribute values are escaped as JUCE's writer escapes them (every character outside its small
legal set becomes a character reference), so the text is pure ASCII.

Each block also becomes a component state (seeds/component-states/) as JUCE's VST3 wrapper saves
it: the block, a 64-bit zero, the wrapper's private data (a tree "JUCEPrivateData" with the one
property "Bypass", in JUCE's binary form), its 64-bit size and "JUCEPrivateData". Two of them are
also handed over through host streams of chosen behaviour (short reads, a failing read, a size
that lies), each input headed as the VST3 door's fuzz target reads it.

The state texts (tests/fixtures/states) and room profiles (tests/fixtures/profiles) are seeds as
they are; scripts/fuzz.sh hands those folders to the fuzzers directly.
Run from anywhere: python3 tests/fuzz/make_seeds.py
"""
import json
import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent
STATES = HERE.parent / 'fixtures' / 'states'
OUT = HERE / 'seeds' / 'saved-blocks'
COMPONENT_OUT = HERE / 'seeds' / 'component-states'

LEGAL = set('abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789'
            " .,;:-()_+=?!$#@[]/|*%~{}'\\")


def escape(text):
    out = []
    for ch in text:
        if ch in LEGAL:
            out.append(ch)
        else:
            out.append({'&': '&amp;', '"': '&quot;', '>': '&gt;', '<': '&lt;'}.get(ch, '&#%d;' % ord(ch)))
    return ''.join(out)


def block(json_text='', name='', params=(('bypass', '0.0'), ('correction', '65.0'), ('delayL', '0.0'),
                                      ('delayR', '0.0'), ('output', '0.0')), root='QUENZA', extra=''):
    children = ''.join('<PARAM id="%s" value="%s"/>' % p for p in params)
    xml = ('<?xml version="1.0" encoding="UTF-8"?> <%s%s profileJson="%s" profileName="%s">%s</%s>'
           % (root, extra, escape(json_text), escape(name), children, root)).encode('ascii')
    return struct.pack('<II', 0x21324356, len(xml)) + xml + b'\0'


def private_data(bypassed):
    # ValueTree::writeToStream: the type, one property, "Bypass" as a var (its size, 1, and its
    # marker: 2 true, 3 false), no children; names end with a NUL, counts and sizes are JUCE's
    # compressed integers (a byte count, then the bytes).
    return b'JUCEPrivateData\0' + b'\1\1' + b'Bypass\0' + b'\1\1' + (b'\2' if bypassed else b'\3') + b'\0'


def component_state(block_bytes, bypassed=False):
    data = private_data(bypassed)
    return block_bytes + struct.pack('<q', 0) + data + struct.pack('<q', len(data)) + b'JUCEPrivateData'


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    seeds = {'empty-model': block()}
    for page in sorted(STATES.glob('*.page.json')):
        text = page.read_text(encoding='utf-8').strip()
        name = json.loads(text).get('profileName', '')
        seeds['state-' + page.name.replace('.page.json', '')] = block(text, name if isinstance(name, str) else '')
    seeds['other-root-and-values'] = block(
        (STATES / 'full.page.json').read_text(encoding='utf-8').strip(), 'Studio \u00e9 \U0001F3A7',
        params=(('output', '-6.5'), ('delayR', '1.25'), ('delayL', '20.0'), ('correction', '100.0'),
                ('bypass', '1.0')),
        root='OLDROOT', extra=' kept="yes"')
    # Deep nesting, small: at the door's bound of 32 levels and past it, and past the XML
    # reader's own bound after a stray quote in a tag (which that reader reads on from).
    declaration = '<?xml version="1.0" encoding="UTF-8"?> '
    for name, xml in (('nesting-at-the-bound', '<QUENZA>' + '<b>' * 30 + '<c/>' + '</b>' * 30 + '</QUENZA>'),
                      ('nesting-past-the-bound', '<QUENZA>' + '<b>' * 40 + '</b>' * 40 + '</QUENZA>'),
                      ('stray-quote-then-deep', '<QUENZA><a \'>' + '<b>' * 300),
                      ('quote-after-value-then-deep', '<QUENZA><a x="1" ">' + '<b>' * 300)):
        text = (declaration + xml).encode('ascii')
        seeds[name] = struct.pack('<II', 0x21324356, len(text)) + text + b'\0'
    for name, data in seeds.items():
        (OUT / (name + '.bin')).write_bytes(data)
    print('%d saved blocks in %s' % (len(seeds), OUT))
    COMPONENT_OUT.mkdir(parents=True, exist_ok=True)
    states = {name: component_state(data) for name, data in seeds.items()}
    states['state-full-bypassed'] = component_state(seeds['state-full'], bypassed=True)
    # The same states through a host's stream that behaves as chosen (tests/fuzz/vst3_door_fuzz.cpp:
    # "RD", the flags, the most bytes a read gives, a position).
    for base in ('state-full-bypassed', 'empty-model'):
        data = states[base]
        half = len(data) // 2
        for suffix, flags, per_read, position in (('sized-1-byte-reads', 1, 1, 0),
                                                  ('64-byte-reads', 0, 64, 0),
                                                  ('sized-error-half-way', 1 | 4, 100, half),
                                                  ('error-before-the-end-with-bytes', 4 | 8, 1000, len(data) - 1),
                                                  ('sized-error-at-the-end', 1 | 4, 0, len(data)),
                                                  ('lying-size', 1 | 2, 1000, half)):
            control = b'RD' + bytes([flags]) + struct.pack('<H', per_read) + struct.pack('<I', position)[:3]
            states[base + '-' + suffix] = control + data
    for name, data in states.items():
        (COMPONENT_OUT / (name + '.bin')).write_bytes(data)
    print('%d component states in %s' % (len(states), COMPONENT_OUT))


if __name__ == '__main__':
    main()
