#!/usr/bin/env python3
# Writes the macro editor's 16 x 16 tool icons and the row view's button icons as PNG files
# beside this script.
# Each icon is drawn from rows of characters: '.' clear, and a palette letter otherwise.
import os
import struct
import zlib

PALETTE = {
    'k': (0, 0, 0), 'w': (255, 255, 255), 'g': (128, 128, 128), 'l': (200, 200, 200),
    'r': (210, 30, 30), 'G': (30, 160, 60), 'b': (40, 80, 200), 'y': (240, 200, 40),
}


def png(path, rows):
    raw = b''
    for row in rows:
        assert len(row) == 16, (path, row)
        raw += b'\0' + b''.join(bytes(PALETTE[c] + (255,)) if c != '.' else b'\0\0\0\0' for c in row)
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 16, 16, 8, 6, 0, 0, 0)) +
                chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def shape(lines):
    rows = [l.ljust(16, '.')[:16] for l in lines]
    return rows + ['.' * 16] * (16 - len(rows))


PAGE = shape(['', '..kkkkkkkk......', '..kwwwwwwkk.....', '..kwwwwwwkwk....', '..kwwwwwwkkkk...',
              '..kwwwwwwwwwk...', '..kwwwwwwwwwk...', '..kwwwwwwwwwk...', '..kwwwwwwwwwk...',
              '..kwwwwwwwwwk...', '..kwwwwwwwwwk...', '..kwwwwwwwwwk...', '..kwwwwwwwwwk...',
              '..kkkkkkkkkkk...'])
FOLDER = shape(['', '', '.kkkk...........', 'kyyyyk..........', 'kyyyykkkkkkkkk..', 'kyyyyyyyyyyyyk..',
                'kyykkkkkkkkkkkkk', 'kyykyyyyyyyyyyk.', 'kykyyyyyyyyyyk..', 'kykyyyyyyyyyyk..',
                'kkyyyyyyyyyyk...', 'kkyyyyyyyyyyk...', 'kkkkkkkkkkkkk...'])
DISK = shape(['', '.kkkkkkkkkkkkk..', '.kbkwwwwwwwkbk..', '.kbkwwwwwwwkbk..', '.kbkwwwwwwwkbk..',
              '.kbkkkkkkkkkbk..', '.kbbbbbbbbbbbk..', '.kbbkkkkkkkbbk..', '.kbbkllkkllkbk..',
              '.kbbkllkkllkbk..', '.kbbkllllllkbk..', '.kkkkkkkkkkkkk..'])
CROSS = shape(['', '..rr........rr..', '..rrr......rrr..', '...rrr....rrr...', '....rrr..rrr....',
               '.....rrrrrr.....', '......rrrr......', '......rrrr......', '.....rrrrrr.....',
               '....rrr..rrr....', '...rrr....rrr...', '..rrr......rrr..', '..rr........rr..'])
SCISSORS = shape(['', '...k.....k......', '...kk...kk......', '....k...k.......', '....kk.kk.......',
                  '.....kkk........', '......k.........', '.....kkk........', '....kk.kk.......',
                  '..kkk...kkk.....', '.kgggk.kgggk....', '.kg.gk.kg.gk....', '.kgggk.kgggk....',
                  '..kkk...kkk.....'])
COPY = shape(['', '.kkkkkkk........', '.kwwwwwk........', '.kwwkkkkkkkk....', '.kwwkwwwwwwk....',
              '.kwwkwwwwwwk....', '.kwwkwwwwwwk....', '.kkkkwwwwwwk....', '....kwwwwwwk....',
              '....kwwwwwwk....', '....kwwwwwwk....', '....kkkkkkkk....'])
PASTE = shape(['', '.....kkkk.......', '..kkkllllkkk....', '..kgkkkkkkgk....', '..kgggggggggk...',
               '..kgggkkkkkkkk..', '..kgggkwwwwwwk..', '..kgggkwwwwwwk..', '..kgggkwwwwwwk..',
               '..kgggkwwwwwwk..', '..kgggkwwwwwwk..', '..kkkkkkkkkkkk..'])
def play(c):
    return shape(['', '....k...........', '....kk..........', '....k' + c + 'k.........',
                  '....k' + c * 2 + 'k........', '....k' + c * 3 + 'k.......', '....k' + c * 4 + 'k......',
                  '....k' + c * 5 + 'k.....', '....k' + c * 4 + 'k......', '....k' + c * 3 + 'k.......',
                  '....k' + c * 2 + 'k........', '....k' + c + 'k.........', '....kk..........',
                  '....k...........'])
