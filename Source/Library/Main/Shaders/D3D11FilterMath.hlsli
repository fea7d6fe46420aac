// The filter kinds of D3D11Filter.hlsl beyond the per-pixel colour filters. Each reads its
// constants from Param as the filter operations write them (see RvGraphicsFilterD3D11.cpp).

// Integer division of values known not to be negative (ps_4_0 divides unsigned only).
int Div(int a, int b)
{
    return (int)((uint)a / (uint)b);
}

float4 FromBytes(int3 rgb, float alpha)
{
    return float4(float3(rgb) / 255.0, alpha);
}

#if FILTER == 8
// One Gaussian pass: the centre tap and GAUSS_TAPS - 1 bilinear taps on each side, each of
// which averages a pair of texels. Param[0-3] the weights, Param[4-11] the tap offsets as
// (u, v) pairs, Param[12] the centres of the first and last texel of the pass rectangle:
// clamping to them repeats the edge texels as the software blur does.
float GaussWeight(int k)
{
    return Param[k / 4][k % 4];
}

float2 GaussOffset(int k)
{
    float4 pair = Param[4 + k / 2];
    return (k % 2) == 0 ? pair.xy : pair.zw;
}

float4 GaussPass(float2 uv)
{
    float2 lo = Param[12].xy, hi = Param[12].zw;
    float4 sum = SourceTexture.Sample(SourceSampler, clamp(uv, lo, hi)) * Param[0].x;
    [unroll] for (int k = 1; k < GAUSS_TAPS; ++k)
    {
        float2 offset = GaussOffset(k);
        sum += GaussWeight(k) * (SourceTexture.Sample(SourceSampler, clamp(uv + offset, lo, hi)) +
                                 SourceTexture.Sample(SourceSampler, clamp(uv - offset, lo, hi)));
    }
    return sum;
}
#endif

#if FILTER == 9
// The mean of DOWN_TAPS bilinear taps around the block centre (offsets in Param[0-7], two
// pairs a register).
float4 DownScale(float2 uv)
{
    float4 sum = float4(0.0, 0.0, 0.0, 0.0);
    [unroll] for (int k = 0; k < DOWN_TAPS; ++k)
    {
        float4 pair = Param[k / 2];
        sum += SourceTexture.Sample(SourceSampler, uv + ((k % 2) == 0 ? pair.xy : pair.zw));
    }
    return sum / DOWN_TAPS;
}
#endif

#if FILTER == 10
// Level: the input range (Param[1].xy, bytes) picks an entry of the 256-entry gamma table in
// the second texture (first texel at Param[2].xy), the output range (Param[1].zw) scales it.
int LevelChannel(int c)
{
    int inLo = (int)Param[1].x, inRange = (int)Param[1].y;
    int k;
    if (inRange == 0)
        k = c > inLo ? 255 : 0;
    else
        k = c < inLo ? 0 : min(Div((c - inLo) * 256, inRange), 255);
    int t = ByteOf(SecondTexture.Load(int3(int2(Param[2].xy) + int2(k, 0), 0)).r);
    return ((int)Param[1].z * 256 + t * (int)Param[1].w) >> 8;
}

float4 Level(float4 c)
{
    int3 v = Bytes3(c);
    return FromBytes(int3(LevelChannel(v.r), LevelChannel(v.g), LevelChannel(v.b)), c.a);
}
#endif

#if FILTER == 11 || FILTER == 12
// The integer HSL model of the software filters: lightness 0-255, saturation on 256, hue on
// 1536 for a full turn. HSL parts: (max, min, lightness, saturation).
int4 SplitHsl(int3 c)
{
    int high = max(c.r, max(c.g, c.b)), low = min(c.r, min(c.g, c.b));
    int l = (high + low) >> 1;
    int s = 0;
    if (high != low)
        s = Div((high - low) * 256, l <= 128 ? high + low : 512 - high - low);
    return int4(high, low, l, s);
}

int RebuildChannel(int c, int s, int l)
{
    c = c + (((128 - c) * (256 - s)) >> 8);
    if (l <= 128)
        return (2 * l * c) >> 8;
    return c + (((255 - c) * (l - 128) * 2) >> 8);
}

int3 Rebuild(int3 pure, int s, int l)
{
    return int3(RebuildChannel(pure.r, s, l), RebuildChannel(pure.g, s, l),
                RebuildChannel(pure.b, s, l));
}

