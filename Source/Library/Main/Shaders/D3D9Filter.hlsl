// Direct3D 9 filter code table: the channel mixes of one picture. The pass source is on s0 at
// TEXCOORD0; MIX_SWIZZLE names the source channels that become red, green, blue and alpha.
sampler2D SourceSampler : register(s0);

float4 MixMain(float2 uv : TEXCOORD0) : COLOR0
{
    return tex2D(SourceSampler, uv).MIX_SWIZZLE;
}

// Direct3D 9 image filters: one pixel shader per filter kind, picked by FILTER. The pass source
// is on s0 at TEXCOORD0, the blend picture on s1 at TEXCOORD1; the constants start at c0 and
// are laid out as the software filters' parameters.
//
// FILTER: 0 mono, 1 bright clip (CLIP_FILL, CLIP_GREATER), 2 invert, 3 two colours,
// 4 premultiply, 5 un-premultiply, 6 blend of the mode BLEND_MODE, 7 gradient map
// (GRADIENT_REVERSE), 8 level.
sampler2D SecondSampler : register(s1);
float4 Param[3] : register(c0);

static const float3 LumaWeights = float3(0.299, 0.587, 0.114);

#include "RvFilterBlendMath.hlsli"

float4 FilterMain(float2 uv0 : TEXCOORD0, float2 uv1 : TEXCOORD1) : COLOR0
{
    float4 c = tex2D(SourceSampler, uv0);
#if FILTER == 0
    return float4(saturate(dot(c.rgb, LumaWeights) + Param[1].xyz), c.a);
#elif FILTER == 1
    float y = dot(c.rgb, LumaWeights);
#if CLIP_GREATER
    float hit = y > Param[0].x ? 1.0 : 0.0;
#else
    float hit = y < Param[0].x ? 1.0 : 0.0;
#endif
#if CLIP_FILL
    return lerp(c, Param[2], hit);
#else
    // The pixels that match keep what the destination holds.
    clip(0.5 - hit);
    return c;
#endif
#elif FILTER == 2
    return float4(1.0 - c.rgb, c.a);
#elif FILTER == 3
    return dot(c.rgb, LumaWeights) < Param[0].w ? Param[1] : Param[2];
#elif FILTER == 4
    return float4(c.rgb * c.a, c.a);
#elif FILTER == 5
    float inverse = 1.0 / max(c.a, 1.0 / 65536.0);
    return c.a > 0.0 ? float4(min(c.rgb * inverse, 1.0), c.a) : float4(0.0, 0.0, 0.0, 0.0);
#elif FILTER == 7
    // The software map's 256-entry table: the byte-exact luma picks the entry, the entry a
    // texel of the gradient's first row (texel size in Param[1].xy; width and texel position
    // in Param[2]).
    float entry = floor(dot(floor(c.rgb * 255.0 + 0.5), float3(1224.0, 2404.0, 466.0)) / 4096.0);
#if GRADIENT_REVERSE
    entry = 255.0 - entry;
#endif
    float x = floor(entry * Param[2].x / 256.0);
    return tex2D(SecondSampler, float2(x + Param[2].y + 0.5, Param[2].z + 0.5) * Param[1].xy);
#elif FILTER == 8
    // The software level in bytes: the input range (Param[1].xy) picks an entry of the 256-entry
    // gamma table on s1 (first texel in Param[2].xy, texel size in Param[2].zw), the output
    // range (Param[1].zw) scales it. Divisions of whole numbers are exact after the half.
    float3 v = floor(c.rgb * 255.0 + 0.5);
    float3 k = min(floor(((v - Param[1].x) * 256.0 + 0.5) / max(Param[1].y, 1.0)), 255.0);
    k = v < Param[1].x ? 0.0 : k;
    float3 flat = v > Param[1].x ? 255.0 : 0.0;
    k = Param[1].y == 0.0 ? flat : k;
    float2 first = Param[2].xy + 0.5;
    float3 t = float3(tex2D(SecondSampler, float2(first.x + k.r, first.y) * Param[2].zw).r,
                      tex2D(SecondSampler, float2(first.x + k.g, first.y) * Param[2].zw).r,
                      tex2D(SecondSampler, float2(first.x + k.b, first.y) * Param[2].zw).r);
    t = floor(t * 255.0 + 0.5);
    return float4(floor((Param[1].z * 256.0 + t * Param[1].w) / 256.0) / 255.0, c.a);
#else
    float4 b = tex2D(SecondSampler, uv1);
    return RatioBlend(c, b, Param[0].x);
#endif
}