def square(c):
    return shape(['', '', '', '...kkkkkkkkkk...'] + ['...k' + c * 8 + 'k...'] * 8 + ['...kkkkkkkkkk...'])
def disc(c):
    return shape(['', '', '.....kkkkkk.....', '....k' + c * 6 + 'k....', '...k' + c * 8 + 'k...',
                  '..k' + c * 10 + 'k..', '..k' + c * 10 + 'k..', '..k' + c * 10 + 'k..', '..k' + c * 10 + 'k..',
                  '..k' + c * 10 + 'k..', '..k' + c * 10 + 'k..', '...k' + c * 8 + 'k...',
                  '....k' + c * 6 + 'k....', '.....kkkkkk.....'])
ERASER = shape(['', '', '', '.........kkkkk..', '........kllllk..', '.......kllllkk..', '......kllllkgk..',
                '.....kllllkgk...', '....kllllkgk....', '...krrrrkgk.....', '..krrrrkgk......', '..krrrkgk.......',
                '..kkkkkk........', '', '.kkkkkkkkkkkkk..'])
BUBBLE = shape(['', '.kkkkkkkkkkkkk..', 'kwwwwwwwwwwwwwk.', 'kwkkkkkkkkkkwwk.', 'kwwwwwwwwwwwwwk.',
                'kwkkkkkkkkwwwwk.', 'kwwwwwwwwwwwwwk.', 'kwkkkkkkwwwwwwk.', 'kwwwwwwwwwwwwwk.',
                '.kkkwwkkkkkkkk..', '...kwk..........', '...kk...........', '...k............'])

# The row view's buttons: column settings, remove rows, edit the row, add a row.
COLUMNS = shape(['', '', '..kkkkkkkkkkkk..', '..kllkllllkllk..', '..kkkkkkkkkkkk..', '..kwwkwwwwkwwk..',
                 '..kwwkwwwwkwwk..', '..kwwkwwwwkwwk..', '..kwwkwwwwkwwk..', '..kwwkwwwwkwwk..',
                 '..kwwkwwwwkwwk..', '..kwwkwwwwkwwk..', '..kwwkwwwwkwwk..', '..kkkkkkkkkkkk..'])
MINUS = shape(['', '', '', '', '', '', '..kkkkkkkkkkkk..', '..krrrrrrrrrrk..', '..krrrrrrrrrrk..',
               '..kkkkkkkkkkkk..'])
PLUS = shape(['', '', '......kkkk......', '......kGGk......', '......kGGk......', '......kGGk......',
              '..kkkkkGGkkkkk..', '..kGGGGGGGGGGk..', '..kGGGGGGGGGGk..', '..kkkkkGGkkkkk..',
              '......kGGk......', '......kGGk......', '......kGGk......', '......kkkk......'])
PENCIL = shape(['', '', '..........kk....', '.........krrk...', '........kyykk...', '.......kyyyk....',
                '......kyyyk.....', '.....kyyyk......', '....kyyyk.......', '...kyyyk........',
                '...klyk.........', '...kkk..........', '...k............'])

# The tree view's open/close buttons: a boxed plus (closed) and a boxed minus (open).
BOX_PLUS = shape(['kkkkkkkkkkk', 'kwwwwwwwwwk', 'kwwwwkwwwwk', 'kwwwwkwwwwk', 'kwwwwkwwwwk', 'kwkkkkkkkwk',
                  'kwwwwkwwwwk', 'kwwwwkwwwwk', 'kwwwwkwwwwk', 'kwwwwwwwwwk', 'kkkkkkkkkkk'])
BOX_MINUS = shape(['kkkkkkkkkkk', 'kwwwwwwwwwk', 'kwwwwwwwwwk', 'kwwwwwwwwwk', 'kwwwwwwwwwk', 'kwkkkkkkkwk',
                   'kwwwwwwwwwk', 'kwwwwwwwwwk', 'kwwwwwwwwwk', 'kwwwwwwwwwk', 'kkkkkkkkkkk'])

# A joystick: the HID controller driver's tree items.
JOYSTICK = shape(['', '......kkk.......', '.....krrrk......', '.....krrrk......', '......kkk.......',
                  '.......k........', '.......k........', '.......k........', '...kkkkkkkkk....',
                  '..kgggggggggk...', '..kgGggggggggk..', '..kgggggggggk...', '...kkkkkkkkk....'])