// The distances of each channel from the maximum, on 256.
int3 HueDistances(int3 c, int4 p)
{
    int d = p.x - p.y;
    return int3(Div((p.x - c.r) * 256, d), Div((p.x - c.g) * 256, d), Div((p.x - c.b) * 256, d));
}
#endif

#if FILTER == 11
// Brightness scale: Param[1] holds the minimum and the 4.12 gain of the software form.
int3 PureColorOf(int3 c, int4 p)
{
    if (p.x == p.y)
        return int3(255, 0, 0);
    int3 k = HueDistances(c, p);
    if (c.r == p.x)
        return int3(255, k.b > k.g ? k.b - k.g : 0, k.b > k.g ? 0 : k.g - k.b);
    if (c.g == p.x)
        return int3(k.r > k.b ? 0 : k.b - k.r, 255, k.r > k.b ? k.r - k.b : 0);
    return int3(k.g > k.r ? k.g - k.r : 0, k.g > k.r ? 0 : k.r - k.g, 255);
}

float4 BrightScale(float4 c)
{
    int3 v = Bytes3(c);
    int4 p = SplitHsl(v);
    int l = ((p.z - (int)Param[1].x) * (int)Param[1].y) >> 12;
    if (l < 0)
        return float4(0.0, 0.0, 0.0, c.a);
    return FromBytes(Rebuild(PureColorOf(v, p), p.w, min(l, 255)), c.a);
}
#endif

#if FILTER == 12
// Hue, saturation and bright: Param[3] holds the hue step (on 1536), the saturation and the
// bright adjustments of the software form (on 256).
int Brighten(int c, int adjust)
{
    return adjust > 0 ? c + (((255 - c) * adjust) >> 8) : (c * (adjust + 256)) >> 8;
}

int3 PureColorOfHue(int h)
{
    int f = h & 255;
    if (h < 256)
        return int3(255, f, 0);
    if (h < 512)
        return int3(255 - f, 255, 0);
    if (h < 768)
        return int3(0, 255, f);
    if (h < 1024)
        return int3(0, 255 - f, 255);
    if (h < 1280)
        return int3(f, 0, 255);
    return int3(255, 0, 255 - f);
}

float4 Hsb(float4 c)
{
    int hueStep = (int)Param[3].x, adjust = (int)Param[3].z;
    int3 v = Bytes3(c);
    v = int3(Brighten(v.r, adjust), Brighten(v.g, adjust), Brighten(v.b, adjust));
    int4 p = SplitHsl(v);
    int s = min(((int)Param[3].y + 256) * p.w >> 8, 256);
#if HSB_HLOCK
    int h = hueStep == 1536 ? 0 : hueStep;
#else
    int h = 0;
    if (p.x != p.y)
    {
        int3 k = HueDistances(v, p);
        h = v.r == p.x ? k.b - k.g : v.g == p.x ? k.r - k.b + 512 : k.g - k.r + 1024;
        if (h < 0)
            h += 1536;
    }
    h += hueStep;
    if (h < 0)
        h += 1536;
    else if (h >= 1536)
        h -= 1536;
#endif
    return FromBytes(Rebuild(PureColorOfHue(h), s, p.z), c.a);
}
#endif

#if FILTER == 13
// YUV to RGB in the software form's 17.15 fixed point. The luma is the blue byte of the source,
// U and V the blue and green bytes of the chroma texel that serves the pixel's block.
// Param[1]: block size, chroma picture size; Param[2]: chroma origin texel, half widths of the
// luma and chroma pictures; Param[3]: pass target origin, luma origin texel; Param[4-6] pick the
// Y, U and V components: plane graphs of one or two channels hold them in red and green.
// Without a chroma picture (YUV_CHROMA 0) the chroma is neutral, U = V = 128: the luma's grey.
int Clamp15(int v)
{
    return v < 0 ? 0 : v < 255 * 32768 + 1 ? v >> 15 : 255;
}

