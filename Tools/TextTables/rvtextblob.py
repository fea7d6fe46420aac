#!/usr/bin/env python3
"""Text blobs: the engine's packing of bytes into characters, seven bits to a character.

A blob starts with 5 characters that carry the payload length (32-bit little-endian), followed by
groups of 8 characters for every 7 payload bytes and a last partial group of r + 1 characters for
the r remaining bytes. Byte j of a group is ((v[j] << (j + 1)) | (v[j + 1] >> (6 - j))) & 0xFF.

The alphabet (value -> character): printable ASCII without '"', '\\' and '?', then the bytes
0xA1-0xC4. The engine's decoder (RvTextBlob) uses the same alphabet.

Use from other tools:
    import rvtextblob
    chars = rvtextblob.pack(data)                   # bytes of blob characters
    rvtextblob.write_cpp_array(out, 'Name', chars)  # a writable char array in C++ source
"""
import sys

ALPHABET = bytes([c for c in range(0x20, 0x7F) if c not in b'"\\?'] + list(range(0xA1, 0xC5)))
assert len(ALPHABET) == 128
_VALUE_OF = {c: v for v, c in enumerate(ALPHABET)}


def _group_chars(chunk: bytes, count: int) -> bytes:
    """The characters of one group: the bits of `chunk`, most significant first, 7 to a value."""
    bits = int.from_bytes(bytes(chunk) + bytes(7 - len(chunk)), 'big') << 0
    values = [(bits >> (49 - 7 * i)) & 0x7F for i in range(8)]
    return bytes(ALPHABET[v] for v in values[:count])


def pack(data: bytes) -> bytes:
    """Packs `data` into the characters of one blob."""
    data = bytes(data)
    length = len(data)
    out = bytearray(_group_chars(length.to_bytes(4, 'little'), 5))
    full = length // 7
    for group in range(full):
        out += _group_chars(data[7 * group:7 * group + 7], 8)
    rest = length % 7
    if rest:
        out += _group_chars(data[7 * full:], rest + 1)
    return bytes(out)


def unpack(chars: bytes) -> bytes:
    """Reference unpacker for checks."""
    def values(part):
        return [_VALUE_OF[c] for c in part] + [0] * (8 - len(part))

    def group_bytes(vals, count):
        return bytes(((vals[j] << (j + 1)) | (vals[j + 1] >> (6 - j))) & 0xFF for j in range(count))

    length = int.from_bytes(group_bytes(values(chars[:5]), 4), 'little')
    out = bytearray()
    pos = 5
    for _ in range(length // 7):
        out += group_bytes(values(chars[pos:pos + 8]), 7)
        pos += 8
    rest = length % 7
    if rest:
        out += group_bytes(values(chars[pos:pos + rest + 1]), rest)
    return bytes(out)


def cpp_string_lines(chars: bytes, width: int = 100):
    """The characters as C++ string literal lines (high bytes as 3-digit octal escapes)."""
    for start in range(0, len(chars), width):
        piece = chars[start:start + width]
        yield '"' + ''.join(chr(c) if c < 0x80 else '\\%03o' % c for c in piece) + '"'


def write_cpp_array(out, name: str, chars: bytes) -> None:
    """Writes `char name[] = "...";` (writable, so the engine can unpack it in place)."""
    out.write('char %s[%d] =\n' % (name, len(chars) + 1))
    lines = list(cpp_string_lines(chars)) or ['""']
    for line in lines:
        out.write('    %s\n' % line)
    out.write('    ;\n')


if __name__ == '__main__':
    if len(sys.argv) != 3:
        sys.stderr.write('usage: rvtextblob.py INPUT OUTPUT  (packs INPUT into blob characters)\n')
        sys.exit(2)
    with open(sys.argv[1], 'rb') as source:
        payload = source.read()
    with open(sys.argv[2], 'wb') as target:
        target.write(pack(payload))
