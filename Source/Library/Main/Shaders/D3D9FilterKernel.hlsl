// Direct3D 9 image filters that read neighbouring pixels or count in integers: the Gaussian
// pass, the down-scale, the bicubic and Lanczos-3 scalers, the brightness scale, hue /
// saturation / bright and YUV to RGB. FILTER picks the kind; the pass source is on s0 at
// TEXCOORD0, a second picture on s1; the constants start at c0 as RvGraphicsFilterD3D9.cpp
// writes them.
//
// Shader model 3.0 pixel shaders need a vertex shader of the same model: PassVertexMain takes
// the pass's corners from screen positions to clip space.
//
// FILTER: 20 Gaussian pass (GAUSS_TAPS), 21 down-scale (DOWN_TAPS), 22 scaling (SCALE_TAPS),
// 23 brightness scale, 24 HSB with an absolute hue, 25 YUV to RGB (YUV_ALPHA,
// YUV_CHROMA), 26 and 27 the two passes of HSB with a relative hue: RGB to packed HSB, packed
// HSB to RGB.
//
// Shader model 3.0 has no integers: the kinds whose software forms count in integers count in
// floats that hold whole numbers exactly (below 2^24), divide with a half added so that the
// quotient never rounds down across a whole number, and shift by dividing by powers of two.
sampler2D SourceSampler : register(s0);
sampler2D SecondSampler : register(s1);
float4 Param[24] : register(c0);

// The pixel a VPOS names, whether the rasterizer gives pixel corners or centres.
float2 PixelOf(float2 vpos)
{
    return floor(vpos + 0.25);
}

// Point sample of texel t of a texture whose texel size is inverseSize.
float4 Texel(sampler2D s, float2 t, float2 inverseSize)
{
    return tex2Dlod(s, float4((t + 0.5) * inverseSize, 0.0, 0.0));
}

float3 Bytes3(float4 c)
{
    return floor(c.rgb * 255.0 + 0.5);
}

float ByteOf(float v)
{
    return floor(v * 255.0 + 0.5);
}

// Whole-number division of a value that is not negative by a positive whole number.
float Div(float a, float b)
{
    return floor((a + 0.5) / b);
}

// An arithmetic right shift by n bits: a floor division by 2^n, exact for whole numbers.
float Shift(float a, float twoToN)
{
    return floor(a / twoToN);
}

// The low 8 bits of a whole number, as the software forms store a channel.
float Low8(float v)
{
    return v - 256.0 * floor(v / 256.0);
}

float4 FromBytes(float3 rgb, float alpha)
{
    return float4(rgb / 255.0, alpha);
}

#if FILTER == 20
// One Gaussian pass: the centre tap and GAUSS_TAPS - 1 bilinear taps on each side, each of which
// averages a pair of texels. Param[0] the texture size, Param[1-4] the 16 weights, Param[5-20]
// the tap offsets (u, v), Param[21] the centres of the first and last texel of the pass
// rectangle: clamping to them repeats the edge texels as the software blur does.
float4 GaussPass(float2 uv)
{
    float2 lo = Param[21].xy, hi = Param[21].zw;
    float4 sum = tex2D(SourceSampler, clamp(uv, lo, hi)) * Param[1].x;
    [unroll] for (int k = 1; k < GAUSS_TAPS; ++k)
    {
        float2 offset = Param[5 + k].xy;
        sum += Param[1 + k / 4][k % 4] * (tex2D(SourceSampler, clamp(uv + offset, lo, hi)) +
                                          tex2D(SourceSampler, clamp(uv - offset, lo, hi)));
    }
    return sum;
}
#endif

#if FILTER == 21
// The mean of DOWN_TAPS bilinear taps around the block centre, one offset a register.
float4 DownScale(float2 uv)
{
    float4 sum = float4(0.0, 0.0, 0.0, 0.0);
    [unroll] for (int k = 0; k < DOWN_TAPS; ++k)
        sum += tex2D(SourceSampler, uv + Param[k].xy);
    return sum * (1.0 / DOWN_TAPS);
}
#endif

