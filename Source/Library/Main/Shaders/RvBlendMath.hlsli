// Pixel arithmetic shared by the base pixel shaders of both backends.
//
// Classes (the blend table's pixel-shader families): 0 plain, 1 colour blended towards the factor
// colour by the alpha, 2 inverted colour, 3 colour x 4, 4 colour premultiplied by the vertex
// alpha, 5 inverted and premultiplied, 6 x 4 and premultiplied.

// The colour of a class. colour is the texel colour modulated by the diffuse colour, inverted its
// inverted twin; alpha the pixel's alpha; diffuseAlpha the vertex alpha; factor the colour class 1
// blends towards.
float3 ClassColor(float3 colour, float3 inverted, float alpha, float diffuseAlpha, float3 factor)
{
#if CLASS == 0
    return colour;
#elif CLASS == 1
    return lerp(factor, colour, alpha);
#elif CLASS == 2
    return inverted;
#elif CLASS == 3
    return saturate(colour * 4.0);
#elif CLASS == 4
    return colour * diffuseAlpha;
#elif CLASS == 5
    return inverted * diffuseAlpha;
#else
    return saturate(colour * 4.0) * diffuseAlpha;
#endif
}

// Whether alpha passes a comparison with the reference (both 0-1, compared as 8-bit values).
// function is a comparison code 1-8 (never, less, equal, less-equal, greater, not-equal,
// greater-equal, always): code - 1 has one bit for each of less, equal and greater.
float AlphaTestPasses(float alpha, float reference, float function)
{
    float a = floor(alpha * 255.0 + 0.5);
    float r = floor(reference * 255.0 + 0.5);
    float code = function - 1.0;
    float greaterBit = code >= 4.0 ? 1.0 : 0.0;
    code -= greaterBit * 4.0;
    float equalBit = code >= 2.0 ? 1.0 : 0.0;
    code -= equalBit * 2.0;
    float lessBit = code >= 1.0 ? 1.0 : 0.0;
    float passes = (a < r ? lessBit : 0.0) + (a == r ? equalBit : 0.0) + (a > r ? greaterBit : 0.0);
    return passes;
}

// Whether alpha is above the reference, as 8-bit values (the default rule).
float AlphaAbove(float alpha, float reference)
{
    return floor(alpha * 255.0 + 0.5) > floor(reference * 255.0 + 0.5) ? 1.0 : 0.0;
}

// The texel colour and alpha of a textured draw. texel is the draw texture's sample, blendTexel
// the blend texture's; blend 0 plain, 1 cross-fade by factor.w, 2 wipe (alpha from the blend
// texture, offset by wipe.w and scaled by wipe.z), 3 alpha map.
void TexturedColor(float4 texel, float4 blendTexel, float4 diffuse, float4 factor, float4 wipe, int blend,
                   out float4 colourAlpha, out float3 inverted)
{
    float4 source = blend == 1 ? lerp(texel, blendTexel, factor.w) : texel;
#if IGNORE_COLOR
    float3 texColour = float3(1.0, 1.0, 1.0);
#else
    float3 texColour = source.rgb;
#endif
#if IGNORE_ALPHA
    float texAlpha = 1.0;
#else
    float texAlpha = source.a;
#endif
    float alpha = texAlpha;
    if (blend == 2)
        alpha = saturate(saturate(blendTexel.a + wipe.w) * wipe.z * texAlpha);
    else if (blend == 3)
        alpha = texAlpha * blendTexel.a;
    colourAlpha = float4(texColour * diffuse.rgb, alpha * diffuse.a);
    inverted = (1.0 - texColour) * diffuse.rgb;
}
