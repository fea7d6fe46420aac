// The engine's C-library substitutes: byte functions, mathematics wrappers, truncating
// conversions, 128-bit arithmetic, the process's current directory and MT19937 random numbers.
#pragma once

#include "RvCommon.h"

#include <windows.h>

namespace Ruvio {

// Byte functions; sizes are byte counts and a size of 0 touches nothing.
void CopyBytes(void *dest, const void *src, int size);
void MoveBytes(void *dest, const void *src, int size);
int FillBytes(void *dest, int value, int size);
void FillInts(int *dest, int value, int count);
int CompareBytes(const void *a, const void *b, int size);
// The length of a zero-terminated text, or limit when it is longer. Fast for the source file
// names every lock and allocation records: it reads aligned 16-byte blocks, which never cross a
// page, so the bytes it reads around the text are always there.
size_t BoundedTextLength(const char *text, size_t limit);

// Mathematics: float forms compute in double precision and round the result.
float SqrtF(float x);
double SqrtD(double x);
float ArcCosF(float x);
double ArcTan2D(double y, double x);
float ExpF(float x);
float PowF(float x, float y);
double Log10D(double x);
void SinCosF(float angle, float *outSin, float *outCos);
void SinCosD(double angle, double *outSin, double *outCos);

// Floating-point classes as ClassifyDouble reports them.
enum {
    FLOAT_CLASS_SIGNALING_NAN = 1,
    FLOAT_CLASS_QUIET_NAN = 2,
    FLOAT_CLASS_NEGATIVE_INFINITY = 4,
    FLOAT_CLASS_NEGATIVE_NORMAL = 8,
    FLOAT_CLASS_NEGATIVE_DENORMAL = 16,
    FLOAT_CLASS_NEGATIVE_ZERO = 32,
    FLOAT_CLASS_POSITIVE_ZERO = 64,
    FLOAT_CLASS_POSITIVE_DENORMAL = 128,
    FLOAT_CLASS_POSITIVE_NORMAL = 256,
    FLOAT_CLASS_POSITIVE_INFINITY = 512,
};
int ClassifyDouble(double x);

struct RECT_D {
    double left, top, right, bottom;
};
struct RECT_F {
    float left, top, right, bottom;
};

// Truncation toward zero; values outside the int range (and NaN) give -2147483648.
int TruncateDoubleToInt(double x);
int TruncateFloatToInt(float x);
void ConvertRectDToRect(const RECT_D *in, RECT *out);
void ConvertRectFToRect(const RECT_F *in, RECT *out);

// 128-bit numbers are two 64-bit halves, low half first.
void MultiplyU64ToU128(const uint64_t *a, const uint64_t *b, uint64_t out[2]);
// Stores the low 64 bits of floor(dividend / divisor); a divisor of 0 stores 0.
void DivideU128ByU64(const uint64_t dividend[2], const uint64_t *divisor, uint64_t *quotient);

// The process's current directory in the engine's wide encoding.
int SetProcessCurrentDir(const wchar_t *path);
wchar_t *GetProcessCurrentDir(wchar_t *dest, int destBytes);

// MT19937 generator state. Word 624 of State is a copy of word 0 made during a refill.
struct RANDOM_STATE {
    uint32_t State[625];
    uint32_t Output[624];
    int32_t ReadIndex;
    int32_t FastPath;  // 1: the refill runs two words at a time with MMX
};

int SeedRandom(unsigned seed);
void RefillRandom();
RANDOM_STATE *GetRandomState();

}  // namespace Ruvio