#if FILTER == 22
// Bicubic (SCALE_TAPS 4) or Lanczos-3 (6) scaling of the source rectangle (origin texel and
// size in Param[2]) to the full size in Param[3].zw, whose top-left pixel is the pass target's
// Param[3].xy; Param[4].xy the source's texel size. Tap weights follow the software scaler: the
// largest takes up what the rounded sum misses of 1, and positions are clamped to the rectangle.
// The weights of one direction for the taps at distances t = frac + before - k (k = 0-3 in low,
// 4-5 in high), worked out four at a time.
#if SCALE_TAPS == 4
float4 ScaleWeights(float4 t)
{
    t = abs(t);
    float4 near = (1.5 * t - 2.5) * t * t + 1.0;
    float4 far = ((-0.5 * t + 2.5) * t - 4.0) * t + 2.0;
    return t <= 1.0 ? near : t < 2.0 ? far : 0.0;
}
#else
// Lanczos-3: sin(pi t) and sin(pi t / 3) of the taps follow from those of frac by the angle
// sums, since the taps lie whole numbers m apart: sin(pi (f + m)) = (-1)^m sin(pi f) and
// sin(pi (f + m) / 3) = sin(pi f / 3) cos(pi m / 3) + cos(pi f / 3) sin(pi m / 3).
float4 LanczosWeights(float4 t, float4 parity, float4 cosM, float4 sinM, float3 base)
{
    const float pi = 3.14159265;
    float4 s1 = parity * base.x;
    float4 s3 = base.y * cosM + base.z * sinM;
    float4 w = 3.0 * s1 * s3 / max(pi * pi * t * t, 1e-12);
    w = abs(t) < 1e-6 ? 1.0 : w;
    return abs(t) >= 3.0 ? 0.0 : w;
}
#endif

// The tap weights of one direction: taps 0-3 in low, 4-5 (Lanczos-3 only) in high.
struct SCALE_WEIGHTS
{
    float4 low;
    float2 high;
};

SCALE_WEIGHTS TapWeights(float frac)
{
    SCALE_WEIGHTS w;
#if SCALE_TAPS == 4
    w.low = ScaleWeights(frac + float4(1.0, 0.0, -1.0, -2.0));
    w.high = float2(0.0, 0.0);
#else
    const float pi = 3.14159265;
    float3 base = float3(sin(pi * frac), sin(pi * frac / 3.0), cos(pi * frac / 3.0));
    // m = 2, 1, 0, -1, -2, -3
    const float h = 0.866025404;
    float4 low = LanczosWeights(frac + float4(2.0, 1.0, 0.0, -1.0), float4(1.0, -1.0, 1.0, -1.0),
                                float4(-0.5, 0.5, 1.0, 0.5), float4(h, h, 0.0, -h), base);
    float4 high = LanczosWeights(frac + float4(-2.0, -3.0, 0.0, 0.0), float4(1.0, -1.0, 0.0, 0.0),
                                 float4(-0.5, -1.0, 0.0, 0.0), float4(-h, 0.0, 0.0, 0.0), base);
    w.low = low;
    w.high = high.xy;
#endif
    float missing = 1.0 - dot(w.low, float4(1.0, 1.0, 1.0, 1.0)) - w.high.x - w.high.y;
    float largest = max(max(max(w.low.x, w.low.y), max(w.low.z, w.low.w)), max(w.high.x, w.high.y));
    // The first weight equal to the largest takes up what is missing.
    float4 isLow = w.low == largest ? 1.0 : 0.0;
    float2 isHigh = w.high == largest ? 1.0 : 0.0;
    float4 firstLow = isLow * float4(1.0, 1.0 - isLow.x, (1.0 - isLow.x) * (1.0 - isLow.y),
                                     (1.0 - isLow.x) * (1.0 - isLow.y) * (1.0 - isLow.z));
    float noLow = 1.0 - dot(firstLow, float4(1.0, 1.0, 1.0, 1.0));
    float2 firstHigh = noLow * float2(isHigh.x, 1.0 - isHigh.x);
    w.low += firstLow * missing;
    w.high += firstHigh * missing;
    return w;
}

float TapWeight(SCALE_WEIGHTS w, int k)
{
    if (k == 0)
        return w.low.x;
    if (k == 1)
        return w.low.y;
    if (k == 2)
        return w.low.z;
    if (k == 3)
        return w.low.w;
    if (k == 4)
        return w.high.x;
    return w.high.y;
}

