#!/usr/bin/env python3
"""Writes archives of the engine's format ("RVA"), versions 0 to 6.

Used at build time for test fixtures and shader packages. A tree is a dict: name -> bytes (a file),
name -> dict (a folder), name -> PrePacked (a file whose LZ bytes are given), or name -> Shared (a
file whose stored bytes every entry given the same Shared object names).

    rvarchive.py -o OUT.RVA [--version 6] [--encoding 932] [--key TEXT] [--fallback-key] [--pack] FOLDER
"""
import argparse
import os
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'Lz'))
import rvlz  # noqa: E402  the engine's LZ encoder, shared by every build tool

# The keystream only obscures contents; the reader uses the same values. Without a key string the
# scramble gives a key of zeros, so such archives are not enciphered.
KEY_FILLER = 0xAA
SCRAMBLE_XOR = bytes([0x3C, 0x91, 0x5E, 0x07, 0xB2, 0x68, 0xD4, 0x1F, 0x8A, 0x23, 0xF6, 0x4D])
SCRAMBLE_ADD = bytes([0xD3, 0x14, 0x59, 0x26, 0xFD, 0x50, 0xC1, 0x95, 0x80, 0xB4, 0x3B, 0x04])
FALLBACK_KEY = bytes([0xC3, 0x5A, 0x1E, 0x96, 0x7B, 0x20, 0xE4, 0x4F, 0x08, 0xB1, 0x6D, 0x92])

CODECS = {932: 'cp932', 936: 'gbk', 949: 'cp949', 950: 'cp950', 1252: 'cp1252', 1200: 'utf-16-le',
          1201: 'utf-16-be', 65001: 'utf-8', 32764: 'iso8859_15', 32765: 'cp932', 32766: 'utf-32-le', 32767: 'utf-32-be'}
ALL_BITS32 = 0xFFFFFFFF
ALL_BITS64 = 0xFFFFFFFFFFFFFFFF
DIRECTORY = 0x10
NORMAL = 0x20


class PrePacked:
    """A member whose LZ-packed bytes are supplied by the caller (decoded bytes for the sizes)."""

    def __init__(self, data, packed):
        self.data = data
        self.packed = packed


class Shared:
    """Member bytes stored once, however many entries of the tree name them."""

    def __init__(self, data):
        self.data = data


def make_key(key_string=None):
    raw = key_string.encode('latin-1') if key_string else b''
    source = bytes(raw[i % len(raw)] if raw else KEY_FILLER for i in range(12))
    key = bytearray(12)
    for i in range(12):
        mixed = source[i] ^ SCRAMBLE_XOR[i]
        turn = i % 7 + 1
        mixed = ((mixed << turn) | (mixed >> (8 - turn))) & 0xFF
        key[i] = (mixed + SCRAMBLE_ADD[i]) & 0xFF
    return bytes(key)


