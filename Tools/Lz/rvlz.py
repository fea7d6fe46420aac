#!/usr/bin/env python3
"""The engine's LZ format: an encoder for build tools and a reference decoder for checks.

A block is a 9-byte header (decoded size, packed size including the header, both 32-bit
little-endian, then the escape byte) followed by a stream of items:
  - any byte other than the escape byte is a literal;
  - escape, escape is one literal escape byte;
  - escape, code (code != escape) is a back-reference. k = code - 1 when code > escape, else code.
    Length bits 0-4 are k >> 3; when bit 2 of k is set a byte follows with bits 5-12. The copy
    length is that value + 4. k & 3 chooses the distance field: 0, 1 or 2 give 1, 2 or 3 bytes
    (little-endian); 3 gives no bytes and the field is the previous back-reference's distance.
    The distance is the field + 1.

Use from other tools:
    import rvlz
    packed = rvlz.encode(data)
"""
import struct
import sys

HEADER_SIZE = 9
MIN_MATCH = 4
MAX_MATCH = (31 | 255 << 5) + 4   # 8195
MAX_DISTANCE = 1 << 24
_SEARCH_DEPTH = 24
_INSERT_INSIDE_MATCHES_UP_TO = 32


def _choose_escape(data: bytes) -> int:
    """The byte value that occurs least often, so that literal escapes are rare."""
    best, best_count = 0, None
    for value in range(256):
        count = data.count(value)
        if best_count is None or count < best_count:
            best, best_count = value, count
            if count == 0:
                break
    return best


def _match_length(data: bytes, earlier: int, here: int, limit: int) -> int:
    """How many bytes from `here` repeat the bytes from `earlier` (overlap allowed)."""
    n = 0
    short = min(limit, 16)
    while n < short and data[earlier + n] == data[here + n]:
        n += 1
    if n < 16:
        return n
    step = 1024
    while step >= 4:
        while n + step <= limit and data[earlier + n:earlier + n + step] == data[here + n:here + n + step]:
            n += step
        step >>= 2
    while n < limit and data[earlier + n] == data[here + n]:
        n += 1
    return n


def _distance_bytes(distance: int, previous: int) -> int:
    if distance == previous + 1:
        return 0
    field = distance - 1
    return 1 if field < 0x100 else 2 if field < 0x10000 else 3


def _reference_cost(length: int, distance: int, previous: int) -> int:
    extra = 1 if length - MIN_MATCH >= 32 else 0
    return 2 + extra + _distance_bytes(distance, previous)


def _encode_reference(out: bytearray, escape: int, length: int, distance: int, previous: int) -> None:
    value = length - MIN_MATCH
    extended = value >= 32
    field = distance - 1
    if distance == previous + 1 and not ((value & 31) == 31 and extended):
        kind = 3   # k would be 255 for low bits 31 with the length byte: no code exists for it
    elif field < 0x100:
        kind = 0
    elif field < 0x10000:
        kind = 1
    else:
        kind = 2
    k = (value & 31) << 3 | (4 if extended else 0) | kind
    out.append(escape)
    out.append(k if k < escape else k + 1)
    if extended:
        out.append(value >> 5)
    if kind == 0:
        out.append(field)
    elif kind == 1:
        out += struct.pack('<H', field)
    elif kind == 2:
        out += struct.pack('<H', field & 0xFFFF)
        out.append(field >> 16)


def encode(data: bytes) -> bytes:
    """Compresses `data` into one complete block of the engine's LZ format, header included."""
    data = bytes(data)
    size = len(data)
    escape = _choose_escape(data)
    out = bytearray()
    chains = {}
    previous = 0
    i = 0
    while i < size:
        best_length, best_distance = 0, 0
        limit = min(MAX_MATCH, size - i)
        if limit >= MIN_MATCH:
            candidates = []
            if previous + 1 <= i:
                candidates.append(i - previous - 1)
            chain = chains.get(data[i:i + MIN_MATCH])
            if chain:
                candidates.extend(reversed(chain[-_SEARCH_DEPTH:]))
            best_gain = 0
            for start in candidates:
                distance = i - start
                if distance > MAX_DISTANCE:
                    continue
                if best_length and data[start + best_length - 1] != data[i + best_length - 1]:
                    continue
                length = _match_length(data, start, i, limit)
                if length < MIN_MATCH:
                    continue
                gain = length - _reference_cost(length, distance, previous)
                if gain > best_gain:
                    best_gain, best_length, best_distance = gain, length, distance
                    if length == limit:
                        break
        key = data[i:i + MIN_MATCH]
        chains.setdefault(key, []).append(i)
        if best_length:
            _encode_reference(out, escape, best_length, best_distance, previous)
            previous = best_distance
            if best_length <= _INSERT_INSIDE_MATCHES_UP_TO:
                for inside in range(i + 1, i + best_length):
                    chains.setdefault(data[inside:inside + MIN_MATCH], []).append(inside)
            i += best_length
        else:
            out.append(data[i])
            if data[i] == escape:
                out.append(escape)
            i += 1
    header = struct.pack('<IIB', size, len(out) + HEADER_SIZE, escape)
    return header + bytes(out)


def decode(block: bytes) -> bytes:
    """Reference decoder, strict about sizes; raises ValueError on malformed blocks."""
    if len(block) < HEADER_SIZE:
        raise ValueError('block shorter than its header')
    decoded_size, packed_size, escape = struct.unpack_from('<IIB', block)
    if packed_size < HEADER_SIZE or packed_size > len(block):
        raise ValueError('packed size does not fit the block')
    out = bytearray()
    previous = 0
    pos, end = HEADER_SIZE, packed_size
    while pos < end:
        byte = block[pos]
        pos += 1
        if byte != escape:
            out.append(byte)
            continue
        if pos >= end:
            raise ValueError('item cut short')
        code = block[pos]
        pos += 1
        if code == escape:
            out.append(escape)
            continue
        k = code - 1 if code > escape else code
        length = k >> 3
        if k & 4:
            if pos >= end:
                raise ValueError('item cut short')
            length |= block[pos] << 5
            pos += 1
        length += MIN_MATCH
        kind = k & 3
        count = (1, 2, 3, 0)[kind]
        if pos + count > end:
            raise ValueError('item cut short')
        if kind == 3:
            field = previous
        else:
            field = int.from_bytes(block[pos:pos + count], 'little')
        pos += count
        distance = field + 1
        previous = distance
        if distance > len(out):
            raise ValueError('distance reaches before the start')
        start = len(out) - distance
        for n in range(length):
            out.append(out[start + n])
    if len(out) != decoded_size:
        raise ValueError('decoded size differs from the header')
    return bytes(out)


def main(argv):
    if len(argv) != 4 or argv[1] not in ('encode', 'decode'):
        sys.stderr.write('usage: rvlz.py encode|decode INPUT OUTPUT\n')
        return 2
    with open(argv[2], 'rb') as source:
        data = source.read()
    result = encode(data) if argv[1] == 'encode' else decode(data)
    with open(argv[3], 'wb') as target:
        target.write(result)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