# The timeline's buttons: zoom reset (a magnifier), select (a span between two bars), trim
# (an edge with an arrow), the default position (a target) and move (four arrows).
MAGNIFIER = shape(['', '...kkkk.........', '..kwwwwk........', '.kwwkwwwk.......', '.kwkkkwwk.......',
                   '.kwwkwwwk.......', '.kwwwwwwk.......', '..kwwwwk........', '...kkkkkk.......',
                   '........kk......', '.........kk.....', '..........kk....', '...........kk...'])
SPAN = shape(['', '', '..k.........k...', '..k.........k...', '..k.........k...', '..kbbbbbbbbbk...',
              '..kbbbbbbbbbk...', '..kbbbbbbbbbk...', '..kbbbbbbbbbk...', '..k.........k...',
              '..k.........k...', '..k.........k...'])
TRIM = shape(['', '', '.......k........', '.......k........', '.......k..k.....', '.......k..kk....',
              '.......kkkkkk...', '.......k..kk....', '.......k..k.....', '.......k........',
              '.......k........', '.......k........'])
TARGET = shape(['', '.....kkkkk......', '...kkrrrrrkk....', '..krrwwwwwrrk...', '..krwwrrrwwrk...',
                '.krwwrkkkrwwrk..', '.krwrrkkkrrwrk..', '.krwwrkkkrwwrk..', '..krwwrrrwwrk...',
                '..krrwwwwwrrk...', '...kkrrrrrkk....', '.....kkkkk......'])
ARROWS = shape(['', '.......k........', '......kkk.......', '.....k.k.k......', '.......k........',
                '..k....k....k...', '.kk....k....kk..', 'kkkkkkkkkkkkkkk.', '.kk....k....kk..',
                '..k....k....k...', '.......k........', '.....k.k.k......', '......kkk.......',
                '.......k........'])
CLOCK = shape(['', '.....kkkkk......', '...kkwwwwwkk....', '..kwwwwkwwwwk...', '..kwwwwkwwwwk...',
               '.kwwwwwkwwwwwk..', '.kwwwwwkwwwwwk..', '.kwwwwwkkkkwwk..', '.kwwwwwwwwwwwk..',
               '.kwwwwwwwwwwwk..', '..kwwwwwwwwwk...', '..kwwwwwwwwwk...', '...kkwwwwwkk....',
               '.....kkkkk......'])
READER = shape(['', '', '', 'kkkkkkkkkkkkkkk.', 'kgggggggggggggk.', 'kgkkkkkkkkkkkgk.', 'kgkGkGkkGkGkkgk.',
                'kgkGkGkkGkGkkgk.', 'kgkkkkkkkkkkkgk.', 'kgggggggggggggk.', 'kgrggggggggggGk.',
                'kkkkkkkkkkkkkkk.'])
SERVER = shape(['', '...kkkkkkkkk....', '...kllllllllk...', '...klkkkkkklk...', '...kllllllllk...',
                '...klkkkkkklk...', '...kllllllllk...', '...kllllllGlk...', '...kllllllllk...',
                '...kllllllllk...', '...kllllllllk...', '...kllllllllk...', '...kkkkkkkkkk...',
                '..kkkkkkkkkkkk..'])

ICONS = {
    2000: PLUS, 2001: MINUS, 2002: PENCIL, 2003: MAGNIFIER,
    2016: PAGE, 2017: FOLDER, 2018: DISK, 2019: [r.replace('b', 'g') for r in DISK], 2020: CROSS,
    2021: SCISSORS, 2022: [r.replace('g', 'r') for r in SCISSORS], 2023: COPY, 2024: PASTE,
    2025: play('g'), 2026: play('G'), 2027: square('g'), 2028: square('k'), 2029: disc('g'),
    2030: disc('r'), 2031: ERASER, 2032: BUBBLE,
    2042: FOLDER, 2043: BOX_PLUS, 2044: BOX_MINUS,
    2800: JOYSTICK,
    4560: SERVER, 4670: CLOCK, 4700: READER,
    2045: MAGNIFIER, 2046: SPAN, 2047: TRIM, 2049: TARGET, 2050: ARROWS,
}

if __name__ == '__main__':
    here = os.path.dirname(os.path.abspath(__file__))
    for ident, rows in ICONS.items():
        png(os.path.join(here, '%d.png' % ident), rows)