float4 Scale(float2 vpos)
{
    const float before = SCALE_TAPS / 2 - 1;
    float2 at = PixelOf(vpos) - Param[3].xy;
    float2 size = Param[2].zw;
    float2 centre = (at + 0.5) * size / Param[3].zw - 0.5;
    float2 base = floor(centre);
    SCALE_WEIGHTS across = TapWeights(centre.x - base.x);
    SCALE_WEIGHTS down = TapWeights(centre.y - base.y);
    // Texture coordinates of the taps' texel centres, clamped to the rectangle.
    float2 last = size - 1.0;
    float2 first = base - before;
    float4 xLow = (Param[2].x + clamp(first.x + float4(0.0, 1.0, 2.0, 3.0), 0.0, last.x) + 0.5) * Param[4].x;
    float4 yLow = (Param[2].y + clamp(first.y + float4(0.0, 1.0, 2.0, 3.0), 0.0, last.y) + 0.5) * Param[4].y;
    float2 xHigh = (Param[2].x + clamp(first.x + float2(4.0, 5.0), 0.0, last.x) + 0.5) * Param[4].x;
    float2 yHigh = (Param[2].y + clamp(first.y + float2(4.0, 5.0), 0.0, last.y) + 0.5) * Param[4].y;
    float xs[6] = {xLow.x, xLow.y, xLow.z, xLow.w, xHigh.x, xHigh.y};
    float4 sum = float4(0.0, 0.0, 0.0, 0.0);
    // The rows run as a loop (the unrolled form does not fit the instruction slots); each picks
    // its weight and texture row with a mask.
    [loop] for (int j = 0; j < SCALE_TAPS; ++j)
    {
        float fj = j;
        float4 pickLow = fj == float4(0.0, 1.0, 2.0, 3.0) ? 1.0 : 0.0;
        float2 pickHigh = fj == float2(4.0, 5.0) ? 1.0 : 0.0;
        float weight = dot(down.low, pickLow) + dot(down.high, pickHigh);
        float y = dot(yLow, pickLow) + dot(yHigh, pickHigh);
        float4 row = float4(0.0, 0.0, 0.0, 0.0);
        [unroll] for (int i = 0; i < SCALE_TAPS; ++i)
            row += TapWeight(across, i) * tex2Dlod(SourceSampler, float4(xs[i], y, 0.0, 0.0));
        sum += weight * row;
    }
    return saturate(sum);
}
#endif

#if FILTER == 23 || FILTER == 24 || FILTER == 26 || FILTER == 27
// The integer HSL model of the software filters: lightness 0-255, saturation on 256, hue on
// 1536 for a full turn. HSL parts: (max, min, lightness, saturation).
float4 SplitHsl(float3 c)
{
    float high = max(c.r, max(c.g, c.b)), low = min(c.r, min(c.g, c.b));
    float l = Shift(high + low, 2.0);
    float s = 0.0;
    if (high != low)
        s = Div((high - low) * 256.0, l <= 128.0 ? high + low : 512.0 - high - low);
    return float4(high, low, l, s);
}

float RebuildChannel(float c, float s, float l)
{
    c = c + Shift((128.0 - c) * (256.0 - s), 256.0);
    if (l <= 128.0)
        return Shift(2.0 * l * c, 256.0);
    return c + Shift((255.0 - c) * (l - 128.0) * 2.0, 256.0);
}

float3 Rebuild(float3 pure, float s, float l)
{
    return float3(Low8(RebuildChannel(pure.r, s, l)), Low8(RebuildChannel(pure.g, s, l)),
                  Low8(RebuildChannel(pure.b, s, l)));
}

// The distances of each channel from the maximum, on 256.
float3 HueDistances(float3 c, float4 p)
{
    float d = p.x - p.y;
    return float3(Div((p.x - c.r) * 256.0, d), Div((p.x - c.g) * 256.0, d),
                  Div((p.x - c.b) * 256.0, d));
}
#endif

#if FILTER == 23
// Brightness scale: Param[1] holds the minimum and the software form's 4.12 gain split into its
// whole part and its twelve fraction bits, so that no product leaves the exact range.
float3 PureColorOf(float3 c, float4 p)
{
    if (p.x == p.y)
        return float3(255.0, 0.0, 0.0);
    float3 k = HueDistances(c, p);
    if (c.r == p.x)
        return float3(255.0, k.b > k.g ? k.b - k.g : 0.0, k.b > k.g ? 0.0 : k.g - k.b);
    if (c.g == p.x)
        return float3(k.r > k.b ? 0.0 : k.b - k.r, 255.0, k.r > k.b ? k.r - k.b : 0.0);
    return float3(k.g > k.r ? k.g - k.r : 0.0, k.g > k.r ? 0.0 : k.r - k.g, 255.0);
}

