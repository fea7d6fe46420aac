// Resampling (a windowed sinc in fixed point over the module's sine table) and time stretch
// (whole periods repeated or skipped where a lag search finds them, joined by linear crossfades),
// and the pitch change and time stretch of a sound load built from the two.
#include "RvSoundResample.h"

#include "RvCLib.h"
#include "RvMemory.h"
#include "RvSoftSound.h"

namespace Ruvio {

namespace {

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
constexpr int kTapsEachSide = 64;

// Two plain soft sounds that the tools can work between.
bool AreToolPair(SOFT_SOUND_RECORD *src, SOFT_SOUND_RECORD *dst) {
    return src != nullptr && dst != nullptr && src->Format.wFormatTag == dst->Format.wFormatTag &&
           src->Format.nChannels == dst->Format.nChannels &&
           src->Format.nSamplesPerSec == dst->Format.nSamplesPerSec &&
           src->Format.wBitsPerSample == dst->Format.wBitsPerSample && src->SampleCount != dst->SampleCount;
}

// ---- Resampling ----

// Kernel weight (16384 = 1) at a distance d in 1/128 sample: sin(pi x) / (pi x) with x = d / 128,
// under the raised cosine (1 + cos(pi x / 128.5)) / 2. Indices into the sine table wrap at 65536.
int KernelWeight(int64_t d) {
    int sinc = 16384;
    if (d != 0) sinc = static_cast<int>(SoundSineTable[(d * 256) & 0xFFFF] * 16384 / (d * 402));
    int window = SoundSineTable[(d * 65536 / 32896 + 16384) & 0xFFFF] * 8192 / 16384 + 8192;
    return sinc * window / 16384;
}

int64_t ClampTap(int64_t k, int64_t count) {
    if (k < 0) k = 0;
    if (k >= count) k = count - 1;
    return k;
}

void ResampleFloat(const float *in, int64_t n, float *out, int64_t m, int channels) {
    FillBytes(out, 0, static_cast<int>(m * channels * static_cast<int64_t>(sizeof(float))));
    if (n == 0) return;
    int64_t i = 0, h = 0;
    for (int64_t j = 0; j < m; j++) {
        int64_t first = ClampTap(i - kTapsEachSide + (h > 0 ? 1 : 0), n);
        int64_t last = ClampTap(i + kTapsEachSide, n);
        h += n;
        i += h / m;
        h %= m;
        int64_t d = (i - first) * 128 + h * 128 / m;
        float *frame = out + j * channels;
        for (int64_t k = first; k <= last; k++, d -= 128) {
            float weight = static_cast<float>(KernelWeight(d)) * (1.0f / 16384.0f);
            const float *tap = in + k * channels;
            for (int c = 0; c < channels; c++) frame[c] += tap[c] * weight;
        }
    }
}

// ---- Time stretch ----

// Per sample type: silence, the correlation product and the crossfade.
int64_t Product(uint8_t a, uint8_t b) { return (static_cast<int>(a) - 128) * (static_cast<int>(b) - 128) / 128; }
int64_t Product(int16_t a, int16_t b) { return static_cast<int>(a) * b / 32768; }
float Product(float a, float b) { return a * b; }

// (L - t) parts of a and t parts of b.
uint8_t Mix(uint8_t a, uint8_t b, int64_t length, int64_t t) {
    return static_cast<uint8_t>(((length - t) * a + t * b) / length);
}
int16_t Mix(int16_t a, int16_t b, int64_t length, int64_t t) {
    return static_cast<int16_t>(((length - t) * a + t * b) / length);
}
float Mix(float a, float b, int64_t length, int64_t t) {
    return (static_cast<float>(length - t) * a + static_cast<float>(t) * b) / static_cast<float>(length);
}

template <typename Sample>
struct STRETCH_JOB {
    const Sample *In;
    int64_t N;  // source frames
    Sample *Out;
    int64_t M;  // destination frames
    int Channels;
    Sample Silence;
    int Window;
    int LagMin;
    int LagMax;

