#!/usr/bin/env python3
"""The built-in shader packages: their variant lists and their packers.

    shader_packages.py jobs JOBS.txt            write the compile jobs of every package variant
    shader_packages.py pack OBJDIR OUTPUT.cpp [RAW_DIR]
                                                pack the compiled variants into the stored blobs
                                                (and write each decoded package to RAW_DIR)

The variant lists follow the backends' index formulas, so a slot's number and a variant's macros
come from the same loop. A job line is: output name, profile, source, entry point, then the macros
as NAME=VALUE, separated by tabs. Packages are written deterministically: the same byte codes give
the same bytes.
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'Lz'))
sys.path.insert(0, os.path.join(HERE, '..', 'TextTables'))
sys.path.insert(0, os.path.join(HERE, '..', 'Archive'))
import rvlz  # noqa: E402
import rvtextblob  # noqa: E402
import rvarchive  # noqa: E402

CLASSES = 7             # pixel-shader classes (blend-table families) 0-6
BLEND_TABLES = 4        # plain texture, cross-fade, wipe, alpha map
MASK_CHANNELS = 'argb'  # channel order of the mask shaders

# Sizes of the size-table packages whose contents come later; they are stored with every size 0.
D3D11_FILTER_COUNT = 256
D3D11_3D_COUNT = 2822
D3D11_MODEL_COUNT = 2456
D3D9_FILTER_CODE_COUNT = 256


class Job:
    def __init__(self, name, profile, source, entry='main', **macros):
        self.name, self.profile, self.source, self.entry = name, profile, source, entry
        self.macros = macros

    def line(self):
        macros = ['%s=%s' % (k, v) for k, v in sorted(self.macros.items())]
        return '\t'.join([self.name, self.profile, self.source, self.entry] + macros)


def d3d11_base_jobs():
    """The 258 slots of the Direct3D 11 base package, in slot order."""
    jobs = []
    for kind in range(7):
        jobs.append(Job('d3d11/base/vs_kind%d' % kind, 'vs_4_0', 'D3D11Standard.hlsl', 'VertexMain',
                        VERTEX_KIND=kind))
    for cls in range(CLASSES):
        for variant in range(2):
            jobs.append(Job('d3d11/base/ps_untex_c%d_v%d' % (cls, variant), 'ps_4_0', 'D3D11Standard.hlsl',
                            'PixelMain', CLASS=cls, TEXTURED=0, BLEND_TYPE=0, IGNORE_COLOR=0,
                            IGNORE_ALPHA=1, ALPHA_VARIANT=variant))
    for table in range(BLEND_TABLES):
        for cls in range(CLASSES):
            for flag in range(2):
                for opaque in range(2):
                    for variant in range(2):
                        jobs.append(Job('d3d11/base/ps_tex_b%d_c%d_f%d_o%d_v%d' % (table, cls, flag, opaque, variant),
                                        'ps_4_0', 'D3D11Standard.hlsl', 'PixelMain', CLASS=cls, TEXTURED=1,
                                        BLEND_TYPE=table, IGNORE_COLOR=flag, IGNORE_ALPHA=opaque,
                                        ALPHA_VARIANT=variant))
    for reverse in range(2):
        jobs.append(Job('d3d11/base/ps_mask_r%d' % reverse, 'ps_4_0', 'D3D11Transfer.hlsl', 'MaskMain',
                        MASK_CHANNEL=0, MASK_REVERSE=reverse))
    for reverse in range(2):
        for channel in range(len(MASK_CHANNELS)):
            jobs.append(Job('d3d11/base/ps_mask_ch%s_r%d' % (MASK_CHANNELS[channel], reverse), 'ps_4_0',
                            'D3D11Transfer.hlsl', 'MaskMain', MASK_CHANNEL=channel, MASK_REVERSE=reverse))
    jobs.append(Job('d3d11/base/vs_transfer', 'vs_4_0', 'D3D11Transfer.hlsl', 'TransferVertexMain',
                    TEXCOORD_COUNT=2))
    jobs.append(Job('d3d11/base/vs_transfer8', 'vs_4_0', 'D3D11Transfer.hlsl', 'TransferVertexMain',
                    TEXCOORD_COUNT=8))
    jobs.append(Job('d3d11/base/ps_transfer', 'ps_4_0', 'D3D11Transfer.hlsl', 'TransferPixelMain'))
    assert len(jobs) == 258
    return jobs


def d3d9_base_jobs():
    """The Direct3D 9 base pixel shaders, by their archive names."""
    jobs = []
    for group in range(CLASSES):
        for ach in range(2):
            jobs.append(Job('ps_nonetex_type%d_ach%d.pso' % (group, ach), 'ps_2_0', 'D3D9Base.hlsl', 'PixelMain',
                            GROUP=group, TEXTURED=0, BLEND_KIND=0, IGNORE_COLOR=0, IGNORE_ALPHA=1, ACH=ach))
    for blend in range(BLEND_TABLES):
        for group in range(CLASSES):
            for igcolor in range(2):
                for igtalpha in range(2):
                    for ach in range(2):
                        jobs.append(Job('ps_blend%d_type%d_igcolor%d_igtalpha%d_ach%d.pso'
                                        % (blend, group, igcolor, igtalpha, ach), 'ps_2_0', 'D3D9Base.hlsl',
                                        'PixelMain', GROUP=group, TEXTURED=1, BLEND_KIND=blend,
                                        IGNORE_COLOR=igcolor, IGNORE_ALPHA=igtalpha, ACH=ach))
    jobs.append(Job('ps_mask_blend.pso', 'ps_2_0', 'D3D9Base.hlsl', 'MaskMain', MASK_CHANNEL=0, MASK_PLAIN=1,
                    MASK_REVERSE=0))
    for channel in range(len(MASK_CHANNELS)):
        for reverse in range(2):
            jobs.append(Job('ps_mask_blend_use_grhandle_ch%s%s.pso' % (MASK_CHANNELS[channel],
                                                                      '_reverse' if reverse else ''),
                            'ps_2_0', 'D3D9Base.hlsl', 'MaskMain', MASK_CHANNEL=channel, MASK_PLAIN=0,
                            MASK_REVERSE=reverse))
    assert len(jobs) == 14 + 224 + 9
    return jobs


# The Direct3D 11 filter shaders by archive name: FILTER picks the kind (see D3D11Filter.hlsl).
D3D11_FILTER_BLEND_NAMES = {0: 'Normal', 2: 'Multiple', 3: 'Difference', 4: 'Add', 5: 'Screen',
                            9: 'Darken', 10: 'Lighten', 13: 'Exclusion'}


def d3d11_filter_archive_jobs():
    jobs = [('Mono.pso', dict(FILTER=0)), ('Invert.pso', dict(FILTER=2)),
            ('TwoColor.pso', dict(FILTER=3)), ('PremultipliedAlpha.pso', dict(FILTER=4)),
            ('InterpolatedAlpha.pso', dict(FILTER=5))]
    for greater, side in enumerate(('Less', 'Greater')):
        for fill in range(2):
            jobs.append(('BrightClip%s%s.pso' % ('Fill' if fill else '', side),
                         dict(FILTER=1, CLIP_FILL=fill, CLIP_GREATER=greater)))
    for reverse, name in enumerate(('GradientMap.pso', 'GradientMapRev.pso')):
        jobs.append((name, dict(FILTER=7, GRADIENT_REVERSE=reverse)))
    for mode, name in sorted(D3D11_FILTER_BLEND_NAMES.items()):
        jobs.append(('BasBF_%s.pso' % name, dict(FILTER=6, BLEND_MODE=mode)))
    defaults = dict(CLIP_FILL=0, CLIP_GREATER=0, BLEND_MODE=0, GRADIENT_REVERSE=0)
    return [Job(name, 'ps_4_0', 'D3D11Filter.hlsl', 'FilterMain', **dict(defaults, **macros))
            for name, macros in jobs]


# The Direct3D 11 model package: tables of these sizes, in this order. Which slots are filled:
#   table 10 (960 vertex shaders): [bump b, skin s] group at b x 80 + s x 160, within it
#     outline x 40 + fog mode (0-3); the second half (480 on) stays empty;
#   table 12 (2 pixel shaders): the outline pixel shader [alpha-test variant];
#   table 18 (400 pixel shaders): ((bump x 8 + lights) x 2 + alpha-test variant), lights 0 unlit,
#     1 + n lit by n lights (n 0-6).
D3D11_MODEL_TABLES = (48, 192, 72, 240, 1, 5, 24, 1, 5, 24, 960, 24, 2, 4, 4, 10, 320, 120, 400)
D3D11_MODEL_VS_TABLE = 10
D3D11_MODEL_OUTLINE_PS_TABLE = 12
D3D11_MODEL_PS_TABLE = 18


def d3d11_model_table_start(table):
    return sum(D3D11_MODEL_TABLES[:table])


def d3d11_model_jobs():
    """(slot, job) pairs of the filled slots of the Direct3D 11 model package."""
    jobs = []
    vs = d3d11_model_table_start(D3D11_MODEL_VS_TABLE)
    for bump in range(2):
        for skin in range(3):
            for outline in range(2):
                for fog in range(4):
                    slot = vs + bump * 80 + skin * 160 + outline * 40 + fog
                    jobs.append((slot, Job('d3d11/model/vs_s%d_b%d_o%d_f%d' % (skin, bump, outline, fog), 'vs_4_0',
                                           'D3D11Model.hlsl', 'VertexMain', SKIN=skin, BUMP=bump, OUTLINE=outline,
                                           FOG_MODE=fog)))
    outline_ps = d3d11_model_table_start(D3D11_MODEL_OUTLINE_PS_TABLE)
    for variant in range(2):
        jobs.append((outline_ps + variant, Job('d3d11/model/ps_outline_v%d' % variant, 'ps_4_0', 'D3D11Model.hlsl',
                                               'PixelMain', BUMP=0, LIGHTS=0, OUTLINE=1, ALPHA_VARIANT=variant)))
    ps = d3d11_model_table_start(D3D11_MODEL_PS_TABLE)
    for bump in range(2):
        for lights in range(8):
            for variant in range(2):
                jobs.append((ps + (bump * 8 + lights) * 2 + variant,
                             Job('d3d11/model/ps_b%d_l%d_v%d' % (bump, lights, variant), 'ps_4_0', 'D3D11Model.hlsl',
                                 'PixelMain', BUMP=bump, LIGHTS=lights, OUTLINE=0, ALPHA_VARIANT=variant)))
    return jobs


def d3d11_model_package(objdir):
    codes = [None] * D3D11_MODEL_COUNT
    if objdir != '-':
        for slot, job in d3d11_model_jobs():
            codes[slot] = read_code(objdir, job.name)
    return size_table_package(codes)


def all_jobs():
    return d3d11_base_jobs() + [job for _, job in d3d11_model_jobs()] + [Job('d3d11/filter/' + j.name, j.profile, j.source, j.entry, **j.macros)
                                for j in d3d11_filter_archive_jobs()] + [Job('d3d9/base/' + j.name, j.profile, j.source, j.entry, **j.macros)
                                for j in d3d9_base_jobs()]


def size_table_package(codes):
    """N u16 sizes then the codes; a None or empty code is an empty slot."""
    codes = [c or b'' for c in codes]
    for index, code in enumerate(codes):
        if len(code) > 0xFFFF:
            raise ValueError('slot %d: %d bytes do not fit a 16-bit size' % (index, len(code)))
    return struct.pack('<%dH' % len(codes), *[len(c) for c in codes]) + b''.join(codes)


def archive_package(files):
    """A memory archive of the engine's format; fixed time stamps keep it deterministic."""
    return rvarchive.build_archive(dict(files), file_time=0)