float4 BrightScale(float4 c)
{
    float3 v = Bytes3(c);
    float4 p = SplitHsl(v);
    float a = p.z - Param[1].x;
    float l = a * Param[1].y + floor(a * Param[1].z / 4096.0);
    if (l < 0.0)
        return float4(0.0, 0.0, 0.0, c.a);
    return FromBytes(Rebuild(PureColorOf(v, p), p.w, min(l, 255.0)), c.a);
}
#endif

#if FILTER == 24 || FILTER == 26 || FILTER == 27
// Hue, saturation and bright: Param[3] holds the hue step (on 1536), the saturation and the
// bright adjustments of the software form (on 256).
float Brighten(float c, float adjust)
{
    return adjust > 0.0 ? c + Shift((255.0 - c) * adjust, 256.0) : Shift(c * (adjust + 256.0), 256.0);
}

float3 PureColorOfHue(float h)
{
    float f = h - 256.0 * floor(h / 256.0);
    if (h < 256.0)
        return float3(255.0, f, 0.0);
    if (h < 512.0)
        return float3(255.0 - f, 255.0, 0.0);
    if (h < 768.0)
        return float3(0.0, 255.0, f);
    if (h < 1024.0)
        return float3(0.0, 255.0 - f, 255.0);
    if (h < 1280.0)
        return float3(f, 0.0, 255.0);
    return float3(255.0, 0.0, 255.0 - f);
}

// The brightened bytes of a colour.
float3 BrightenedBytes(float4 c)
{
    float3 v = Bytes3(c);
    float adjust = Param[3].z;
    return float3(Brighten(v.r, adjust), Brighten(v.g, adjust), Brighten(v.b, adjust));
}

// The adjusted saturation, 0 to 256.
float AdjustedSaturation(float4 p)
{
    return min(Shift((Param[3].y + 256.0) * p.w, 256.0), 256.0);
}
#endif

#if FILTER == 24
float4 Hsb(float4 c)
{
    float3 v = BrightenedBytes(c);
    float4 p = SplitHsl(v);
    float h = Param[3].x == 1536.0 ? 0.0 : Param[3].x;
    return FromBytes(Rebuild(PureColorOfHue(h), AdjustedSaturation(p), p.z), c.a);
}
#endif

#if FILTER == 26
// The colour's hue turned by the step, 0 to 1535.
float TurnedHue(float3 v, float4 p)
{
    float h = 0.0;
    if (p.x != p.y)
    {
        float3 k = HueDistances(v, p);
        h = v.r == p.x ? k.b - k.g : v.g == p.x ? k.r - k.b + 512.0 : k.g - k.r + 1024.0;
        if (h < 0.0)
            h += 1536.0;
    }
    h += Param[3].x;
    if (h < 0.0)
        h += 1536.0;
    else if (h >= 1536.0)
        h -= 1536.0;
    return h;
}

// The first pass: lightness, the hue's low byte, the hue's sixth of the turn with the
// saturation's ninth bit above it, and the saturation's low byte, each a byte of the target.
float4 RgbToHsb(float4 c)
{
    float3 v = BrightenedBytes(c);
    float4 p = SplitHsl(v);
    float h = TurnedHue(v, p), s = AdjustedSaturation(p);
    float sixth = floor(h / 256.0), high = s >= 256.0 ? 1.0 : 0.0;
    return float4(p.z, h - 256.0 * sixth, sixth + 8.0 * high, s - 256.0 * high) / 255.0;
}
#endif

#if FILTER == 27
// The second pass: the colour of the packed hue, saturation and lightness, with the alpha of
// the run's source on s1.
float4 HsbToRgb(float4 packed, float alpha)
{
    float4 b = floor(packed * 255.0 + 0.5);
    float high = floor(b.b / 8.0);
    float h = (b.b - 8.0 * high) * 256.0 + b.g, s = b.a + 256.0 * high;
    return FromBytes(Rebuild(PureColorOfHue(h), s, b.r), alpha);
}
#endif