float4 YuvToRgb(float2 position)
{
    int2 at = int2(floor(position - Param[3].xy));
    int2 luma = int2(Param[3].zw) + at;
    int y = ByteOf(dot(SourceTexture.Load(int3(luma, 0)), Param[4])) * 32768;
#if YUV_CHROMA
    int2 block = int2(Param[1].xy), chromaSize = int2(Param[1].zw);
    int2 chroma = min(int2(Div(at.x, block.x), Div(at.y, block.y)), chromaSize - 1);
    float4 uv = SecondTexture.Load(int3(int2(Param[2].xy) + chroma, 0));
    int u = ByteOf(dot(uv, Param[5])) - 128, v = ByteOf(dot(uv, Param[6])) - 128;
#else
    int u = 0, v = 0;
#endif
    int3 rgb = int3(Clamp15(y + v * 45940), Clamp15(y - u * 11272 - v * 23396),
                    Clamp15(y + u * 58064));
#if YUV_ALPHA
    int lumaHalf = (int)Param[2].z, chromaHalf = (int)Param[2].w;
    int ya = ByteOf(dot(SourceTexture.Load(int3(luma + int2(lumaHalf, 0), 0)), Param[4]));
    int va = 128;
#if YUV_CHROMA
    if (chroma.x + chromaHalf < chromaSize.x)
        va = ByteOf(dot(SecondTexture.Load(int3(int2(Param[2].xy) + chroma + int2(chromaHalf, 0), 0)),
                        Param[6]));
#endif
    return FromBytes(rgb, Clamp15(ya * 32768 + (va - 128) * 45940) / 255.0);
#else
    return FromBytes(rgb, 1.0);
#endif
}
#endif

#if FILTER == 14
// Bicubic (SCALE_TAPS 4) or Lanczos-3 (6) scaling of the source rectangle (origin texel and
// size in Param[2]) to the full size in Param[1].zw, whose top-left pixel is the pass target's
// Param[1].xy. Tap weights follow the software scaler: the largest takes up what the rounded
// sum misses of 1, and positions are clamped to the rectangle.
float ScaleWeight(float t)
{
    t = abs(t);
#if SCALE_TAPS == 4
    if (t <= 1.0)
        return (1.5 * t - 2.5) * t * t + 1.0;
    if (t < 2.0)
        return ((-0.5 * t + 2.5) * t - 4.0) * t + 2.0;
    return 0.0;
#else
    if (t < 1e-6)
        return 1.0;
    if (t >= 3.0)
        return 0.0;
    const float pi = 3.14159265;
    return 3.0 * sin(pi * t) * sin(pi * t / 3.0) / (pi * pi * t * t);
#endif
}

// The tap weights of one direction: taps 0-3 in low, 4-5 (Lanczos-3 only) in high.
struct SCALE_TAPS_WEIGHTS
{
    float4 low;
    float2 high;
};

SCALE_TAPS_WEIGHTS TapWeights(float frac)
{
    const float before = SCALE_TAPS / 2 - 1;
    SCALE_TAPS_WEIGHTS w;
    w.low = float4(ScaleWeight(frac + before), ScaleWeight(frac + before - 1.0),
                   ScaleWeight(frac + before - 2.0), ScaleWeight(frac + before - 3.0));
#if SCALE_TAPS == 6
    w.high = float2(ScaleWeight(frac + before - 4.0), ScaleWeight(frac + before - 5.0));
#else
    w.high = float2(0.0, 0.0);
#endif
    float missing = 1.0 - dot(w.low, float4(1.0, 1.0, 1.0, 1.0)) - w.high.x - w.high.y;
    float largest = max(max(max(w.low.x, w.low.y), max(w.low.z, w.low.w)), max(w.high.x, w.high.y));
    if (w.low.x == largest)
        w.low.x += missing;
    else if (w.low.y == largest)
        w.low.y += missing;
    else if (w.low.z == largest)
        w.low.z += missing;
    else if (w.low.w == largest)
        w.low.w += missing;
    else if (w.high.x == largest)
        w.high.x += missing;
    else
        w.high.y += missing;
    return w;
}

float TapWeight(SCALE_TAPS_WEIGHTS w, int k)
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

float4 Scale(float2 position)
{
    const int before = SCALE_TAPS / 2 - 1;
    float2 at = floor(position) - Param[1].xy;
    float2 size = Param[2].zw;
    float2 centre = (at + 0.5) * size / Param[1].zw - 0.5;
    float2 base = floor(centre);
    SCALE_TAPS_WEIGHTS across = TapWeights(centre.x - base.x);
    SCALE_TAPS_WEIGHTS down = TapWeights(centre.y - base.y);
    int2 origin = int2(Param[2].xy), last = int2(size) - 1;
    int2 first = int2(base) - before;
    float4 sum = float4(0.0, 0.0, 0.0, 0.0);
    [unroll] for (int j = 0; j < SCALE_TAPS; ++j)
    {
        int y = clamp(first.y + j, 0, last.y);
        float4 row = float4(0.0, 0.0, 0.0, 0.0);
        [unroll] for (int i = 0; i < SCALE_TAPS; ++i)
        {
            int x = clamp(first.x + i, 0, last.x);
            row += TapWeight(across, i) * SourceTexture.Load(int3(origin + int2(x, y), 0));
        }
        sum += TapWeight(down, j) * row;
    }
    return saturate(sum);
}
#endif

