// The built-in shader packages of the Direct3D 11 and Direct3D 9 backends, generated at build time
// from the HLSL sources in Shaders/ (Tools/ShaderBuild) and stored in the program.
//
// Every blob is the engine's text packing (undone in place by UnpackTextBlob) of one engine LZ block
// (decoded by DecompressLz) whose decoded bytes are the package below. The blobs are writable
// because the loaders undo the text packing in place, once per program run. Each Size counts the
// array's characters including its terminating zero.
//
// Size-table packages (all Direct3D 11 packages except the filter archive): N little-endian u16
// byte sizes, then the byte codes back to back in the same order; entry k starts after the size
// table plus the sizes of the entries before it; size 0 = no shader in that slot. Byte codes are
// DXBC containers of shader model 4.0 (vs_4_0 / ps_4_0), usable at feature levels 10_0 and up.
//
//   D3D11BaseShaderBlob (N = 258):
//     0-6     standard vertex shaders of vertex kinds 0-6, input layouts as the backend declares
//             them; every kind outputs SV_Position, COLOR0, TEXCOORD0 (the texture's u, v) and
//             TEXCOORD1 (kind 2: the blend texture's u, v; other kinds: TEXCOORD0 again)
//     7-20    untextured pixel shaders [class 7][alpha-test variant 2]
//     21-244  textured pixel shaders, four tables of 56 (plain texture, blend type 0 cross-fade,
//             1 wipe, 2 alpha map), each [class 7][shader-variant flag 2][opaque bit 2][variant 2]
//     245     mask, 246 reverse mask (mask byte from the second source's alpha)
//     247-250 mask by channel a, r, g, b; 251-254 reverse mask by channel a, r, g, b
//     255     simple transfer vertex shader, 256 transfer vertex shader with 8 texture
//             coordinates, 257 simple transfer pixel shader
//   Pixel shaders read: texture t0 / sampler s0 (the draw texture, or the transfer source), t1 / s1
//   (the blend texture, or the transfer's second source); constant buffer b1 (pixel parameters):
//   factor colour at 0 (x, y unused; cross-fade ratio in w; wipe: z multiplier, w signed offset),
//   alpha-test reference / 255 at 20, compare function (int) at 32. Variant 0 discards pixels whose
//   alpha is not above the reference (none with reference -1); variant 1 tests with the function.
//   Class 1 blends towards white; the shader-variant flag takes white for the texture's colour.
//   The mask shaders keep the first source's colour where the mask byte is 0 (reverse: not 0) and
//   discard the pixel elsewhere.
//   Vertex shaders read b1 (transform: viewport matrix at 0, projection 64, view 128, world 176)
//   and b2 (texture transform rows at 192).
//   D3D11FilterShaderBlob (N = 256): the image filters' pixel shaders by number.
//   D3D11Shader3DBlob (N = 2822): the 3D shaders (per-pixel and per-vertex lighting, unlit,
//     shadow-map pass) of kind-5 vertices. Lights, material and fog come from b0, the matrices from
//     b1, the shadow-map matrices from VS b2 (light view-projection of slot s at 64 x s); the pixel
//     stage reads the draw texture in t0 (pixel parameters float at 24: 1.0 draws without it), the
//     shadow maps in t8-t10 (depth in red, compared by texel) with, per slot in PS b2, the biases,
//     the first three lights' shadow flags and the map's width and height (floats 5 and 6).
//     Per-pixel pixel shaders exist for the combinations of four or more lights only (the only
//     ones chosen); the second shadow-pass vertex shader is empty.
//   D3D11ModelShaderBlob (N = 2456): the model renderer's shader tables.
//   D3D11FilterArchiveBlob: an archive image in the engine's archive format (opened in memory)
//     whose members are the image filters' shaders by name.
//
// Direct3D 9 packages. Byte codes are shader model 2.0 / 3.0 token streams.
//   D3D9BaseShaderBlob: an archive image (engine archive format, opened in memory) holding the base
//     pixel shaders (ps_2_0): "ps_nonetex_type<t>_ach<a>.pso" (14),
//     "ps_blend<b>_type<t>_igcolor<c>_igtalpha<i>_ach<a>.pso" (224), "ps_mask_blend.pso" and
//     "ps_mask_blend_use_grhandle_ch<a|r|g|b>[_reverse].pso" (8).
//     They read the diffuse colour (COLOR0), c5 (texture factor), and: blend 0 the draw texture on
//     s0 at TEXCOORD0; blend 1-3 the blend texture on s0 at TEXCOORD0 and the draw texture on s1 at
//     TEXCOORD1, the wipe's {-, -, multiplier, signed offset} in c6; ach 1 tests alpha in the
//     shader with c7 = {reference / 255, D3DCMPFUNC, 0, 0}. Mask shaders: the screen's colour (s0 at
//     TEXCOORD0) with the mask byte (s1 at TEXCOORD1; "ps_mask_blend" its alpha) as alpha; the
//     channel shaders also drop the pixels whose byte is not 0 (reverse: is 0).
//     The same archive holds the image filters' shaders by name ("Mono.pso", "BasBF_Add.pso", ...):
//     the pass source on s0 at TEXCOORD0, the blend picture on s1 at TEXCOORD1, constants from c0.
//   D3D9FilterCodeBlob: 256 little-endian u16 sizes, then the 256 byte codes back to back (size 0 =
//     no code): the filters' four-channel mixing shaders by their four 2-bit channel selectors.
//   D3D9ModelShaderBlob: an archive image holding the model shaders (".vso" / ".pso" files).
#pragma once

namespace Ruvio {

extern char D3D11BaseShaderBlob[];
extern const unsigned D3D11BaseShaderBlobSize;
extern char D3D11FilterShaderBlob[];
extern const unsigned D3D11FilterShaderBlobSize;
extern char D3D11FilterArchiveBlob[];
extern const unsigned D3D11FilterArchiveBlobSize;
extern char D3D11Shader3DBlob[];
extern const unsigned D3D11Shader3DBlobSize;
extern char D3D11ModelShaderBlob[];
extern const unsigned D3D11ModelShaderBlobSize;
extern char D3D9BaseShaderBlob[];
extern const unsigned D3D9BaseShaderBlobSize;
extern char D3D9FilterCodeBlob[];
extern const unsigned D3D9FilterCodeBlobSize;
extern char D3D9ModelShaderBlob[];
extern const unsigned D3D9ModelShaderBlobSize;

}  // namespace Ruvio
