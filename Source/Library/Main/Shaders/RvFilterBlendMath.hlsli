// The blend filters' plain per-channel modes, shared by the filter pixel shaders of both
// backends: the mode value of source s and blend b (colours 0-1, BLEND_MODE the blend type) and
// the mix towards it by the blend picture's alpha times the blend ratio.
float3 BlendValue(float3 s, float3 b)
{
#if BLEND_MODE == 2
    return s * b;
#elif BLEND_MODE == 3
    return max(s - b, 0.0);
#elif BLEND_MODE == 4
    return min(s + b, 1.0);
#elif BLEND_MODE == 5
    return 1.0 - (1.0 - b) * (1.0 - s);
#elif BLEND_MODE == 9
    return min(s, b);
#elif BLEND_MODE == 10
    return max(s, b);
#elif BLEND_MODE == 13
    return min(s + b - 2.0 * s * b, 1.0);
#else
    return b;
#endif
}

float4 RatioBlend(float4 c, float4 b, float ratio)
{
    float f = b.a * ratio;
    return float4(c.rgb + (BlendValue(c.rgb, b.rgb) - c.rgb) * f, c.a);
}
