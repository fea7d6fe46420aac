// Direct3D 9 blend filters beyond the plain per-channel modes, and the channel mixes of two
// pictures. The pass source is on s0 at TEXCOORD0, the blend picture on s1 at TEXCOORD1;
// Param[0] holds the blend ratio (0-1) in all four, Param[1] the mix selectors + 0.5.
//
// BlendMain counts as the software blend counts, in bytes: ps_2_0 has no integers, so whole
// numbers are kept in floats below 2^24, where products and sums are exact, and quotients are
// floored after half a unit (or corrected by their remainder where the numerator is larger).
// BLEND_MODE picks the mode by its blend type: 6 overlay, 7 dodge, 8 burn, 11 soft light,
// 12 hard light, 14 normal with alpha channel, 15 add with alpha channel, 16 multiply alpha only,
// 17 premultiplied multiply alpha only.
//
// MixMain: MIX_BASE 1 picks each channel by its selector in Param[1] (0-3 the source's R, G, B, A,
// 4-7 the blend picture's); otherwise the colour is the source's MIX_COLOUR channels and the
// alpha the blend picture's MIX_ALPHA channel.
sampler2D SourceSampler : register(s0);
sampler2D BlendSampler : register(s1);
float4 Param[2] : register(c0);

float4 Bytes(float4 c)
{
    return floor(c * 255.0 + 0.5);
}

// floor(a / b) of whole numbers a >= 0, b > 0 whose quotient is small.
float3 Quotient(float3 a, float3 b)
{
    return floor((a + 0.5) / b);
}

float3 HardMix(float3 s, float3 b)
{
    return min(floor(((256.0 - b) * s + b * 256.0) / 128.0) - 255.0, 255.0);
}

float3 ModeValue(float3 s, float3 b)
{
#if BLEND_MODE == 6
    return s < 128.0 ? floor(b * s / 128.0) : HardMix(s, b);
#elif BLEND_MODE == 7
    return b == 255.0 ? 255.0 : min(Quotient(s * 256.0, max(255.0 - b, 1.0)), 255.0);
#elif BLEND_MODE == 8
    return max(255.0 - Quotient((255.0 - s) * 256.0, b + 1.0), 0.0);
#elif BLEND_MODE == 11
    float3 bn = b / 255.0;
    float3 e = b < 128.0 ? (1.0 - bn) * 2.0 : 0.5 / max(bn, 1.0 / 255.0);
    return clamp(floor(pow(s / 255.0, e) * 255.0), 0.0, 255.0);
#else
    return b < 128.0 ? floor(s * b / 128.0) : HardMix(s, b);
#endif
}

// The alpha of the alpha-only modes: sA + ((bA x sA >> 8) - sA) x R x 255 >> 16.
float MultipliedAlpha(float sa, float ba, float r)
{
    return sa + floor((floor(ba * sa / 256.0) - sa) * r * 255.0 / 65536.0);
}

float4 BlendMain(float2 uv0 : TEXCOORD0, float2 uv1 : TEXCOORD1) : COLOR0
{
    float4 sc = tex2D(SourceSampler, uv0);
    float4 s = Bytes(sc), b = Bytes(tex2D(BlendSampler, uv1));
    float r = floor(Param[0].x * 256.0);
#if BLEND_MODE == 14
    // (s x sA x u + b x t x 256) / d: the numerator may pass 2^24, so the rounded quotient is
    // corrected by its remainder (s - q) x sA x u + (b - q) x t x 256, which is exact.
    float t = floor(b.a * r / 256.0);
    float ws = s.a * (256.0 - t), wb = t * 256.0;
    float d = ws + wb;
    float safe = max(d, 1.0);
    float3 q = floor((s.rgb * ws + b.rgb * wb) / safe);
    float3 rest = (s.rgb - q) * ws + (b.rgb - q) * wb;
    q += (rest >= safe ? 1.0 : 0.0) - (rest < 0.0 ? 1.0 : 0.0);
    return d > 0.0 ? float4(q, floor(d / 256.0)) / 255.0 : 0.0;
#elif BLEND_MODE == 15
    float t = floor(b.a * r / 256.0);
    float d = floor(((256.0 - t) * s.a + t * 256.0) / 256.0);
    float3 rgb = min(Quotient(b.rgb * t + s.rgb * s.a, max(d, 1.0)), 255.0);
    return d > 0.0 ? float4(rgb, d) / 255.0 : 0.0;
#elif BLEND_MODE == 16
    return float4(sc.rgb, MultipliedAlpha(s.a, b.a, r) / 255.0);
#elif BLEND_MODE == 17
    float a = MultipliedAlpha(s.a, b.a, r);
    float3 straight = min(Quotient(s.rgb * 256.0, max(s.a, 1.0)), 255.0);
    float3 rgb = s.a > 0.0 ? floor(a * straight / 256.0) : 0.0;
    return float4(rgb, a) / 255.0;
#else
    float f = b.a * r;
    float3 v = ModeValue(s.rgb, b.rgb);
    return float4((s.rgb + floor((v - s.rgb) * f / 65536.0)) / 255.0, sc.a);
#endif
}

// The general mix, all four output channels at once: each selector (Param[1], + 0.5) becomes a
// picture (second) and a channel within it (index), and one mask per channel picks it.
float4 MixChannels(float4 s, float4 b)
{
    float4 second = Param[1] >= 4.0 ? 1.0 : 0.0;
    float4 index = Param[1] - 0.5 - 4.0 * second;
    float4 fromSource = 0.0, fromBlend = 0.0;
    [unroll] for (int channel = 0; channel < 4; ++channel)
    {
        float4 mask = saturate(1.0 - abs(index - channel));
        fromSource += s[channel] * mask;
        fromBlend += b[channel] * mask;
    }
    return lerp(fromSource, fromBlend, second);
}

float4 MixMain(float2 uv0 : TEXCOORD0, float2 uv1 : TEXCOORD1) : COLOR0
{
    float4 s = tex2D(SourceSampler, uv0), b = tex2D(BlendSampler, uv1);
#if MIX_BASE
    return MixChannels(s, b);
#else
    return float4(s.MIX_COLOUR, b.MIX_ALPHA);
#endif
}
