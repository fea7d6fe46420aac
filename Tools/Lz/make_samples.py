#!/usr/bin/env python3
"""Writes the LZ and text-blob samples that the tests and the LZ benchmark read.

For every case NAME it writes NAME.bin (the original bytes) and NAME.lz (its LZ block); text-blob
cases are blob_N.bin and blob_N.txt. The build fails when the samples do not cover every item kind
of the format (each distance field size, the previous-distance form, the length byte, the longest
length and the farthest distance).
"""
import os
import random
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'TextTables'))
import rvlz  # noqa: E402
import rvtextblob  # noqa: E402


def random_bytes(rng, count):
    return bytes(rng.getrandbits(8) for _ in range(count))


def words_text(rng, size):
    vocabulary = [bytes(rng.choice(b'abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 9)))
                  for _ in range(3000)]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(vocabulary) + (b'.\n' if rng.random() < 0.08 else b' ')
    return bytes(out[:size])


def distance_limits(rng):
    """Repeats at distances just around the 1-, 2- and 3-byte field limits."""
    out = bytearray()
    for distance in (256, 257, 65536, 65537):
        block = random_bytes(rng, 40)
        out += block + random_bytes(rng, distance - len(block)) + block
    return bytes(out)


def previous_distance(rng):
    """A match at the previous match's distance plus one (the form without distance bytes)."""
    block = random_bytes(rng, 64)
    return block + block + random_bytes(rng, 1) + block[:32] + random_bytes(rng, 16)


def farthest(rng):
    block = random_bytes(rng, 64)
    return block + bytes(rvlz.MAX_DISTANCE - len(block)) + block


def cases(rng):
    return {
        'empty': b'',
        'all_bytes': bytes(range(256)) * 3 + bytes(range(255, -1, -1)),
        'long_runs': bytes(30000) + b'x' + b'A' * 20000 + b'yz' * 9000,
        'words': words_text(rng, 200000),
        'incompressible': random_bytes(rng, 70000),
        'distance_limits': distance_limits(rng),
        'previous_distance': previous_distance(rng),
        'farthest': farthest(rng),
    }


def items(block):
    """(kind, length, distance, has_length_byte) of every back-reference in a block."""
    escape = block[8]
    pos, end, previous = rvlz.HEADER_SIZE, struct.unpack_from('<I', block, 4)[0], 0
    found = []
    while pos < end:
        if block[pos] != escape:
            pos += 1
            continue
        code = block[pos + 1]
        pos += 2
        if code == escape:
            continue
        k = code - 1 if code > escape else code
        length = k >> 3
        if k & 4:
            length |= block[pos] << 5
            pos += 1
        kind = k & 3
        count = (1, 2, 3, 0)[kind]
        field = previous if kind == 3 else int.from_bytes(block[pos:pos + count], 'little')
        pos += count
        previous = field + 1
        found.append((kind, length + rvlz.MIN_MATCH, previous, bool(k & 4)))
    return found


def check_coverage(all_items):
    kinds = {kind for kind, _, _, _ in all_items}
    assert kinds == {0, 1, 2, 3}, 'samples miss distance forms: %s' % sorted(kinds)
    assert any(extra for _, _, _, extra in all_items), 'samples miss the length byte'
    assert any(length == rvlz.MAX_MATCH for _, length, _, _ in all_items), 'samples miss the longest length'
    assert any(distance == rvlz.MAX_DISTANCE for _, _, distance, _ in all_items), 'samples miss the farthest distance'


def write(path, data):
    with open(path, 'wb') as out:
        out.write(data)


def main(argv):
    if len(argv) != 2:
        sys.stderr.write('usage: make_samples.py OUTPUT_DIR\n')
        return 2
    folder = argv[1]
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(20261214)
    all_items = []
    for name, data in cases(rng).items():
        block = rvlz.encode(data)
        assert rvlz.decode(block) == data, name
        all_items += items(block)
        write(os.path.join(folder, name + '.bin'), data)
        write(os.path.join(folder, name + '.lz'), block)
    check_coverage(all_items)
    for length in (0, 1, 6, 7, 8, 13, 14, 100, 1000):
        payload = random_bytes(rng, length)
        chars = rvtextblob.pack(payload)
        assert rvtextblob.unpack(chars) == payload
        write(os.path.join(folder, 'blob_%d.bin' % length), payload)
        write(os.path.join(folder, 'blob_%d.txt' % length), chars)
    bench = words_text(rng, 1 << 19)
    write(os.path.join(folder, 'bench.bin'), bench)
    write(os.path.join(folder, 'bench.lz'), rvlz.encode(bench))
    write(os.path.join(folder, 'stamp'), b'')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
