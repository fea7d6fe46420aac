#!/usr/bin/env python3
"""Writes the archives the file and archive tests read, and the benchmark's members."""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rvarchive import PrePacked, Shared, build_archive  # noqa: E402

FIXED_TIME = 132000000000000000  # 2019-04-18, so find results are stable


def lz(decoded, codes, escape=0xFF):
    """An LZ block of the engine's format around hand-assembled codes."""
    packed_size = 9 + len(codes)
    return len(decoded).to_bytes(4, 'little') + packed_size.to_bytes(4, 'little') + bytes([escape]) + codes


# "ABC" x 100 then one 0xFF: three literals, a back-reference of 297 bytes at distance 3 (code 44
# with a length byte 9 and a one-byte distance field 2), then the escape byte written twice.
PACKED_DATA = b'ABC' * 100 + b'\xff'
PACKED = PrePacked(PACKED_DATA, lz(PACKED_DATA, b'ABC' + bytes([0xFF, 44, 9, 2, 0xFF, 0xFF])))
# "xy", then 8 bytes at distance 2 (code 32: length 4 + 4, one-byte field 1), then 5 bytes with no
# distance field (code 11), which copy from one byte further back: distance 3.
REPEAT_DATA = b'xy' + b'xyxyxyxy' + b'yxyyx'
REPEAT = PrePacked(REPEAT_DATA, lz(REPEAT_DATA, b'xy' + bytes([0xFF, 32, 1]) + bytes([0xFF, 11])))


class ClaimedSize:
    """Stands for the decoded bytes of a hand-made block that never makes them: only their count is
    written to the tables."""

    def __init__(self, size):
        self.size = size

    def __len__(self):
        return self.size


def zeros_short_of_claim(claimed, short):
    """A block whose header claims `claimed` bytes at the format's ratio while its items, one zero and
    then references of the longest kind (3 bytes for 8194), make `short` bytes fewer: a reader finds
    that only after following all of them."""
    escape, made, codes = 0xFF, 1, bytearray(b'\0')
    while made < claimed - short:
        length = min(8194, claimed - short - made)
        if (length - 4) & 31 == 31:
            length -= 1  # no code has all five low length bits with a length byte and no distance
        if length < 4:
            codes += bytes(length)
        else:
            bits = length - 4
            codes += bytes([escape, (bits & 31) << 3 | (4 if bits >> 5 else 0) | 3])
            codes += bytes([bits >> 5]) if bits >> 5 else b''
        made += length
    return lz(ClaimedSize(claimed), bytes(codes), escape)


def sample_tree(version):
    title = bytes(range(256)) * 40
    tree = {
        'Hello.txt': b'Hello, archive!\n',
        'Graph': {'Title.PNG': title, 'sub': {'Deep.bin': b'deep' * 1000}},
        'A': {'B': b'a file named B'},
        'Empty.txt': b'',
        '\u8868.txt': b'hyou',  # its second byte in code page 932 is a backslash
        'Seven.bin': bytes((i * 7) & 0xFF for i in range(1000)),
    }
    if version >= 2:
        tree['Packed.bin'] = PACKED
        tree['Repeat.bin'] = REPEAT
    return tree


def noise(size, seed):
    """Bytes that do not pack: a linear congruential sequence, as the tests make it."""
    out = bytearray()
    for _ in range(size):
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        out.append((seed >> 16) & 0xFF)
    return bytes(out)


def shared_tree():
    """Members named by one to four entries, stored and packed, in several folders."""
    once = Shared(noise(701, 1))
    twice = Shared(noise(1000, 2))
    thrice = Shared(b'three names, one member. ' * 41)
    four = Shared(b'four names ' * 93)
    return {
        'Once.bin': once,
        'Twice-a.bin': twice,
        'Thrice-a.txt': thrice,
        'Sub': {'Twice-b.bin': twice, 'Thrice-b.txt': thrice, 'Four-a.txt': four, 'Four-b.txt': four},
        'Other': {'Thrice-c.txt': thrice, 'Four-c.txt': four, 'Four-d.txt': four},
    }


