#!/usr/bin/env python3
"""Remakes the small seed files the fuzz targets of the LZ, text-blob and font data parsers mutate.

LZ blocks: text with repeats, a run that uses the longest back-references, bytes equal to the
escape byte. Text blobs: short payloads of 0, 6, 7 and 30 bytes. Font data ("FNTF"): one font of
each antialiasing kind, with plain and packed glyph bitmaps and a glyph beyond U+FFFF.
The findings kept beside them (other names) are not made here.
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', '..', 'Tools', 'Lz'))
sys.path.insert(0, os.path.join(HERE, '..', '..', '..', 'Tools', 'TextTables'))
import rvlz  # noqa: E402
import rvtextblob  # noqa: E402


def write(name, data):
    with open(os.path.join(HERE, name), 'wb') as out:
        out.write(data)


def lz_seeds():
    write('lz-words.lz', rvlz.encode(b'the quick brown fox jumps over the lazy dog; ' * 6 + b'the end'))
    write('lz-long-run.lz', rvlz.encode(b'ab' + b'\x00' * 9000 + bytes(range(40))))
    write('lz-escapes.lz', rvlz.encode(bytes(range(256)) + bytes(range(0, 256, 3)) * 2))


def blob_seeds():
    for size in (0, 6, 7, 30):
        write('blob-%d.txt' % size, rvtextblob.pack(bytes((i * 37 + 5) & 0xFF for i in range(size))))


def glyph_entry(code, packed, width, height, offset, row_bytes):
    return struct.pack('<IBBhhhHHII8x', code, packed, 0, 0, 0, width, width, height, offset, row_bytes)


def font_data(aa_kind, glyphs, bitmaps, work_bytes):
    """glyphs: (code, packed, width, height, offset, row bytes) each."""
    info = bytearray(344)
    face = 'Seed'.encode('utf-16-le')
    info[0:len(face)] = face
    info[256:272] = struct.pack('<HHHhBBHHH', 4, 16, 16, 0, 0, 0, 16, 0, 0xFFFF)
    info[272:276] = struct.pack('<I', 12)
    info[276] = aa_kind
    for g in glyphs:
        info += glyph_entry(*g)
    packed_info = rvlz.encode(bytes(info))
    large = sum(1 for g in glyphs if g[0] > 0xFFFF)
    header = b'FNTF' + struct.pack('<IIIII', 0, 24 + len(packed_info), work_bytes, len(glyphs), large)
    return header + packed_info + bytes(bitmaps)


def font_seeds():
    box = bytes([0xFF, 0x81, 0x81, 0x81, 0x81, 0xFF])                     # 8 x 6, 1 bit
    grey = bytes((x * 17) & 0xFF for x in range(8 * 8))                  # 8 x 8, 256 levels
    nibbles = bytes([0x0F, 0xF0, 0x77, 0x77] * 6)                          # 8 x 6, 4 bit
    packed_grey = rvlz.encode(grey)
    packed_nibbles = rvlz.encode(nibbles)
    write('font-1bit.fntf', font_data(0, [(ord('A'), 0, 8, 6, 0, 1), (0x1F600, 0, 8, 6, 0, 1)], box, 0))
    bitmaps = nibbles + packed_nibbles
    write('font-4bit-packed.fntf', font_data(1, [(ord('A'), 0, 8, 6, 0, 4),
                                                 (ord('B'), 1, 8, 6, len(nibbles), 4)],
                                             bitmaps, len(nibbles)))
    write('font-8bit-packed.fntf', font_data(2, [(ord('A'), 1, 8, 8, 0, 8), (0x3042, 1, 8, 8, 0, 8)],
                                             packed_grey, len(grey)))


if __name__ == '__main__':
    lz_seeds()
    blob_seeds()
    font_seeds()
