// Runs of the alpha mix: eight pixels at a time where the processor has AVX2, else four with SSE2.
#include "RvMemImgBlendSimd.h"

#include <cstdlib>
#include <cstring>

namespace Ruvio {

bool ProcessorHasAvx2() {
    // The check includes the system's saving of the wide registers.
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

bool MemImgKernelsUseAvx2() {
    static const bool use = [] {
        const char *path = std::getenv("RUVIO_SIMD");
        return ProcessorHasAvx2() && !(path != nullptr && _stricmp(path, "sse2") == 0);
    }();
    return use;
}

const char *MemImgKernelPath() { return MemImgKernelsUseAvx2() ? "AVX2" : "SSE2"; }

namespace {

// True when a block read of the count source pixels would see pixels before the writes to d that
// the one-pixel order makes first: the destination starts inside the source run, less than a
// block after it.
bool ReadsAheadOfWrites(const uint8_t *s, const uint8_t *d, int64_t count) {
    return d > s && d - s < 64 && d - s < count * 4;
}

// Sixteen pixels a step while they last, then four at a time.
template <class Mix>
int64_t MixRun32Sse2(const uint8_t *s, uint8_t *d, int64_t count, const Mix &lerp) {
    int64_t done = 0;
    for (; count - done >= 16; done += 16) {
        const __m128i *src = reinterpret_cast<const __m128i *>(s + done * 4);
        __m128i *dst = reinterpret_cast<__m128i *>(d + done * 4);
        __m128i s0 = _mm_loadu_si128(src), s1 = _mm_loadu_si128(src + 1);
        __m128i s2 = _mm_loadu_si128(src + 2), s3 = _mm_loadu_si128(src + 3);
        __m128i d0 = _mm_loadu_si128(dst), d1 = _mm_loadu_si128(dst + 1);
        __m128i d2 = _mm_loadu_si128(dst + 2), d3 = _mm_loadu_si128(dst + 3);
        _mm_storeu_si128(dst, lerp(s0, d0));
        _mm_storeu_si128(dst + 1, lerp(s1, d1));
        _mm_storeu_si128(dst + 2, lerp(s2, d2));
        _mm_storeu_si128(dst + 3, lerp(s3, d3));
    }
    while (count - done >= 4) {
        const __m128i *src = reinterpret_cast<const __m128i *>(s + done * 4);
        __m128i *dst = reinterpret_cast<__m128i *>(d + done * 4);
        _mm_storeu_si128(dst, lerp(_mm_loadu_si128(src), _mm_loadu_si128(dst)));
        done += 4;
    }
    return done;
}

}  // namespace

int64_t AlphaLerpRun32(const uint8_t *s, uint8_t *d, int64_t count, uint32_t p) {
    if (ReadsAheadOfWrites(s, d, count)) return 0;
    bool avx2 = MemImgKernelsUseAvx2();
    if (p == 128) {
        int64_t done = avx2 ? AlphaHalfRun32Avx2(s, d, count) : 0;
        return done + MixRun32Sse2(s + done * 4, d + done * 4, count - done, ALPHA_HALF_32X4());
    }
    int64_t done = avx2 ? AlphaLerpRun32Avx2(s, d, count, p) : 0;
    return done + MixRun32Sse2(s + done * 4, d + done * 4, count - done, ALPHA_LERP_32X4(p));
}

int64_t HalveRun32(const uint8_t *s, uint8_t *d, int64_t count) {
    if (ReadsAheadOfWrites(s, d, count)) return 0;
    int64_t done = MemImgKernelsUseAvx2() ? HalveRun32Avx2(s, d, count) : 0;
    return done + MixRun32Sse2(s + done * 4, d + done * 4, count - done, Halve32x4);
}

}  // namespace Ruvio