#if FILTER == 25
// YUV to RGB in the software form's 17.15 fixed point, counted in whole numbers of 1 / 32768
// split so that each product stays exact. The luma is the blue byte of the source, U and V the
// blue and green bytes of the chroma texel that serves the pixel's block. Param[1]: block size,
// chroma picture size; Param[2]: chroma origin texel, half widths of the luma and chroma
// pictures; Param[3]: pass target origin, luma origin texel; Param[4]: the texel sizes of the
// luma and the chroma textures; Param[5-7] pick the Y, U and V components: the plane graphs of
// one or two channels hold them elsewhere (luminance, or luminance and alpha). Without a chroma
// picture (YUV_CHROMA 0) the chroma is neutral, U = V = 128: the luma's grey.
float Clamp15(float whole, float part)
{
    // whole x 32768 + part, with |part| < 2^24: the 15-bit shift of the software form.
    float v = whole + floor(part / 32768.0);
    return whole * 32768.0 + part < 0.0 ? 0.0 : min(v, 255.0);
}

float4 YuvToRgb(float2 vpos)
{
    float2 at = PixelOf(vpos) - Param[3].xy;
    float2 luma = Param[3].zw + at;
    float y = ByteOf(dot(Texel(SourceSampler, luma, Param[4].xy), Param[5]));
#if YUV_CHROMA
    float2 chromaSize = Param[1].zw;
    float2 chroma = min(floor((at + 0.5) / Param[1].xy), chromaSize - 1.0);
    float4 uv = Texel(SecondSampler, Param[2].xy + chroma, Param[4].zw);
    float u = ByteOf(dot(uv, Param[6])) - 128.0, v = ByteOf(dot(uv, Param[7])) - 128.0;
#else
    float u = 0.0, v = 0.0;
#endif
    float3 rgb = float3(Clamp15(y, v * 45940.0), Clamp15(y, -u * 11272.0 - v * 23396.0),
                        Clamp15(y, u * 58064.0));
#if YUV_ALPHA
    float ya = ByteOf(dot(Texel(SourceSampler, luma + float2(Param[2].z, 0.0), Param[4].xy), Param[5]));
    float va = 128.0;
#if YUV_CHROMA
    if (chroma.x + Param[2].w < chromaSize.x)
        va = ByteOf(dot(Texel(SecondSampler, Param[2].xy + chroma + float2(Param[2].w, 0.0),
                              Param[4].zw), Param[7]));
#endif
    return FromBytes(rgb, Clamp15(ya, (va - 128.0) * 45940.0) / 255.0);
#else
    return FromBytes(rgb, 1.0);
#endif
}
#endif

#if FILTER == 21
float4 FilterMain(float2 uv0 : TEXCOORD0) : COLOR0
{
    return DownScale(uv0);
}
#elif FILTER == 27
float4 FilterMain(float2 uv0 : TEXCOORD0, float2 uv1 : TEXCOORD1) : COLOR0
{
    return HsbToRgb(tex2D(SourceSampler, uv0), tex2D(SecondSampler, uv1).a);
}
#else
float4 FilterMain(float2 uv0 : TEXCOORD0, float2 vpos : VPOS) : COLOR0
{
#if FILTER == 20
    return GaussPass(uv0);
#elif FILTER == 22
    return Scale(vpos);
#elif FILTER == 23
    return BrightScale(tex2D(SourceSampler, uv0));
#elif FILTER == 24
    return Hsb(tex2D(SourceSampler, uv0));
#elif FILTER == 25
    return YuvToRgb(vpos);
#elif FILTER == 26
    return RgbToHsb(tex2D(SourceSampler, uv0));
#else
    return tex2D(SourceSampler, uv0);
#endif
}
#endif

// The pass vertex shader. The corners come as screen positions, pixel centres on whole numbers
// and the pass's edges half a pixel before them; Direct3D 9 puts clip-space -1 on the centre of
// the first pixel, so PassTransform (c0) holds 2 / width, -2 / height of the target and the
// clip-space position of screen position 0: (-1, 1).
float4 PassTransform : register(c0);

struct PASS_VERTEX
{
    float4 Position : POSITION;
    float2 Uv0 : TEXCOORD0;
    float2 Uv1 : TEXCOORD1;
};

PASS_VERTEX PassVertexMain(float4 position : POSITION, float2 uv0 : TEXCOORD0, float2 uv1 : TEXCOORD1)
{
    PASS_VERTEX o;
    o.Position = float4(position.xy * PassTransform.xy + PassTransform.zw, 0.0, 1.0);
    o.Uv0 = uv0;
    o.Uv1 = uv1;
    return o;
}
