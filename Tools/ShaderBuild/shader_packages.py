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
    return jobs + d3d9_filter_archive_jobs() + d3d9_filter_blend_jobs()


# The Direct3D 9 image filters by archive name: FILTER picks the kind (see D3D9Filter.hlsl). The
# base archive is the backend's filter shader archive as well.
D3D9_FILTER_BLEND_NAMES = {0: 'Normal', 2: 'Multiple', 3: 'Difference', 4: 'Add', 5: 'Screen',
                           9: 'Darken', 10: 'Lighten', 13: 'Exclusion'}


def d3d9_filter_archive_jobs():
    jobs = [('Mono.pso', dict(FILTER=0)), ('Invert.pso', dict(FILTER=2)),
            ('TwoColor.pso', dict(FILTER=3)), ('PremultipliedAlpha.pso', dict(FILTER=4)),
            ('InterpolatedAlpha.pso', dict(FILTER=5))]
    for greater, side in enumerate(('Less', 'Greater')):
        for fill in range(2):
            jobs.append(('BrightClip%s%s.pso' % ('Fill' if fill else '', side),
                         dict(FILTER=1, CLIP_FILL=fill, CLIP_GREATER=greater)))
    for mode, name in sorted(D3D9_FILTER_BLEND_NAMES.items()):
        jobs.append(('BasBF_%s.pso' % name, dict(FILTER=6, BLEND_MODE=mode)))
    for reverse, name in enumerate(('GradientMap.pso', 'GradientMapRev.pso')):
        jobs.append((name, dict(FILTER=7, GRADIENT_REVERSE=reverse)))
    jobs.append(('Level.pso', dict(FILTER=8)))
    defaults = dict(FILTER=0, CLIP_FILL=0, CLIP_GREATER=0, BLEND_MODE=0, GRADIENT_REVERSE=0,
                    MIX_SWIZZLE='rgba')
    return [Job(name, 'ps_2_0', 'D3D9Filter.hlsl', 'FilterMain', **dict(defaults, **macros))
            for name, macros in jobs] + d3d9_filter_kernel_jobs()