#if FILTER == 15
// Channel mix: a selector 0-3 takes the source's R, G, B or A, 4-7 the second picture's.
float MixChannel(float4 s, float4 b, float selector)
{
    float index = floor(selector);
    float second = step(4.0, index);
    float4 mask = saturate(1.0 - abs(float4(0.0, 1.0, 2.0, 3.0) - (index - 4.0 * second)));
    return lerp(dot(s, mask), dot(b, mask), second);
}
#endif

#if FILTER == 16
float FixedChannel(float4 s, float4 b, int selector)
{
    float4 from = selector < 4 ? s : b;
    int channel = selector & 3;
    return channel == 0 ? from.r : channel == 1 ? from.g : channel == 2 ? from.b : from.a;
}
#endif

#if FILTER == 6
// The blend modes from overlay on, counted as the software blend counts them; r is the blend
// ratio on 256.
int Min255(int v)
{
    return min(v, 255);
}

int HardMix(int s, int b)
{
    return Min255(((((256 - b) * s + b * 256) * 2) >> 8) - 255);
}

int ModeValue(int s, int b)
{
#if BLEND_MODE == 6
    return s < 128 ? (b * s * 2) >> 8 : HardMix(s, b);
#elif BLEND_MODE == 7
    return b == 255 ? 255 : Min255(Div(s * 256, 255 - b));
#elif BLEND_MODE == 8
    return max(255 - Div((255 - s) * 256, b + 1), 0);
#elif BLEND_MODE == 11
    float bn = b / 255.0;
    float e = b < 128 ? (1.0 - bn) * 2.0 : 0.5 / bn;
    return clamp((int)(pow(s / 255.0, e) * 255.0), 0, 255);
#elif BLEND_MODE == 12
    return b < 128 ? (s * b * 2) >> 8 : HardMix(s, b);
#else
    return s;
#endif
}

int MultipliedAlpha(int sa, int ba, int r)
{
    return ((sa * 65536 + (((ba * sa) >> 8) - sa) * r * 255) >> 16) & 255;
}

float4 IntegerBlend(float4 sc, float4 bc, int r)
{
    int4 s = int4(sc * 255.0 + 0.5), b = int4(bc * 255.0 + 0.5);
#if BLEND_MODE == 14
    int t = (b.a * r) >> 8, u = 256 - t;
    int d = s.a * u + t * 256;
    if (d == 0)
        return float4(0.0, 0.0, 0.0, 0.0);
    uint3 part = uint3(s.rgb) * (uint)(s.a * u) + uint3(b.rgb) * (uint)(t * 256);
    return FromBytes(int3(part / (uint)d), (float)(d >> 8) / 255.0);
#elif BLEND_MODE == 15
    int t = (b.a * r) >> 8;
    int d = ((256 - t) * s.a + t * 256) >> 8;
    if (d == 0)
        return float4(0.0, 0.0, 0.0, 0.0);
    float alpha = floor(((256 - t) * s.a + t * 256) / 256.0) / 255.0;
    uint3 sum = uint3(b.rgb * t + s.rgb * s.a);
    return FromBytes(min(int3(sum / (uint)d), 255), alpha);
#elif BLEND_MODE == 16
    return float4(sc.rgb, MultipliedAlpha(s.a, b.a, r) / 255.0);
#elif BLEND_MODE == 17
    int a = MultipliedAlpha(s.a, b.a, r);
    if (s.a == 0)
        return float4(0.0, 0.0, 0.0, a / 255.0);
    int3 straight = min(int3(uint3(s.rgb * 256) / (uint)s.a), 255);
    return FromBytes((a * straight) >> 8, a / 255.0);
#else
    int f = b.a * r;
    int3 v = int3(ModeValue(s.r, b.r), ModeValue(s.g, b.g), ModeValue(s.b, b.b));
    return FromBytes((s.rgb * 65536 + (v - s.rgb) * f) >> 16, sc.a);
#endif
}
#endif
