// The Direct3D 9 base pixel shaders: each gives what the fixed-function stage list of the same
// digits gives, from the diffuse colour, the textures and the texture factor (c5).
//   GROUP 0-6 (the stage group, the same families as the blend-table classes); TEXTURED 0/1;
//   BLEND_KIND 0 plain texture (s0 at TEXCOORD0), 1 cross-fade, 2 wipe, 3 alpha map (blend
//   texture on s0 at TEXCOORD0, draw texture on s1 at TEXCOORD1); IGNORE_COLOR: the colour comes
//   from the texture factor; IGNORE_ALPHA: the texture's alpha is not used; ACH 1: the alpha test
//   is made here with c7 = {reference / 255, D3DCMPFUNC}.
//   Mask shaders (MASK_CHANNEL 0-3: channel a, r, g, b): the screen on s0 at TEXCOORD0 gives the
//   colour, the mask byte on s1 at TEXCOORD1 the alpha; unless MASK_PLAIN (the mask's alpha for the
//   alpha test alone) they also drop the pixels whose byte is not 0 (MASK_REVERSE: is 0).
#ifdef GROUP
#define CLASS GROUP
#endif
#include "RvBlendMath.hlsli"

sampler2D Sampler0 : register(s0);
sampler2D Sampler1 : register(s1);
float4 TextureFactor : register(c5);
float4 WipeParameters : register(c6);
float4 AlphaTestParameters : register(c7);

struct PixelInput
{
    float4 diffuse : COLOR0;
    float2 uv0 : TEXCOORD0;
    float2 uv1 : TEXCOORD1;
};

#ifdef GROUP
float4 PixelMain(PixelInput input) : COLOR0
{
    float4 diffuse = input.diffuse;
    float4 result;
    float3 inverted;
#if TEXTURED
#if BLEND_KIND == 0
    float4 texel = tex2D(Sampler0, input.uv0);
    float4 blendTexel = texel;
#else
    float4 blendTexel = tex2D(Sampler0, input.uv0);
    float4 texel = tex2D(Sampler1, input.uv1);
#endif
    TexturedColor(texel, blendTexel, diffuse, TextureFactor, WipeParameters, BLEND_KIND, result, inverted);
#if IGNORE_COLOR
    result.rgb = TextureFactor.rgb * diffuse.rgb;
    inverted = (1.0 - TextureFactor.rgb) * diffuse.rgb;
#endif
#else
    result = diffuse;
    inverted = 1.0 - diffuse.rgb;
#endif
    result.rgb = ClassColor(result.rgb, inverted, result.a, diffuse.a, TextureFactor.rgb);
#if ACH
    clip(AlphaTestPasses(result.a, AlphaTestParameters.x, AlphaTestParameters.y) - 0.5);
#endif
    return result;
}
#endif

#ifdef MASK_CHANNEL
float4 MaskMain(PixelInput input) : COLOR0
{
    float4 screen = tex2D(Sampler0, input.uv0);
    float4 mask = tex2D(Sampler1, input.uv1);
#if MASK_CHANNEL == 0
    float value = mask.a;
#elif MASK_CHANNEL == 1
    float value = mask.r;
#elif MASK_CHANNEL == 2
    float value = mask.g;
#else
    float value = mask.b;
#endif
#if !MASK_PLAIN
    float isZero = floor(value * 255.0 + 0.5) == 0.0 ? 1.0 : 0.0;
#if MASK_REVERSE
    clip(0.5 - isZero);
#else
    clip(isZero - 0.5);
#endif
#endif
    return float4(screen.rgb, value);
}
#endif