def read_code(objdir, name):
    if objdir == '-':  # no compiled shaders: every slot empty
        return b''
    with open(os.path.join(objdir, name + '.bin'), 'rb') as f:
        return f.read()


def build_packages(objdir):
    """Package name -> decoded package bytes."""
    return {
        'D3D11BaseShaderBlob': size_table_package([read_code(objdir, j.name) for j in d3d11_base_jobs()]),
        'D3D11FilterShaderBlob': size_table_package([None] * D3D11_FILTER_COUNT),
        'D3D11FilterArchiveBlob': archive_package([(j.name, read_code(objdir, 'd3d11/filter/' + j.name))
                                                   for j in d3d11_filter_archive_jobs() if objdir != '-']),
        'D3D11Shader3DBlob': size_table_package([None] * D3D11_3D_COUNT),
        'D3D11ModelShaderBlob': d3d11_model_package(objdir),
        'D3D9BaseShaderBlob': archive_package([(j.name, read_code(objdir, 'd3d9/base/' + j.name))
                                               for j in d3d9_base_jobs() if objdir != '-']),
        'D3D9FilterCodeBlob': size_table_package([None] * D3D9_FILTER_CODE_COUNT),
        'D3D9ModelShaderBlob': archive_package({}),
    }


def write_atomic(path, text):
    with open(path + '.tmp', 'w', encoding='latin-1', newline='\n') as f:
        f.write(text)
    os.replace(path + '.tmp', path)


def write_blobs(packages, output, raw_dir=None):
    import io
    out = io.StringIO()
    out.write('// Generated by Tools/ShaderBuild/shader_packages.py: the built-in shader packages.\n')
    out.write('#include "RvShaderBlobs.h"\n\nnamespace Ruvio {\n\n')
    for name, data in packages.items():
        if raw_dir:
            with open(os.path.join(raw_dir, name + '.bin'), 'wb') as f:
                f.write(data)
        rvtextblob.write_cpp_array(out, name, rvtextblob.pack(rvlz.encode(data)))
        out.write('extern const unsigned %sSize = sizeof(%s);\n\n' % (name, name))
    out.write('}  // namespace Ruvio\n')
    write_atomic(output, out.getvalue())


def main(argv):
    if len(argv) == 3 and argv[1] == 'jobs':
        write_atomic(argv[2], ''.join(j.line() + '\n' for j in all_jobs()))
        return 0
    if len(argv) in (4, 5) and argv[1] == 'pack':
        write_blobs(build_packages(argv[2]), argv[3], argv[4] if len(argv) == 5 else None)
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