def d3d9_filter_kernel_jobs():
    """The Direct3D 9 filters of D3D9FilterKernel.hlsl: the down-scale fits shader model 2.0, the
    others need 3.0 (their taps, or the whole-number arithmetic of the software forms)."""
    jobs = [('Gauss_%02dPixel_PS.pso' % width, 'ps_3_0', dict(FILTER=20, GAUSS_TAPS=width // 2))
            for width in (8, 16, 32)]
    jobs += [('DownScaleX%d.pso' % divisor, 'ps_2_0', dict(FILTER=21, DOWN_TAPS=taps))
             for divisor, taps in ((2, 1), (4, 4), (8, 16))]
    jobs += [('Bicubic.pso', 'ps_3_0', dict(FILTER=22, SCALE_TAPS=4)),
             ('Lanczos3.pso', 'ps_3_0', dict(FILTER=22, SCALE_TAPS=6)),
             ('BrightnessScale.pso', 'ps_3_0', dict(FILTER=23)),
             ('Hsb_RGB_TO_HSB.pso', 'ps_3_0', dict(FILTER=26)),
             ('Hsb_HSB_TO_RGB.pso', 'ps_3_0', dict(FILTER=27)),
             ('Hsb_HSB_HLOCK.pso', 'ps_3_0', dict(FILTER=24)),
             ('Y2uv1ToRgb.pso', 'ps_3_0', dict(FILTER=25, YUV_ALPHA=0)),
             ('Y2uv1ToRgb_RRA.pso', 'ps_3_0', dict(FILTER=25, YUV_ALPHA=1)),
             ('Y2uv2ToRgb.pso', 'ps_3_0', dict(FILTER=25, YUV_ALPHA=0, YUV_CHROMA=0)),
             ('Y2uv2ToRgb_RRA.pso', 'ps_3_0', dict(FILTER=25, YUV_ALPHA=1, YUV_CHROMA=0))]
    defaults = dict(GAUSS_TAPS=0, DOWN_TAPS=0, SCALE_TAPS=0, YUV_ALPHA=0,
                    YUV_CHROMA=1)
    # The vertex shader the shader model 3.0 passes are drawn with.
    vertex = Job('FilterPass.vso', 'vs_3_0', 'D3D9FilterKernel.hlsl', 'PassVertexMain',
                 **dict(defaults, FILTER=0))
    return [Job(name, profile, 'D3D9FilterKernel.hlsl', 'FilterMain', **dict(defaults, **macros))
            for name, profile, macros in jobs] + [vertex]


# The Direct3D 9 blend modes counted in bytes and the channel mixes of two pictures (see
# D3D9FilterBlend.hlsl), in the base archive beside the other filters.
D3D9_FILTER_BYTE_BLEND_NAMES = {6: 'Overlay', 7: 'Dodge', 8: 'Burn', 11: 'SoftLight', 12: 'HardLight',
                                14: 'Normal_AlphaCh', 15: 'Add_AlphaCh', 16: 'Multiple_AOnly',
                                17: 'PMA_Multiple_AOnly'}


def d3d9_filter_blend_jobs():
    defaults = dict(BLEND_MODE=0, MIX_BASE=0, MIX_COLOUR='rgb', MIX_ALPHA='a')
    jobs = [('BasBF_%s.pso' % name, 'BlendMain', dict(BLEND_MODE=mode))
            for mode, name in sorted(D3D9_FILTER_BYTE_BLEND_NAMES.items())]
    jobs.append(('RGBAMix_Base.pso', 'MixMain', dict(MIX_BASE=1)))
    # The source's colour, or one of its colour channels three times, with a blend channel as alpha.
    letters = 'RGBA'
    for colour in ('rgb', 'rrr', 'ggg', 'bbb'):
        for alpha in range(4):
            name = ''.join('S' + letters['rgba'.index(c)] for c in colour) + 'B' + letters[alpha]
            jobs.append(('RGBAMix_%s.pso' % name, 'MixMain',
                         dict(MIX_COLOUR=colour, MIX_ALPHA='rgba'[alpha])))
    return [Job(name, 'ps_2_0', 'D3D9FilterBlend.hlsl', entry, **dict(defaults, **macros))
            for name, entry, macros in jobs]


def light_tuples(length, values):
    """The non-increasing tuples of light types (or classes) in increasing order of the tuple read
    as a number, first element most significant: their position is the combination's rank."""
    def build(prefix):
        if len(prefix) == length:
            return [tuple(prefix)]
        top = prefix[-1] if prefix else values - 1
        return [t for v in range(top + 1) for t in build(prefix + [v])]
    return sorted(build([]), key=lambda t: sum(v * values ** (length - 1 - i) for i, v in enumerate(t)))


FOG_MODES = 4
LIGHT_CLASS = {0: 0, 1: 1, 2: 1, 3: 2}  # light type -> light class (none, point or spot, directional)


def d3d11_3d_jobs():
    """The 2822 slots of the Direct3D 11 3D package, in slot order; None leaves a slot empty.

    Lighting per pixel is chosen only with more than three lights, so its pixel shaders are made
    for the combinations with at least four lights; the second shadow-pass vertex shader is never
    chosen."""
    src = 'D3D11Draw3D.hlsl'
    six, three, classes = light_tuples(6, 4), light_tuples(3, 4), light_tuples(3, 3)
    assert (len(six), len(three), len(classes)) == (84, 20, 10)
    lights = lambda types: dict(('LIGHT%d' % i, t) for i, t in enumerate(types))
    jobs = []
    for shadow in range(2):
        for fog in range(FOG_MODES):
            jobs.append(Job('d3d11/3d/vs_pixel_s%d_f%d' % (shadow, fog), 'vs_4_0', src, 'VertexMain3D',
                            MODE=2, SHADOW=shadow, FOG_MODE=fog))
    for shadow in range(2):
        for rank, types in enumerate(six):
            for cls in range(CLASSES):
                for variant in range(2):
                    jobs.append(None if types[3] == 0 else
                                Job('d3d11/3d/ps_pixel_s%d_l%d_c%d_v%d' % (shadow, rank, cls, variant), 'ps_4_0',
                                    src, 'PixelMain3D', MODE=2, SHADOW=shadow, CLASS=cls, ALPHA_VARIANT=variant,
                                    **lights(types)))
    jobs.append(Job('d3d11/3d/vs_shadow_pass', 'vs_4_0', src, 'ShadowVertexMain', MODE=3))
    jobs.append(None)
    for fog in range(FOG_MODES):
        jobs.append(Job('d3d11/3d/vs_unlit_f%d' % fog, 'vs_4_0', src, 'VertexMain3D', MODE=0, FOG_MODE=fog))
    for shadow in range(2):
        for fog in range(FOG_MODES):
            for rank, types in enumerate(three):
                jobs.append(Job('d3d11/3d/vs_vertex_s%d_f%d_l%d' % (shadow, fog, rank), 'vs_4_0', src,
                                'VertexMain3D', MODE=1, SHADOW=shadow, FOG_MODE=fog, **lights(types)))
    for variant in range(2):
        jobs.append(Job('d3d11/3d/ps_shadow_pass_v%d' % variant, 'ps_4_0', src, 'ShadowPixelMain', MODE=3,
                        ALPHA_VARIANT=variant))
    for cls in range(CLASSES):
        for variant in range(2):
            jobs.append(Job('d3d11/3d/ps_unlit_c%d_v%d' % (cls, variant), 'ps_4_0', src, 'PixelMain3D', MODE=0,
                            CLASS=cls, ALPHA_VARIANT=variant))
    for shadow in range(2):
        for rank, lightClasses in enumerate(classes):
            for cls in range(CLASSES):
                for variant in range(2):
                    jobs.append(Job('d3d11/3d/ps_vertex_s%d_l%d_c%d_v%d' % (shadow, rank, cls, variant), 'ps_4_0',
                                    src, 'PixelMain3D', MODE=1, SHADOW=shadow, CLASS=cls, ALPHA_VARIANT=variant,
                                    **lights(lightClasses)))
    assert len(jobs) == 2822
    return jobs


# The Direct3D 11 filter shaders by archive name: FILTER picks the kind (see D3D11Filter.hlsl).
D3D11_FILTER_BLEND_NAMES = {0: 'Normal', 2: 'Multiple', 3: 'Difference', 4: 'Add', 5: 'Screen',
                            6: 'Overlay', 7: 'Dodge', 8: 'Burn', 9: 'Darken', 10: 'Lighten',
                            11: 'SoftLight', 12: 'HardLight', 13: 'Exclusion', 14: 'Normal_AlphaCh',
                            15: 'Add_AlphaCh', 16: 'Multiple_AOnly', 17: 'PMA_Multiple_AOnly'}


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
    for width in (8, 16, 32):
        jobs.append(('Gauss_%02dPixel_PS.pso' % width, dict(FILTER=8, GAUSS_TAPS=width // 2)))
    for divisor, taps in ((2, 1), (4, 4), (8, 16)):
        jobs.append(('DownScaleX%d.pso' % divisor, dict(FILTER=9, DOWN_TAPS=taps)))
    jobs += [('Level.pso', dict(FILTER=10)), ('BrightnessScale.pso', dict(FILTER=11)),
             ('Hsb_HSB_BASE.pso', dict(FILTER=12, HSB_HLOCK=0)),
             ('Hsb_HSB_HLOCK.pso', dict(FILTER=12, HSB_HLOCK=1)),
             ('Y2uv1ToRgb.pso', dict(FILTER=13, YUV_ALPHA=0)),
             ('Y2uv1ToRgb_RRA.pso', dict(FILTER=13, YUV_ALPHA=1)),
             ('Y2uv2ToRgb.pso', dict(FILTER=13, YUV_ALPHA=0, YUV_CHROMA=0)),
             ('Y2uv2ToRgb_RRA.pso', dict(FILTER=13, YUV_ALPHA=1, YUV_CHROMA=0)),
             ('Bicubic.pso', dict(FILTER=14, SCALE_TAPS=4)),
             ('Lanczos3.pso', dict(FILTER=14, SCALE_TAPS=6)),
             ('RGBAMix_Base.pso', dict(FILTER=15))]
    # The channel mixes of the source's three colour channels, or of one colour channel three
    # times, with an alpha from the blend picture.
    letters = 'RGBA'
    for alpha in range(4):
        jobs.append(('RGBAMix_SRSGSBB%s.pso' % letters[alpha], mix_macros(0, 1, 2, 4 + alpha)))
    for colour in range(3):
        for alpha in range(4):
            jobs.append(('RGBAMix_S%sS%sS%sB%s.pso' % ((letters[colour],) * 3 + (letters[alpha],)),
                         mix_macros(colour, colour, colour, 4 + alpha)))
    return [filter_job(name, macros) for name, macros in jobs]


FILTER_DEFAULTS = dict(CLIP_FILL=0, CLIP_GREATER=0, BLEND_MODE=0, GRADIENT_REVERSE=0, GAUSS_TAPS=0,
                       DOWN_TAPS=0, HSB_HLOCK=0, YUV_ALPHA=0, YUV_CHROMA=1, SCALE_TAPS=0, MIX_R=0,
                       MIX_G=0, MIX_B=0, MIX_A=0)


def filter_job(name, macros):
    return Job(name, 'ps_4_0', 'D3D11Filter.hlsl', 'FilterMain', **dict(FILTER_DEFAULTS, **macros))


def mix_macros(r, g, b, a):
    """A channel mix with fixed selectors: 0-3 the source's R, G, B, A, 4-7 the blend picture's."""
    return dict(FILTER=16, MIX_R=r, MIX_G=g, MIX_B=b, MIX_A=a)


def d3d11_filter_package_jobs():
    """The 256 single-picture channel mixes of the filter package, slot r x 64 + g x 16 + b x 4 + a."""
    return [filter_job('d3d11/filtermix/%03d' % index,
                       mix_macros(index >> 6, (index >> 4) & 3, (index >> 2) & 3, index & 3))
            for index in range(D3D11_FILTER_COUNT)]


def d3d9_filter_code_jobs():
    """The Direct3D 9 filter code table: the 256 single-picture channel mixes, slot
    r x 64 + g x 16 + b x 4 + a, each selector 0-3 picking the source's R, G, B or A."""
    return [Job('d3d9/filtermix/%03d' % index, 'ps_2_0', 'D3D9Filter.hlsl', 'MixMain',
                MIX_SWIZZLE=''.join('rgba'[(index >> shift) & 3] for shift in (6, 4, 2, 0)))
            for index in range(D3D9_FILTER_CODE_COUNT)]


# The Direct3D 11 model package: tables of these sizes, in this order. Which slots are filled:
#   table 10 (960 vertex shaders): [bump b, skin s] group at b x 80 + s x 160, within it
#     outline x 40 + fog mode (0-3); the second half (480 on) the same with shadow maps in use
#     (no outline);
#   table 12 (2 pixel shaders): the outline pixel shader [alpha-test variant];
#   table 18 (400 pixel shaders): toon x 32 + (bump x 8 + lights) x 2 + alpha-test variant, lights
#     0 unlit, 1 + n lit by n lights (n 0-6), toon 0 plain, 1 toon, 2 second toon type (the toon
#     kinds lit only: unlit they are the plain shader); from 96 on the lit ones with shadow maps.
#   Shadow-map pass: table 0 (48) vertex shaders at outline x 3 + skin; table 13 (4) pixel shaders
#     at the alpha-test variant.
#   Lighting per vertex: table 17 (120) vertex shaders at ((shadow x 3 + skin) x 4 + fog mode) x 5
#     + lights, lights 0 unlit, 1 + n lit by the first n lights (n 0-3); table 11 (24) pixel
#     shaders at ((shadow x 3 + toon) x 2 + lit) x 2 + alpha-test variant (unlit: plain, no shadow).
D3D11_MODEL_TABLES = (48, 192, 72, 240, 1, 5, 24, 1, 5, 24, 960, 24, 2, 4, 4, 10, 320, 120, 400)
D3D11_MODEL_VS_TABLE = 10
D3D11_MODEL_OUTLINE_PS_TABLE = 12
D3D11_MODEL_PS_TABLE = 18
D3D11_MODEL_SHADOW_PASS_VS_TABLE = 0
D3D11_MODEL_SHADOW_PASS_PS_TABLE = 13
D3D11_MODEL_VERTEX_LIT_VS_TABLE = 17
D3D11_MODEL_VERTEX_LIT_PS_TABLE = 11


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
                    if not outline:
                        jobs.append((slot + 480, Job('d3d11/model/vs_s%d_b%d_f%d_shadow' % (skin, bump, fog), 'vs_4_0',
                                                     'D3D11Model.hlsl', 'VertexMain', SKIN=skin, BUMP=bump, OUTLINE=0,
                                                     FOG_MODE=fog, SHADOW=1)))
    outline_ps = d3d11_model_table_start(D3D11_MODEL_OUTLINE_PS_TABLE)
    for variant in range(2):
        jobs.append((outline_ps + variant, Job('d3d11/model/ps_outline_v%d' % variant, 'ps_4_0', 'D3D11Model.hlsl',
                                               'PixelMain', BUMP=0, LIGHTS=0, OUTLINE=1, ALPHA_VARIANT=variant)))
    ps = d3d11_model_table_start(D3D11_MODEL_PS_TABLE)
    for shadow in range(2):
        for toon in range(3):
            for bump in range(2):
                for lights in range(1 if toon or shadow else 0, 8):
                    for variant in range(2):
                        name = ('d3d11/model/ps_b%d_l%d_v%d' % (bump, lights, variant) + ('_t%d' % toon if toon else '') +
                                ('_shadow' if shadow else ''))
                        jobs.append((ps + shadow * 96 + toon * 32 + (bump * 8 + lights) * 2 + variant,
                                     Job(name, 'ps_4_0', 'D3D11Model.hlsl', 'PixelMain', BUMP=bump, LIGHTS=lights,
                                         OUTLINE=0, ALPHA_VARIANT=variant, TOON=toon, SHADOW=shadow)))
    return jobs + d3d11_model_shadow_pass_jobs() + d3d11_model_vertex_lit_jobs()


def d3d11_model_shadow_pass_jobs():
    jobs = []
    vs = d3d11_model_table_start(D3D11_MODEL_SHADOW_PASS_VS_TABLE)
    for outline in range(2):
        for skin in range(3):
            jobs.append((vs + outline * 3 + skin, Job('d3d11/model/vs_shadow_pass_s%d_o%d' % (skin, outline), 'vs_4_0',
                                                     'D3D11Model.hlsl', 'ShadowVertexMain', SKIN=skin, BUMP=0,
                                                     OUTLINE=outline, FOG_MODE=0, SHADOW_PASS=1)))
    ps = d3d11_model_table_start(D3D11_MODEL_SHADOW_PASS_PS_TABLE)
    for variant in range(2):
        jobs.append((ps + variant, Job('d3d11/model/ps_shadow_pass_v%d' % variant, 'ps_4_0', 'D3D11Model.hlsl',
                                       'ShadowPixelMain', SHADOW_PASS=1, ALPHA_VARIANT=variant)))
    return jobs


def d3d11_model_vertex_lit_jobs():
    jobs = []
    vs = d3d11_model_table_start(D3D11_MODEL_VERTEX_LIT_VS_TABLE)
    for shadow in range(2):
        for skin in range(3):
            for fog in range(4):
                for lights in range(1 if shadow else 0, 5):
                    jobs.append((vs + ((shadow * 3 + skin) * 4 + fog) * 5 + lights,
                                 Job('d3d11/model/vs_vertex_s%d_f%d_l%d' % (skin, fog, lights) + ('_shadow' if shadow else ''),
                                     'vs_4_0', 'D3D11Model.hlsl', 'VertexMain', SKIN=skin, BUMP=0, OUTLINE=0,
                                     FOG_MODE=fog, SHADOW=shadow, PER_VERTEX=1, VERTEX_LIGHTS=lights)))
    ps = d3d11_model_table_start(D3D11_MODEL_VERTEX_LIT_PS_TABLE)
    for shadow in range(2):
        for toon in range(3):
            for lit in range(2):
                if not lit and (toon or shadow):
                    continue
                for variant in range(2):
                    jobs.append((ps + ((shadow * 3 + toon) * 2 + lit) * 2 + variant,
                                 Job('d3d11/model/ps_vertex_l%d_v%d_t%d' % (lit, variant, toon) + ('_shadow' if shadow else ''),
                                     'ps_4_0', 'D3D11Model.hlsl', 'PixelMain', BUMP=0, LIGHTS=lit, OUTLINE=0,
                                     ALPHA_VARIANT=variant, TOON=toon, SHADOW=shadow, PER_VERTEX=1)))
    return jobs


def d3d11_model_package(objdir):
    codes = [None] * D3D11_MODEL_COUNT
    if objdir != '-':
        for slot, job in d3d11_model_jobs():
            codes[slot] = read_code(objdir, job.name)
    return size_table_package(codes)


# The Direct3D 9 model package: a memory archive of shader model 3.0 shaders, named by what they
# draw (the renderer makes the same names from the shader codes):
#   "vs30_s{skin}_b{bump}_f{fog}[_uv2][_sh].vso"   model vertex shaders (_uv2: passing on a second
#     coordinate set; _sh: with shadow maps)
#   "vs30_outline_s{skin}_f{fog}.vso"   outline vertex shaders
#   "vs30_pass_s{skin}.vso", "ps30_pass.pso"   drawing into a shadow map
#   "vs30_pass_outline_s{skin}.vso"   the outline drawn into a shadow map
#   "ps30[_t{toon}]_b{bump}_l{lights}_sp{specular}[_sh].pso"   pixel shaders, lights 0 unlit, 1 + n
#     lit by n lights; toon 1 and 2 (lit only) for the toon materials; _sh: with shadow maps (lit)
#   "ps30_m{blend}_b{bump}_l{lights}_sp{specular}[_sh].pso"   plain materials with a second diffuse
#     texture over the first by blend kind 0-3
# Lighting runs per pixel over up to six lights, which does not fit shader model 2.0 (64 pixel
# arithmetic slots), so the package holds no 2.0 shaders; such devices draw models without shaders.
# Variants over the 512 slots of ps_3_0 (many lights with specular, toon or shadows) are left out
# as well; the renderer draws those lists without shaders.
def d3d9_model_pixel_fits(toon, lights, specular, shadow, bump=0, multi_texture=0):
    """Whether a model pixel shader variant (lights: 0 unlit, 1 + n lit by n) fits ps_3_0."""
    most = D3D9_MODEL_MOST_LIGHTS[(toon, specular, shadow)]
    if multi_texture and bump:  # a second texture and a normal map leave no room for a sixth light
        most = min(most, 5)
    return lights <= 1 + most


def d3d9_model_vertex_name(skin, bump, fog, second_set, shadow):
    return 'vs30_s%d_b%d_f%d%s%s.vso' % (skin, bump, fog, '_uv2' if second_set else '', '_sh' if shadow else '')


def d3d9_model_pixel_name(toon, blend, bump, lights, specular, shadow):
    prefix = '_t%d' % toon if toon else '_m%d' % blend if blend >= 0 else ''
    return 'ps30%s_b%d_l%d_sp%d%s.pso' % (prefix, bump, lights, specular, '_sh' if shadow else '')


# The most lights each kind of model pixel shader holds within ps_3_0, by (toon, specular, shadow).
D3D9_MODEL_MOST_LIGHTS = {
    (0, 0, 0): 6, (0, 0, 1): 4, (0, 1, 0): 4, (0, 1, 1): 3,
    (1, 0, 0): 5, (1, 0, 1): 3, (1, 1, 0): 3, (1, 1, 1): 2,
    (2, 0, 0): 5, (2, 0, 1): 3, (2, 1, 0): 4, (2, 1, 1): 2,
}


def d3d9_model_jobs():
    jobs = []
    for second_set in range(2):
        for shadow in range(2):
            for skin in range(3):
                for bump in range(2):
                    for fog in range(FOG_MODES):
                        jobs.append(Job(d3d9_model_vertex_name(skin, bump, fog, second_set, shadow), 'vs_3_0',
                                        'D3D9Model.hlsl', 'VertexMain', SKIN=skin, BUMP=bump, OUTLINE=0,
                                        FOG_MODE=fog, SHADOW=shadow, SECOND_SET=second_set))
    for skin in range(3):
        for fog in range(FOG_MODES):
            jobs.append(Job('vs30_outline_s%d_f%d.vso' % (skin, fog), 'vs_3_0', 'D3D9Model.hlsl', 'VertexMain',
                            SKIN=skin, BUMP=0, OUTLINE=1, FOG_MODE=fog))
    for skin in range(3):
        for outline in range(2):
            jobs.append(Job('vs30_pass%s_s%d.vso' % ('_outline' if outline else '', skin), 'vs_3_0', 'D3D9Model.hlsl',
                            'ShadowPassVertexMain', SKIN=skin, BUMP=0, OUTLINE=outline, FOG_MODE=0))
    jobs.append(Job('ps30_pass.pso', 'ps_3_0', 'D3D9Model.hlsl', 'ShadowPassPixelMain', SHADOW_PASS=1))
    # Toon materials take no second diffuse texture (blend -1).
    kinds = [(toon, -1) for toon in range(3)] + [(0, blend) for blend in range(4)]
    # The shader's MULTI_TEXTURE is the code's digit: 0 none, 1 + the blend kind.
    for toon, blend in kinds:
        for shadow in range(2):
            for bump in range(2):
                for lights in range(1 if toon or shadow else 0, 8):
                    for specular in range(2):
                        if not d3d9_model_pixel_fits(toon, lights, specular, shadow, bump, blend + 1):
                            continue
                        jobs.append(Job(d3d9_model_pixel_name(toon, blend, bump, lights, specular, shadow), 'ps_3_0',
                                        'D3D9Model.hlsl', 'PixelMain', BUMP=bump, LIGHTS=lights, SPECULAR=specular,
                                        TOON=toon, SHADOW=shadow, MULTI_TEXTURE=blend + 1))
    return jobs


def all_jobs():
    def prefixed(prefix, jobs):
        return [Job(prefix + j.name, j.profile, j.source, j.entry, **j.macros) for j in jobs]
    return (d3d11_base_jobs() + [job for _, job in d3d11_model_jobs()] +
            prefixed('d3d11/filter/', d3d11_filter_archive_jobs()) +
            d3d11_filter_package_jobs() + prefixed('d3d9/base/', d3d9_base_jobs()) +
            prefixed('d3d9/model/', d3d9_model_jobs()) +
            d3d9_filter_code_jobs() + [j for j in d3d11_3d_jobs() if j is not None])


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
        'D3D11FilterShaderBlob': size_table_package([read_code(objdir, j.name)
                                                     for j in d3d11_filter_package_jobs()]),
        'D3D11FilterArchiveBlob': archive_package([(j.name, read_code(objdir, 'd3d11/filter/' + j.name))
                                                   for j in d3d11_filter_archive_jobs() if objdir != '-']),
        'D3D11Shader3DBlob': size_table_package([read_code(objdir, j.name) if j is not None else None
                                                 for j in d3d11_3d_jobs()]),
        'D3D11ModelShaderBlob': d3d11_model_package(objdir),
        'D3D9BaseShaderBlob': archive_package([(j.name, read_code(objdir, 'd3d9/base/' + j.name))
                                               for j in d3d9_base_jobs() if objdir != '-']),
        'D3D9FilterCodeBlob': size_table_package([read_code(objdir, j.name)
                                                  for j in d3d9_filter_code_jobs()]),
        'D3D9ModelShaderBlob': archive_package([(j.name, read_code(objdir, 'd3d9/model/' + j.name))
                                                for j in d3d9_model_jobs() if objdir != '-']),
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