def xor_keystream(data, position, key):
    if not data or not any(key):
        return bytes(data)
    start = position % 12
    repeated = (key[start:] + key[:start]) * (len(data) // 12 + 1)
    return (int.from_bytes(data, 'little') ^ int.from_bytes(repeated[:len(data)], 'little')).to_bytes(len(data), 'little')


def encode_name(name, encoding):
    codec = CODECS.get(encoding, 'cp932')
    written = name.encode(codec)
    upper = b''.join(c.upper().encode(codec) if 'a' <= c <= 'z' else c.encode(codec) for c in name)
    units = len(written) // 4 + 1
    pad = lambda b: b + b'\0' * (units * 4 - len(b))
    parity = sum(upper) & 0xFFFF
    return struct.pack('<HH', units, parity) + pad(upper) + pad(written)


def build_archive(tree, version=6, encoding=932, key_string=None, fallback_key=False, pack=False,
                  header_encoding=None, file_time=None, data_alignment=1):
    """Returns the archive's bytes. With data_alignment the data area starts at the next multiple of
    it after the header (the gap is zeros), as the header's data-area field allows."""
    if not 0 <= version <= 6:
        raise ValueError('version must be 0 to 6')
    name_encoding = encoding if version >= 4 else 932
    stored_encoding = name_encoding if header_encoding is None else header_encoding
    packer = rvlz.encode if pack and version >= 2 else None
    wide = version == 6
    key = FALLBACK_KEY if fallback_key else make_key(key_string)
    file_entry_bytes = 40 if version < 2 else 44 if version < 6 else 64
    dir_entry_bytes = 32 if wide else 16
    header_bytes = 24 if version < 4 else 28 if version < 6 else 48
    filetime = file_time if file_time is not None else int((time.time() + 11644473600) * 10000000)

    # Directories in breadth-first order; each directory's entries form one consecutive run.
    directories = [(None, tree, None)]  # (own file-entry index, tree, parent directory index)
    entries = []  # dicts: name, is_dir, content, dir_index (for folders)
    runs = []
    d = 0
    while d < len(directories):
        _, subtree, _ = directories[d]
        first = len(entries)
        for name, content in subtree.items():
            entry = {'name': name, 'is_dir': isinstance(content, dict), 'content': content}
            entries.append(entry)
        runs.append((first, len(entries) - first))
        for index in range(first, len(entries)):
            if entries[index]['is_dir']:
                entries[index]['dir_index'] = len(directories)
                directories.append((index, entries[index]['content'], d))
        d += 1

    names = b''
    for entry in entries:
        entry['name_offset'] = len(names)
        names += encode_name(entry['name'], name_encoding)

    # Member data, packed when asked and smaller.
    data_area = bytearray()
    data_start = header_bytes + (-header_bytes % data_alignment)
    stored_once = {}  # id of a Shared -> the entry that stored it
    for entry in entries:
        if entry['is_dir']:
            continue
        content = entry['content']
        if isinstance(content, Shared):
            first = stored_once.setdefault(id(content), entry)
            if first is not entry:
                for field in ('data', 'packed_size', 'data_offset'):
                    entry[field] = first[field]
                continue
            content = content.data
        packed = None
        if isinstance(content, PrePacked):
            data, packed = content.data, content.packed
        else:
            data = bytes(content)
            if packer is not None and data:
                candidate = packer(data)
                if len(candidate) < len(data):
                    packed = candidate
        if version < 2:
            packed = None
        stored = packed if packed is not None else data
        entry['data'] = data
        entry['packed_size'] = len(packed) if packed is not None else None
        entry['data_offset'] = len(data_area)
        if version >= 5:
            stored = xor_keystream(stored, len(data), key)
        else:
            stored = xor_keystream(stored, data_start + len(data_area), key)
        data_area += stored
        data_area += b'\0' * (-len(data_area) % 4)

    field = 'Q' if wide else 'I'
    all_bits = ALL_BITS64 if wide else ALL_BITS32
    file_table = b''
    for entry in entries:
        if entry['is_dir']:
            offset, size, packed_size = entry['dir_index'] * dir_entry_bytes, 0, all_bits
        else:
            offset, size = entry['data_offset'], len(entry['data'])
            packed_size = entry['packed_size'] if entry['packed_size'] is not None else all_bits
        attributes = DIRECTORY if entry['is_dir'] else NORMAL
        if wide:
            file_table += struct.pack('<8Q', entry['name_offset'], attributes, filetime, filetime, filetime,
                                      offset, size, packed_size)
        else:
            file_table += struct.pack('<IIQQQII', entry['name_offset'], attributes, filetime, filetime, filetime,
                                      offset, size)
            if version >= 2:
                file_table += struct.pack('<I', packed_size)
    dir_table = b''
    for index, (own, _, parent) in enumerate(directories):
        first, count = runs[index]
        dir_table += struct.pack('<4' + field, all_bits if own is None else own * file_entry_bytes,
                                 all_bits if parent is None else parent * dir_entry_bytes, count,
                                 first * file_entry_bytes)

    table_block = names + file_table + dir_table
    table_start = data_start + len(data_area)
    file_table_offset = len(names)
    dir_table_offset = len(names) + len(file_table)
    if wide:
        header = struct.pack('<2sHIQQQQQ', b'RV', version, len(table_block), data_start, table_start,
                             file_table_offset, dir_table_offset, stored_encoding)
    else:
        header = struct.pack('<2sHIIIII', b'RV', version, len(table_block), data_start, table_start,
                             file_table_offset, dir_table_offset)
        if version >= 4:
            header += struct.pack('<I', stored_encoding)
    if version >= 5:
        header = xor_keystream(header, 0, key)
        table_block = xor_keystream(table_block, 0, key)
    else:
        header = xor_keystream(header, 0, key)
        table_block = xor_keystream(table_block, table_start, key)
    return header + bytes(data_start - header_bytes) + bytes(data_area) + table_block


def tree_from_folder(folder):
    tree = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.isdir(path):
            tree[name] = tree_from_folder(path)
        else:
            with open(path, 'rb') as f:
                tree[name] = f.read()
    return tree


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('folder')
    parser.add_argument('-o', '--output', required=True)
    parser.add_argument('--version', type=int, default=6)
    parser.add_argument('--encoding', type=int, default=932)
    parser.add_argument('--key')
    parser.add_argument('--fallback-key', action='store_true')
    parser.add_argument('--pack', action='store_true', help='LZ-pack members that get smaller')
    args = parser.parse_args()
    image = build_archive(tree_from_folder(args.folder), args.version, args.encoding, args.key, args.fallback_key,
                          args.pack)
    with open(args.output, 'wb') as f:
        f.write(image)


if __name__ == '__main__':
    main()