def words_text(rng, size):
    """Text of random words: packs to about 60 %, like the engine's own text data."""
    vocabulary = [bytes(rng.choice(b'abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 9)))
                  for _ in range(3000)]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(vocabulary) + (b'.\n' if rng.random() < 0.08 else b' ')
    return bytes(out[:size])


def write(folder, name, image):
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(image)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for version in range(7):
        write(folder, 'V%d.RVA' % version, build_archive(sample_tree(version), version, file_time=FIXED_TIME))
    write(folder, 'V5_32765.RVA', build_archive(sample_tree(5), 5, header_encoding=32765, file_time=FIXED_TIME))
    write(folder, 'V4_UTF16.RVA', build_archive(sample_tree(4), 4, encoding=1200, file_time=FIXED_TIME))
    write(folder, 'V6_UTF8.RVA', build_archive(sample_tree(6), 6, encoding=65001, file_time=FIXED_TIME))
    write(folder, 'V5_UTF32BE.RVA', build_archive(sample_tree(5), 5, encoding=32767, file_time=FIXED_TIME))
    write(folder, 'FALLBACK.RVA', build_archive(sample_tree(6), 6, fallback_key=True, file_time=FIXED_TIME))
    write(folder, 'KEYED.RVA', build_archive(sample_tree(5), 5, key_string='secret', file_time=FIXED_TIME))
    for version in range(7):
        write(folder, 'K%d.RVA' % version, build_archive(sample_tree(version), version, key_string='key',
                                                         file_time=FIXED_TIME))
    # A data area that starts after a gap, as an archive with page-aligned members has it.
    write(folder, 'ALIGNED6.RVA', build_archive(sample_tree(6), 6, file_time=FIXED_TIME, data_alignment=4096))
    write(folder, 'ALIGNEDK3.RVA', build_archive(sample_tree(3), 3, key_string='key', file_time=FIXED_TIME,
                                                 data_alignment=4096))
    same = {'X1.bin': b'same bytes here!' * 3, 'X2.bin': b'same bytes here!' * 3}
    write(folder, 'SAME4.RVA', build_archive(same, 4, key_string='secret', file_time=FIXED_TIME))
    write(folder, 'SAME5.RVA', build_archive(same, 5, key_string='secret', file_time=FIXED_TIME))
    write(folder, 'GRAPHFOLDER.RVA', build_archive({'title.png': b'title from the archive', 'start.png': b'start'}, 6,
                                                   file_time=FIXED_TIME))
    write(folder, 'PARENT.RVA', build_archive({'GRAPH': {'start.png': b'start from the parent archive'}}, 6,
                                              file_time=FIXED_TIME))
    packed_tree = sample_tree(6)
    packed_tree['Words.txt'] = words_text(random.Random(7), 20000)
    write(folder, 'PACKED6.RVA', build_archive(packed_tree, 6, pack=True, file_time=FIXED_TIME))
    write(folder, 'PACKED3.RVA', build_archive(packed_tree, 3, key_string='key', pack=True, file_time=FIXED_TIME))
    # A member whose header and entry agree on 256 MB that its items do not make, named in three
    # folders of an enciphered archive beside a good packed member.
    short = Shared(PrePacked(ClaimedSize(1 << 28), zeros_short_of_claim(1 << 28, 100)))
    write(folder, 'SHORTLZ5.RVA', build_archive({'Short.bin': short, 'Sub': {'Short.bin': short},
                                                 'Other': {'Short.bin': short},
                                                 'Words.txt': words_text(random.Random(7), 20000)},
                                                5, key_string='key', pack=True, file_time=FIXED_TIME))
    write(folder, 'V5_32764.RVA', build_archive({'\u20acuro.txt': b'euro', 'caf\u00e9': {'x.bin': b'x'}}, 5,
                                                encoding=32764, file_time=FIXED_TIME))
    for version in (3, 5, 6):
        write(folder, 'SHARED%d.RVA' % version, build_archive(shared_tree(), version, key_string='key', pack=True,
                                                              file_time=FIXED_TIME))
    # The benchmark reads one text member packed and the same text stored.
    text = words_text(random.Random(20261214), 1 << 19)
    write(folder, 'BENCHPACK.RVA', build_archive({'packed.txt': text}, 6, pack=True, file_time=FIXED_TIME))
    write(folder, 'BENCHSTORE.RVA', build_archive({'stored.txt': text}, 6, file_time=FIXED_TIME))
    big = os.urandom(64 * 1024 * 1024)
    write(folder, 'big.bin', big)
    # The member starts on a page boundary, as the plain file's bytes do: the system copies bytes
    # from a place 48 bytes into a cache line measurably slower, which is not the engine's cost.
    write(folder, 'BENCH.RVA', build_archive({'big.bin': big}, 6, file_time=FIXED_TIME, data_alignment=4096))


if __name__ == '__main__':
    main()