    // Frames beyond the source read as silence; frames beyond the destination are dropped.
    Sample Read(int64_t frame, int c) const { return frame < N ? In[frame * Channels + c] : Silence; }
    void Write(int64_t frame, int c, Sample value) {
        if (frame < M) Out[frame * Channels + c] = value;
    }
    void CopyFrames(int64_t to, int64_t from, int64_t count) {
        for (int64_t t = 0; t < count && to + t < M; t++)
            for (int c = 0; c < Channels; c++) Write(to + t, c, Read(from + t, c));
    }
    // Output to + t gets (L - t) parts of the frame at a + t and t parts of the frame at b + t.
    void Crossfade(int64_t to, int64_t a, int64_t b, int64_t length) {
        for (int64_t t = 0; t < length && to + t < M; t++)
            for (int c = 0; c < Channels; c++) Write(to + t, c, Mix(Read(a + t, c), Read(b + t, c), length, t));
    }
    void FillSilence(int64_t from) {
        for (int64_t frame = from; frame < M; frame++)
            for (int c = 0; c < Channels; c++) Write(frame, c, Silence);
    }

    // The period at source position e: the lag with the greatest positive correlation on the
    // first channel (the first of equals), LagMin when none is positive.
    int FindLag(int64_t e) const {
        decltype(Product(Sample(), Sample())) best = 0;
        int lag = LagMin;
        for (int length = LagMin; length <= LagMax; length++) {
            decltype(best) sum = 0;
            for (int t = 0; t < Window; t++) sum += Product(Read(e + t, 0), Read(e + length + t, 0));
            if (sum > best) {
                best = sum;
                lag = length;
            }
        }
        return lag;
    }
};

// Per step K source frames become L + K output frames: a period played twice.
template <typename Sample>
void Lengthen(STRETCH_JOB<Sample> &job, int64_t q) {
    const int64_t margin = 2 * static_cast<int64_t>(job.LagMax);
    const int64_t e = 512 - q;
    int64_t source = 0, out = 0;
    auto step = [&]() {
        int64_t lag = job.FindLag(source);
        int64_t k = (q * lag * 512 / e + 256) / 512;
        job.CopyFrames(out, source, lag);
        job.Crossfade(out + lag, source + lag, source, lag);
        job.CopyFrames(out + 2 * lag, source + lag, k - lag);
        source += k;
        out += lag + k;
        return k;
    };
    if (margin < job.N) {
        while (out + margin < job.M) {
            int64_t k = step();
            if (source + margin + k >= job.N) break;
        }
    }
    while (out < job.M) {
        if (source >= job.N) {
            job.FillSilence(out);
            return;
        }
        step();
    }
}

// Per step L + K source frames become K output frames: a period skipped.
template <typename Sample>
void Shorten(STRETCH_JOB<Sample> &job, int64_t q) {
    const int64_t margin = 2 * static_cast<int64_t>(job.LagMax);
    const int64_t p = q - 512;
    int64_t source = 0, out = 0;
    auto step = [&]() {
        int64_t lag = job.FindLag(source);
        int64_t k = (lag * 262144 / p + 256) / 512;
        job.Crossfade(out, source, source + lag, lag);
        job.CopyFrames(out + lag, source + 2 * lag, k - lag);
        source += lag + k;
        out += k;
    };
    while (source + margin < job.N && out + margin < job.M) step();
    while (out < job.M) {
        if (source >= job.N) {
            job.FillSilence(out);
            return;
        }
        step();
    }
}

template <typename Sample>
void Stretch(SOFT_SOUND_RECORD *src, SOFT_SOUND_RECORD *dst, Sample silence, int rate, int64_t q) {
    STRETCH_JOB<Sample> job;
    job.In = static_cast<const Sample *>(src->SampleData);
    job.N = src->SampleCount;
    job.Out = static_cast<Sample *>(dst->SampleData);
    job.M = dst->SampleCount;
    job.Channels = src->Format.nChannels;
    job.Silence = silence;
    TIME_STRETCH_SPANS spans = GetTimeStretchSpans(rate);
    job.Window = spans.Window;
    job.LagMin = spans.LagMin;
    job.LagMax = spans.LagMax;
    if (job.N < job.M) {
        Lengthen(job, q);
    } else {
        Shorten(job, q);
    }
}

// ---- Pitch change and time stretch of a load ----

// trunc(count x factor) when that is a length a soft sound can have.
int ScaledLength(int count, double factor, int *length) {
    double scaled = count * factor;
    if (!(factor > 0.0) || !(scaled < 2147483647.0)) return -1;
    *length = static_cast<int>(scaled);
    return 0;
}

int MakeFloatLike(int like, int length) {
    SOFT_SOUND_RECORD *record = GetPlainSoftSound(like);
    if (record == nullptr) return -1;
    return MakeSoftSoundNow(record->Format.nChannels, 32, static_cast<int>(record->Format.nSamplesPerSec), length, 1);
}

// Time stretch of d into e, then resampling back into d: d's pitch moves by e's length over d's.
// An unchanged length leaves d as it is.
int StretchAndResampleBack(int d, int e) {
    if (GetSoftSoundSampleCount(d) == GetSoftSoundSampleCount(e)) return 0;
    if (TimeStretchSoftSound(d, e) != 0) return -1;
    return ResampleSoftSound(e, d);
}

int ChangePitch(int d, double factor) {
    int count = GetSoftSoundSampleCount(d);
    int length = 0;
    if (factor > 2.0) {
        int e = ScaledLength(count, 2.0, &length) == 0 ? MakeFloatLike(d, length) : -1;
        if (e == -1) return -2;
        do {
            if (StretchAndResampleBack(d, e) != 0) {
                DeleteSoftSound(e);
                return -2;
            }
            factor *= 0.5;
        } while (factor > 2.0);
        DeleteSoftSound(e);
    }
    int e = ScaledLength(count, factor, &length) == 0 ? MakeFloatLike(d, length) : -1;
    if (e == -1) return -3;
    int result = StretchAndResampleBack(d, e);
    DeleteSoftSound(e);
    return result == 0 ? 0 : -3;
}

// Replaces *d by its stretched copy; an unchanged length copies it as it is.
int ChangeLength(int *d, double factor) {
    int count = GetSoftSoundSampleCount(*d);
    int length = 0;
    int e = ScaledLength(count, factor, &length) == 0 ? MakeFloatLike(*d, length) : -1;
    if (e == -1) return -4;
    int result = length == count ? CopySoftSoundData(*d, e) : TimeStretchSoftSound(*d, e);
    if (result != 0) {
        DeleteSoftSound(e);
        return -4;
    }
    DeleteSoftSound(*d);
    *d = e;
    return 0;
}

int LoadIntoSound(int sound, const SOUND_LOAD_PARAMS *params, int d, int bufferNum, void *asyncData) {
    SOFT_SOUND_RECORD *record = GetPlainSoftSound(d);
    if (record == nullptr) return -5;
    void *image = nullptr;
    int size = 0;
    if (BuildWaveImage(&image, &size, &record->Format, 18, record->SampleData,
                       record->SampleCount * record->Format.nBlockAlign) != 0)
        return -6;
    SOUND_LOAD_PARAMS plain = *params;
    plain.CreateKind = 0;
    plain.PitchOn = 0;
    plain.TimeStretchOn = 0;
    plain.PitchRate = 1.0f;
    plain.TimeStretchRate = 1.0f;
    int result = CreateSoundFromMemImage(&plain, 0, sound, image, size, bufferNum, -1, 0, asyncData);
    FreeTracked(image);
    return result == -1 ? -7 : 0;
}

}  // namespace

TIME_STRETCH_SPANS GetTimeStretchSpans(int rate) {
    TIME_STRETCH_SPANS spans;
    spans.Window = static_cast<int>(rate * 0.01);
    spans.LagMin = static_cast<int>(rate * 0.005);
    spans.LagMax = static_cast<int>(rate * 0.02);
    spans.Margin = 2 * spans.LagMax;
    return spans;
}

int ResampleSoftSound(int srcHandle, int dstHandle) {
    SOFT_SOUND_RECORD *src = GetPlainSoftSound(srcHandle), *dst = GetPlainSoftSound(dstHandle);
    if (!AreToolPair(src, dst)) return -1;
    if (src->Format.wFormatTag == kTagFloat) {
        ResampleFloat(static_cast<const float *>(src->SampleData), src->SampleCount,
                      static_cast<float *>(dst->SampleData), dst->SampleCount, src->Format.nChannels);
        return 0;
    }
    if (src->Format.wFormatTag != kTagPcm) return 0;
    int channels = src->Format.nChannels, rate = static_cast<int>(src->Format.nSamplesPerSec);
    int floatSrc = MakeSoftSoundNow(channels, 32, rate, src->SampleCount, 1);
    int floatDst = MakeSoftSoundNow(channels, 32, rate, dst->SampleCount, 1);
    int result = -1;
    if (floatSrc != -1 && floatDst != -1 && ConvertSoftSoundPcmToFloat(srcHandle, floatSrc) == 0 &&
        ResampleSoftSound(floatSrc, floatDst) == 0)
        result = ConvertSoftSoundFloatToPcm(floatDst, dstHandle);
    if (floatSrc != -1) DeleteSoftSound(floatSrc);
    if (floatDst != -1) DeleteSoftSound(floatDst);
    return result;
}

int TimeStretchSoftSound(int srcHandle, int dstHandle) {
    SOFT_SOUND_RECORD *src = GetPlainSoftSound(srcHandle), *dst = GetPlainSoftSound(dstHandle);
    if (!AreToolPair(src, dst)) return -1;
    int rate = static_cast<int>(src->Format.nSamplesPerSec);
    // Below 200 Hz the shortest lag is 0 frames and a step would not move.
    if (GetTimeStretchSpans(rate).LagMin < 1) return -1;
    if (dst->SampleCount == 0) return 0;
    int64_t q = static_cast<int64_t>(static_cast<double>(src->SampleCount) / dst->SampleCount * 512);
    // A source less than 1/512 longer than the destination would skip periods of endless length.
    if (q == 512) return -1;
    int bits = src->Format.wBitsPerSample;
    if (src->Format.wFormatTag == kTagFloat && bits == 32) {
        Stretch<float>(src, dst, 0.0f, rate, q);
    } else if (src->Format.wFormatTag == kTagPcm && bits == 16) {
        Stretch<int16_t>(src, dst, 0, rate, q);
    } else if (src->Format.wFormatTag == kTagPcm && bits == 8) {
        Stretch<uint8_t>(src, dst, 128, rate, q);
    } else {
        return -1;
    }
    return 0;
}

int ApplySoundPitchAndStretch(int sound, const SOUND_LOAD_PARAMS *params, int softSound, int bufferNum,
                              void *asyncData) {
    SOFT_SOUND_RECORD *source = GetPlainSoftSound(softSound);
    if (source == nullptr || params == nullptr) return -1;
    int d = MakeSoftSoundNow(source->Format.nChannels, 32, static_cast<int>(source->Format.nSamplesPerSec),
                             source->SampleCount, 1);
    if (d == -1) return -1;
    int filled = source->Format.wFormatTag == kTagFloat ? CopySoftSoundData(softSound, d)
                                                        : ConvertSoftSoundPcmToFloat(softSound, d);
    int result = filled == 0 ? 0 : -1;
    if (result == 0 && params->PitchOn) result = ChangePitch(d, params->PitchRate);
    if (result == 0 && params->TimeStretchOn) result = ChangeLength(&d, params->TimeStretchRate);
    if (result == 0) result = LoadIntoSound(sound, params, d, bufferNum, asyncData);
    DeleteSoftSound(d);
    return result;
}

}  // namespace Ruvio
