// Direct3D 11 image filters: one pixel shader per filter kind, picked by FILTER. Each reads the
// pass source on t0 (and the second picture on t1) at the transfer vertex shader's coordinates
// and the filter constants from b3, laid out as the software filters' parameters. The second
// picture's coordinates follow from the first's: its texel offset and scale are in Param[15].
Texture2D SourceTexture : register(t0);
Texture2D SecondTexture : register(t1);
SamplerState SourceSampler : register(s0);
SamplerState SecondSampler : register(s1);

cbuffer FilterParameters : register(b3)
{
    float4 Param[16];
};

struct FilterPixelInput
{
    float4 position : SV_Position;
    float2 uv0 : TEXCOORD0;
    float2 uv1 : TEXCOORD1;
};

static const float3 LumaWeights = float3(0.299, 0.587, 0.114);

float Luma(float4 c)
{
    return dot(c.rgb, LumaWeights);
}

// FILTER: 0 mono, 1 bright clip, 2 invert, 3 two colours, 4 premultiply, 5 un-premultiply,
// 6 blend, 7 gradient map, 8 Gaussian pass, 9 down-scale, 10 level, 11 brightness scale, 12 HSB,
// 13 YUV, 14 scaling, 15 channel mix, 16 channel mix of fixed selectors MIX_R, MIX_G, MIX_B and
// MIX_A (0-3 the source's R, G, B, A, 4-7 the second picture's). CLIP_FILL / CLIP_GREATER choose the bright clip;
// BLEND_MODE the blend; GRADIENT_REVERSE the gradient's direction; GAUSS_TAPS, DOWN_TAPS,
// HSB_HLOCK, YUV_ALPHA, YUV_CHROMA and SCALE_TAPS the other kinds' variants.
//
// The kinds whose software forms count in integers (level, the HSL filters, YUV, the blend modes
// from overlay on) count the same way here on 8-bit values, so both paths give the same bytes.

int3 Bytes3(float4 c)
{
    return int3(c.rgb * 255.0 + 0.5);
}

int ByteOf(float v)
{
    return (int)(v * 255.0 + 0.5);
}

// The texel that a point sample at uv reads, for the passes that address their own texels.
int2 TexelOf(float2 position, float2 origin)
{
    return int2(floor(position - origin));
}

#include "D3D11FilterMath.hlsli"
#include "RvFilterBlendMath.hlsli"

float4 FilterMain(FilterPixelInput input) : SV_Target
{
    float4 c = SourceTexture.Sample(SourceSampler, input.uv0);
#if FILTER == 0
    return float4(saturate(Luma(c) + Param[1].xyz), c.a);
#elif FILTER == 1
    float y = Luma(c);
#if CLIP_GREATER
    bool hit = y > Param[0].x;
#else
    bool hit = y < Param[0].x;
#endif
#if CLIP_FILL
    return hit ? Param[2] : c;
#else
    if (hit)
        discard;
    return c;
#endif
#elif FILTER == 2
    return float4(1.0 - c.rgb, c.a);
#elif FILTER == 3
    return Luma(c) < Param[0].w ? Param[1] : Param[2];
#elif FILTER == 4
    return float4(c.rgb * c.a, c.a);
#elif FILTER == 5
    if (c.a <= 0.0)
        return float4(0.0, 0.0, 0.0, 0.0);
    return float4(min(c.rgb / c.a, 1.0), c.a);
#elif FILTER == 7
    // The software map's 256-entry table: the byte-exact luma picks the entry, the entry a
    // texel of the gradient's first row (width, texel position in Param[14], texel size in
    // Param[13]).
    float entry = floor(dot(floor(c.rgb * 255.0 + 0.5), float3(1224.0, 2404.0, 466.0)) / 4096.0);
#if GRADIENT_REVERSE
    entry = 255.0 - entry;
#endif
    float x = floor(entry * Param[14].x / 256.0);
    float2 at = float2(x + Param[14].y + 0.5, Param[14].z + 0.5) * Param[13].xy;
    return SecondTexture.Sample(SecondSampler, at);
#elif FILTER == 8
    return GaussPass(input.uv0);
#elif FILTER == 9
    return DownScale(input.uv0);
#elif FILTER == 10
    return Level(c);
#elif FILTER == 11
    return BrightScale(c);
#elif FILTER == 12
    return Hsb(c);
#elif FILTER == 13
    return YuvToRgb(input.position.xy);
#elif FILTER == 14
    return Scale(input.position.xy);
#elif FILTER == 15
    float4 b = SecondTexture.Sample(SecondSampler, input.uv0 * Param[15].xy + Param[15].zw);
    return float4(MixChannel(c, b, Param[0].x), MixChannel(c, b, Param[0].y),
                  MixChannel(c, b, Param[0].z), MixChannel(c, b, Param[0].w));
#elif FILTER == 16
#if MIX_R >= 4 || MIX_G >= 4 || MIX_B >= 4 || MIX_A >= 4
    float4 b = SecondTexture.Sample(SecondSampler, input.uv0 * Param[15].xy + Param[15].zw);
#else
    float4 b = c;
#endif
    return float4(FixedChannel(c, b, MIX_R), FixedChannel(c, b, MIX_G), FixedChannel(c, b, MIX_B),
                  FixedChannel(c, b, MIX_A));
#else
    float4 b = SecondTexture.Sample(SecondSampler, input.uv0 * Param[15].xy + Param[15].zw);
#if BLEND_MODE == 6 || BLEND_MODE == 7 || BLEND_MODE == 8 || BLEND_MODE == 11 || BLEND_MODE >= 12 && BLEND_MODE != 13
    return IntegerBlend(c, b, (int)Param[1].x);
#else
    return RatioBlend(c, b, Param[0].x);
#endif
#endif
}
