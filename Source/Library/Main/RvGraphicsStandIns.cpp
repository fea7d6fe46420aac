// Interim bodies of calls that other modules of the engine provide, so that the graphics core
// links and runs on its own until those modules are in. Each is a small working form of the
// real call; the real bodies replace them.
#include "RvBaseImage.h"
#include "RvChar.h"
#include "RvGraphics.h"
#include "RvGraphicsD3D11.h"
#include "RvGraphicsD3D9.h"
#include "RvHandle.h"
#include "RvLog.h"
#include "RvMath.h"
#include "RvMemImg.h"
#include "RvMemImgBridge.h"
#include "RvMemory.h"
#include "RvSystemWin.h"
#include "RvWindow.h"

#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <vector>

namespace Ruvio {

// ============================================================ handle manager

namespace {

struct KIND_TABLE {
    int Registered;
    int RecordSize;
    int MaxCount;
    int CheckCounter;
    HANDLE_INIT_CALLBACK Init;
    HANDLE_DELETE_CALLBACK Delete;
    std::vector<HANDLE_HEADER *> Records;
};
KIND_TABLE Kinds[32];
std::recursive_mutex HandleLock;

KIND_TABLE *KindOf(int handle) {
    if (handle < 0) return nullptr;
    KIND_TABLE *k = &Kinds[(handle >> 26) & 31];
    return k->Registered ? k : nullptr;
}

HANDLE_HEADER *Lookup(int handle) {
    KIND_TABLE *k = KindOf(handle);
    if (k == nullptr) return nullptr;
    int index = handle & 0xFFFF;
    if (index >= k->MaxCount) return nullptr;
    HANDLE_HEADER *h = k->Records[index];
    if (h == nullptr || (h->checkNumber << 16) != (handle & 0x3FF0000)) return nullptr;
    return h;
}

}  // namespace

int InitHandleKind(int kind, int recordSize, int maxCount, HANDLE_INIT_CALLBACK init,
                   HANDLE_DELETE_CALLBACK del, const wchar_t *name) {
    std::lock_guard<std::recursive_mutex> lock(HandleLock);
    KIND_TABLE &k = Kinds[kind & 31];
    if (k.Registered) return -1;
    k.Registered = 1;
    k.RecordSize = recordSize;
    k.MaxCount = maxCount;
    k.Init = init;
    k.Delete = del;
    k.Records.assign(maxCount, nullptr);
    return 0;
}

int DeleteHandle(HANDLE_VALUE handle) {
    std::lock_guard<std::recursive_mutex> lock(HandleLock);
    HANDLE_HEADER *h = Lookup(handle);
    if (h == nullptr) return -1;
    KIND_TABLE *k = KindOf(handle);
    if (k->Delete != nullptr && k->Delete(h) == 1) return 0;
    if (h->deletedFlag != nullptr) *h->deletedFlag = -1;
    k->Records[handle & 0xFFFF] = nullptr;
    FreeTracked(h);
    return 0;
}

int DeleteAllHandlesOfKind(int kind, int (*keep)(void *record)) {
    std::lock_guard<std::recursive_mutex> lock(HandleLock);
    KIND_TABLE &k = Kinds[kind & 31];
    if (!k.Registered) return -1;
    for (int i = 0; i < k.MaxCount; ++i) {
        HANDLE_HEADER *h = k.Records[i];
        if (h != nullptr && (keep == nullptr || keep(h) == 0)) DeleteHandle(h->handle);
    }
    return 0;
}

int TerminateHandleKind(int kind) {
    std::lock_guard<std::recursive_mutex> lock(HandleLock);
    KIND_TABLE &k = Kinds[kind & 31];
    if (!k.Registered) return -1;
    DeleteAllHandlesOfKind(kind, nullptr);
    k.Registered = 0;
    k.Records.clear();
    return 0;
}

HANDLE_VALUE CreateHandle(int kind, int asyncFlag, HANDLE_VALUE wanted) {
    std::lock_guard<std::recursive_mutex> lock(HandleLock);
    KIND_TABLE &k = Kinds[kind & 31];
    if (!k.Registered) return -1;
    int index = -1;
    for (int i = 0; i < k.MaxCount; ++i)
        if (k.Records[i] == nullptr) { index = i; break; }
    if (index < 0) return -1;
    auto *h = static_cast<HANDLE_HEADER *>(AllocTrackedZeroed(k.RecordSize, RV_HERE));
    if (h == nullptr) return -1;
    k.CheckCounter = (k.CheckCounter + 1) >= 1023 ? 0 : k.CheckCounter + 1;
    h->checkNumber = k.CheckCounter;
    h->recordSize = k.RecordSize;
    h->asyncLoadCount = asyncFlag ? 1 : 0;
    h->handle = (h->checkNumber << 16) | (kind << 26) | index;
    k.Records[index] = h;
    if (k.Init != nullptr) k.Init(h);
    return h->handle;
}

void *GetHandleRecord(HANDLE_VALUE handle) { return Lookup(handle); }

int WatchHandleDeletion(HANDLE_VALUE handle, int *flag) {
    HANDLE_HEADER *h = Lookup(handle);
    if (h == nullptr) return -1;
    h->deletedFlag = flag;
    return 0;
}

int ResizeHandleRecord(HANDLE_VALUE handle, int newSize) {
    std::lock_guard<std::recursive_mutex> lock(HandleLock);
    HANDLE_HEADER *h = Lookup(handle);
    if (h == nullptr) return -1;
    auto *grown = static_cast<HANDLE_HEADER *>(ReallocTracked(h, newSize, RV_HERE));
    if (grown == nullptr) return -1;
    grown->recordSize = newSize;
    KindOf(handle)->Records[handle & 0xFFFF] = grown;
    return 0;
}

int BeginHandleAsyncLoad(HANDLE_VALUE handle, int jobIndex) {
    HANDLE_HEADER *h = Lookup(handle);
    if (h == nullptr) return -1;
    h->asyncLoadCount += 1;
    h->asyncJobIndex = jobIndex;
    return 0;
}

int EndHandleAsyncLoad(HANDLE_VALUE handle) {
    HANDLE_HEADER *h = Lookup(handle);
    if (h == nullptr) return -1;
    if (h->asyncLoadCount > 0) h->asyncLoadCount -= 1;
    return 0;
}

int IsHandleLoading(HANDLE_VALUE handle) {
    HANDLE_HEADER *h = Lookup(handle);
    if (h == nullptr) return -1;
    return h->asyncLoadCount != 0 ? 1 : 0;
}

// ============================================================ engine life cycle and window

int IsEngineInitialised() { return CurrentDrawState.GraphicsInitialised; }
int IsEngineEnding() { return 0; }
int IsAsyncLoadEnabled() { return 0; }
int WinShouldWaitWhileInactive() { return 0; }
void WinWaitWhileInactive() {}

uint64_t GetMicrosecondCount(int) {
    LARGE_INTEGER now, f;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&f);
    return (uint64_t)(now.QuadPart * 1000000.0 / (double)f.QuadPart);
}

int ExitWithErrorUtf16(const wchar_t *text) {
    LogText(text);
    ExitProcess((UINT)-1);
}

namespace {
HWND StandInWindow = nullptr;

LRESULT CALLBACK StandInWindowProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    return DefWindowProcW(w, m, wp, lp);
}
}  // namespace

HWND WinGetMainWindow() {
    if (StandInWindow != nullptr) return StandInWindow;
    WNDCLASSW wc;
    std::memset(&wc, 0, sizeof(wc));
    wc.lpfnWndProc = StandInWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"R123987V";
    RegisterClassW(&wc);
    RECT r = {0, 0, CurrentDrawState.ScreenWidth > 0 ? CurrentDrawState.ScreenWidth : 640,
              CurrentDrawState.ScreenHeight > 0 ? CurrentDrawState.ScreenHeight : 480};
    AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
    StandInWindow = CreateWindowW(L"R123987V", L"Ruvio", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                  r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                                  wc.hInstance, nullptr);
    return StandInWindow;
}

HWND WinGetPresentWindow() { return WinGetMainWindow(); }
int WinIsWindowActive() { return 1; }
int WinIsWindowed() { return 1; }

double WinGetWindowScale(double *x, double *y) {
    if (x) *x = 1.0;
    if (y) *y = 1.0;
    return 1.0;
}

// ============================================================ text

TEXT_ENCODING WideEncoding = 1200;
TEXT_ENCODING NarrowEncoding = 932;

int ConvertStringEncoding(const void *src, TEXT_ENCODING srcEncoding, void *dest,
                          unsigned destBytes, TEXT_ENCODING destEncoding) {
    int chars = MultiByteToWideChar(CP_ACP, 0, static_cast<const char *>(src), -1,
                                    static_cast<wchar_t *>(dest), destBytes / 2);
    return chars * 2;
}

// ============================================================ matrices

int MakeIdentityMat4F(MAT4_F *out) {
    std::memset(out, 0, sizeof(*out));
    for (int i = 0; i < 4; ++i) out->m[i][i] = 1.0f;
    return 0;
}

int MakeIdentityMat4D(MAT4_D *out) {
    std::memset(out, 0, sizeof(*out));
    for (int i = 0; i < 4; ++i) out->m[i][i] = 1.0;
    return 0;
}

int ConvertMat4DToMat4F(MAT4_F *out, const MAT4_D *in) {
    for (int i = 0; i < 16; ++i) (&out->m[0][0])[i] = (float)(&in->m[0][0])[i];
    return 0;
}

int ConvertMat4FToMat4D(MAT4_D *out, const MAT4_F *in) {
    for (int i = 0; i < 16; ++i) (&out->m[0][0])[i] = (&in->m[0][0])[i];
    return 0;
}

int MultiplyMat4D(MAT4_D *out, const MAT4_D *a, const MAT4_D *b) {
    if (out == nullptr) return 0;
    MAT4_D r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) sum += a->m[i][k] * b->m[k][j];
            r.m[i][j] = sum;
        }
    *out = r;
    return 0;
}

int InvertMat4D(MAT4_D *out, const MAT4_D *in) {
    // Gauss-Jordan with partial pivoting.
    double a[4][8];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 8; ++j) a[i][j] = j < 4 ? in->m[i][j] : (j - 4 == i ? 1.0 : 0.0);
    double det = 1.0;
    for (int c = 0; c < 4; ++c) {
        int p = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
        if (std::fabs(a[p][c]) < 1e-300) return -1;
        if (p != c) {
            for (int j = 0; j < 8; ++j) std::swap(a[p][j], a[c][j]);
            det = -det;
        }
        det *= a[c][c];
        double d = a[c][c];
        for (int j = 0; j < 8; ++j) a[c][j] /= d;
        for (int r = 0; r < 4; ++r) {
            if (r == c) continue;
            double f = a[r][c];
            for (int j = 0; j < 8; ++j) a[r][j] -= f * a[c][j];
        }
    }
    if (det > -1e-7 && det < 1e-7) return -1;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out->m[i][j] = a[i][j + 4];
    return 0;
}

static VEC3_D CrossD(const VEC3_D &a, const VEC3_D &b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

static VEC3_D NormD(const VEC3_D &v) {
    double l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return l > 0 ? VEC3_D{v.x / l, v.y / l, v.z / l} : v;
}

int MakeLookAtMat4D(MAT4_D *out, const VEC3_D *eye, const VEC3_D *target, const VEC3_D *up) {
    VEC3_D z = NormD({target->x - eye->x, target->y - eye->y, target->z - eye->z});
    VEC3_D x = NormD(CrossD(*up, z));
    VEC3_D y = NormD(CrossD(z, x));
    MakeIdentityMat4D(out);
    out->m[0][0] = x.x; out->m[1][0] = x.y; out->m[2][0] = x.z;
    out->m[0][1] = y.x; out->m[1][1] = y.y; out->m[2][1] = y.z;
    out->m[0][2] = z.x; out->m[1][2] = z.y; out->m[2][2] = z.z;
    out->m[3][0] = -(x.x * eye->x + x.y * eye->y + x.z * eye->z);
    out->m[3][1] = -(y.x * eye->x + y.y * eye->y + y.z * eye->z);
    out->m[3][2] = -(z.x * eye->x + z.y * eye->y + z.z * eye->z);
    return 0;
}

static int ProjectionWidth = 0, ProjectionHeight = 0;

static double DefaultAspect(double aspect) {
    if (aspect >= 0) return aspect;
    if (ProjectionWidth == 0 || ProjectionHeight == 0) return 0.75;
    return (double)ProjectionHeight / ProjectionWidth;
}

int MakeOrthoMat4D(MAT4_D *out, double height, double zNear, double zFar, double aspect) {
    if (std::fabs(zNear - zFar) < 1e-4) return -1;
    aspect = DefaultAspect(aspect);
    std::memset(out, 0, sizeof(*out));
    out->m[0][0] = 2 / (height / aspect);
    out->m[1][1] = 2 / height;
    out->m[2][2] = 1 / (zFar - zNear);
    out->m[3][2] = zNear / (zNear - zFar);
    out->m[3][3] = 1;
    return 0;
}

int MakePerspectiveMat4D(MAT4_D *out, double fovY, double zNear, double zFar, double aspect) {
    if (std::fabs(zFar - zNear) < 1e-4 || std::fabs(std::sin(fovY / 2)) < 1e-4) return -1;
    aspect = DefaultAspect(aspect);
    double c = std::cos(fovY / 2) / std::sin(fovY / 2);
    std::memset(out, 0, sizeof(*out));
    out->m[0][0] = c * aspect;
    out->m[1][1] = c;
    out->m[2][2] = zFar / (zFar - zNear);
    out->m[2][3] = 1;
    out->m[3][2] = -zNear * zFar / (zFar - zNear);
    return 0;
}

int MakeViewportMat4D(MAT4_D *out, double x, double y, double width, double height) {
    std::memset(out, 0, sizeof(*out));
    out->m[0][0] = width / 2;
    out->m[1][1] = -height / 2;
    out->m[2][2] = 1;
    out->m[3][3] = 1;
    out->m[3][0] = x;
    out->m[3][1] = y;
    return 0;
}

void MakePlaneFromPointNormalD(PLANE_D *out, const VEC3_D *point, const VEC3_D *normal) {
    VEC3_D n = NormD(*normal);
    out->a = n.x;
    out->b = n.y;
    out->c = n.z;
    out->d = -(n.x * point->x + n.y * point->y + n.z * point->z);
}

int TransformVec4D(VEC3_D *outXyz, double *outW, const VEC3_D *inXyz, const double *inW,
                   MAT4_D m) {
    double v[4] = {inXyz->x, inXyz->y, inXyz->z, *inW}, r[4];
    for (int j = 0; j < 4; ++j) r[j] = v[0] * m.m[0][j] + v[1] * m.m[1][j] + v[2] * m.m[2][j] + v[3] * m.m[3][j];
    *outXyz = {r[0], r[1], r[2]};
    *outW = r[3];
    return 0;
}

void SetProjectionScreenSize(int width, int height) {
    ProjectionWidth = width;
    ProjectionHeight = height;
}

// ============================================================ images

namespace {
int ImageUseTransparentColor = 0;
uint32_t ImageTransparentColor = 0;

void SetArgbFormat(COLOR_FORMAT *f) {
    std::memset(f, 0, sizeof(*f));
    f->BytesPerPixel = 4;
    f->ColorBits = 32;
    f->RedWidth = f->GreenWidth = f->BlueWidth = f->AlphaWidth = 8;
    f->RedShift = 16;
    f->GreenShift = 8;
    f->AlphaShift = 24;
    f->RedMask = 0xFF0000;
    f->GreenMask = 0xFF00;
    f->BlueMask = 0xFF;
    f->AlphaMask = 0xFF000000;
}

std::vector<unsigned char> ReadFileBytes(const wchar_t *path) {
    std::vector<unsigned char> data;
    FILE *file = _wfopen(path, L"rb");
    if (file == nullptr) return data;
    unsigned char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), file)) > 0) data.insert(data.end(), chunk, chunk + n);
    std::fclose(file);
    return data;
}

int DecodePng(const void *bytes, size_t size, IMAGE_BUFFER *out) {
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes, size)) return -1;
    image.format = PNG_FORMAT_BGRA;
    if (image.width == 0 || image.height == 0 || image.width > 16384 || image.height > 16384) {
        png_image_free(&image);
        return -1;
    }
    std::memset(out, 0, sizeof(*out));
    SetArgbFormat(&out->Format);
    out->Width = (int)image.width;
    out->Height = (int)image.height;
    out->Pitch = out->Width * 4;
    out->Pixels = AllocTracked(out->Pitch * out->Height, RV_HERE);
    if (out->Pixels == nullptr || !png_image_finish_read(&image, nullptr, out->Pixels, 0, nullptr)) {
        png_image_free(&image);
        FreeTracked(out->Pixels);
        std::memset(out, 0, sizeof(*out));
        return -1;
    }
    return 0;
}

int DecodeFile(const wchar_t *path, IMAGE_BUFFER *out) {
    std::vector<unsigned char> data = ReadFileBytes(path);
    if (data.empty()) return -1;
    return DecodePng(data.data(), data.size(), out);
}
}  // namespace

int SetImageLoadUseTransparentColor(int use) {
    ImageUseTransparentColor = use;
    return 0;
}

int SetImageLoadTransparentColor(uint32_t colour) {
    ImageTransparentColor = colour;
    return 0;
}

void InitImageLoadParams(IMAGE_LOAD_PARAMS *params, int headerOnly) {
    std::memset(params, 0, sizeof(*params));
    params->HeaderOnly = headerOnly;
    params->UseTransparentColor = ImageUseTransparentColor;
    params->TransparentColor = ImageTransparentColor;
}

int LoadImageBufferWithAlpha(const IMAGE_LOAD_PARAMS *params, const wchar_t *path,
                             const void *memImage, int memSize, int fromMemory,
                             const void *alphaMemImage, int alphaMemSize, int alphaSource,
                             IMAGE_BUFFER *outColor, IMAGE_BUFFER *outAlpha, int mirror) {
    int result = fromMemory ? (memImage != nullptr ? DecodePng(memImage, memSize, outColor) : -1)
                            : (path != nullptr ? DecodeFile(path, outColor) : -1);
    if (result != 0) return -1;
    if (mirror) FlipImageBufferHorizontally(outColor);
    if (outAlpha == nullptr) return 1;
    std::memset(outAlpha, 0, sizeof(*outAlpha));
    if (fromMemory || path == nullptr) return 1;
    std::wstring alphaPath(path);
    size_t dot = alphaPath.find_last_of(L'.');
    size_t slash = alphaPath.find_last_of(L"/\\");
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return 1;
    alphaPath.insert(dot, L"_a");
    if (DecodeFile(alphaPath.c_str(), outAlpha) != 0) return 1;
    if (mirror) FlipImageBufferHorizontally(outAlpha);
    return 0;
}

int ReleaseImageBuffer(IMAGE_BUFFER *buffer) {
    if (buffer == nullptr) return 0;
    if (buffer->Pixels != nullptr) FreeTracked(buffer->Pixels);
    std::memset(buffer, 0, sizeof(*buffer));
    return 0;
}

int FlipImageBufferHorizontally(IMAGE_BUFFER *buffer) {
    int bpp = buffer->Format.BytesPerPixel;
    if (buffer->Pixels == nullptr || bpp <= 0) return -1;
    for (int y = 0; y < buffer->Height; ++y) {
        uint8_t *row = static_cast<uint8_t *>(buffer->Pixels) + y * buffer->Pitch;
        for (int x = 0; x < buffer->Width / 2; ++x)
            for (int b = 0; b < bpp; ++b)
                std::swap(row[x * bpp + b], row[(buffer->Width - 1 - x) * bpp + b]);
    }
    return 0;
}

int UpdateColorFormatSpareMask(COLOR_FORMAT *f) {
    uint32_t all = f->BytesPerPixel >= 4 ? 0xFFFFFFFFu : ((1u << (f->BytesPerPixel * 8)) - 1);
    f->SpareMask = all & ~(f->RedMask | f->GreenMask | f->BlueMask | f->AlphaMask);
    return 0;
}

uint32_t PackColorFormatPixel(const COLOR_FORMAT *f, int r, int g, int b, int a) {
    uint32_t v = ((uint32_t)(r & 0xFF) >> (8 - f->RedWidth)) << f->RedShift;
    v += ((uint32_t)(g & 0xFF) >> (8 - f->GreenWidth)) << f->GreenShift;
    v += ((uint32_t)(b & 0xFF) >> (8 - f->BlueWidth)) << f->BlueShift;
    if (f->AlphaWidth != 0) v += ((uint32_t)(a & 0xFF) >> (8 - f->AlphaWidth)) << f->AlphaShift;
    return v + f->SpareMask;
}

uint32_t GetImageBufferPixelArgb(const IMAGE_BUFFER *buffer, int x, int y) {
    if (buffer->Pixels == nullptr) return 0;
    const COLOR_FORMAT &f = buffer->Format;
    const uint8_t *p = static_cast<const uint8_t *>(buffer->Pixels) + y * buffer->Pitch + x * f.BytesPerPixel;
    uint32_t v = 0;
    if (f.BytesPerPixel == 2) v = *reinterpret_cast<const uint16_t *>(p);
    else if (f.BytesPerPixel == 3) v = p[0] | (p[1] << 8) | (p[2] << 16);
    else if (f.BytesPerPixel == 4) v = *reinterpret_cast<const uint32_t *>(p);
    else return 0;
    uint32_t out = (((v & f.BlueMask) >> f.BlueShift) << (8 - f.BlueWidth)) |
                   (((v & f.GreenMask) >> f.GreenShift) << (16 - f.GreenWidth)) |
                   (((v & f.RedMask) >> f.RedShift) << (24 - f.RedWidth));
    if (f.AlphaWidth != 0) out |= ((v & f.AlphaMask) >> f.AlphaShift) << (32 - f.AlphaWidth);
    return out;
}

uint32_t MakeScreenColor(int r, int g, int b) {
    if (CurrentDrawState.Hardware) return 0xFF000000u | ((r & 0xFF) << 16) | ((g & 0xFF) << 8) | (b & 0xFF);
    const COLOR_FORMAT *f = GetMemImgColorFormat(GetScreenColorBits() == 16 ? 0 : 1, 0, 0);
    return PackColorFormatPixel(f, r, g, b, 0);
}

// ============================================================ software images

MEMIMG_DRAW_STATE MemImgDrawState;

namespace {
COLOR_FORMAT MemImgFormats[2][2];
int MemImgFormatsReady = 0;

void BuildMemImgFormats() {
    for (int alpha = 0; alpha < 2; ++alpha) {
        COLOR_FORMAT &f16 = MemImgFormats[0][alpha];
        std::memset(&f16, 0, sizeof(f16));
        f16.BytesPerPixel = alpha ? 4 : 2;
        f16.ColorBits = alpha ? 32 : 16;
        f16.RedWidth = 5; f16.GreenWidth = 6; f16.BlueWidth = 5;
        f16.RedShift = 11; f16.GreenShift = 5;
        f16.RedMask = 0xF800; f16.GreenMask = 0x07E0; f16.BlueMask = 0x001F;
        if (alpha) { f16.AlphaWidth = 8; f16.AlphaShift = 16; f16.AlphaMask = 0xFF0000; }
        UpdateColorFormatSpareMask(&f16);
        COLOR_FORMAT &f32 = MemImgFormats[1][alpha];
        SetArgbFormat(&f32);
        if (!alpha) { f32.AlphaWidth = 0; f32.AlphaShift = 0; f32.AlphaMask = 0; }
        UpdateColorFormatSpareMask(&f32);
    }
    MemImgFormatsReady = 1;
}

int BytesPerMemImgPixel(int formatIndex, int alpha) {
    if (formatIndex == 0) return alpha ? 4 : 2;
    if (formatIndex == 1) return 4;
    return formatIndex == 2 ? 1 : 2;
}
}  // namespace

const COLOR_FORMAT *GetMemImgColorFormat(int formatIndex, int alphaFlag, int paletteFlag) {
    if (!MemImgFormatsReady) BuildMemImgFormats();
    if (formatIndex < 0 || formatIndex > 1) return nullptr;
    return &MemImgFormats[formatIndex][alphaFlag ? 1 : 0];
}

int CreateMemImg(MEMIMG *img, int width, int height, int pitch, uint32_t transparentColor,
                 int formatIndex, int paletteFlag, int alphaFlag, int withExtras,
                 void *externalPixels) {
    if (img->Marker == MEMIMG_MARKER || width <= 0 || height <= 0) return -1;
    auto *store = static_cast<MEMIMG_STORE *>(AllocTrackedZeroed(sizeof(MEMIMG_STORE), RV_HERE));
    if (store == nullptr) return -1;
    if (formatIndex >= 2) alphaFlag = 0;
    int bpp = BytesPerMemImgPixel(formatIndex, alphaFlag);
    store->ReferenceCount = 1;
    store->Width = width;
    store->Height = height;
    store->Pitch = pitch != -1 ? pitch : (width * bpp + 15) / 16 * 16;
    store->PitchShift = -1;
    store->Format = GetMemImgColorFormat(formatIndex < 2 ? formatIndex : 1, alphaFlag, 0);
    store->TransColor = transparentColor;
    store->FormatIndex = formatIndex;
    store->HasAlpha = alphaFlag;
    store->PixelBlock = static_cast<uint8_t *>(AllocTrackedZeroed(store->Pitch * height, RV_HERE));
    if (store->PixelBlock == nullptr) {
        FreeTracked(store);
        return -1;
    }
    img->Marker = MEMIMG_MARKER;
    img->Width = width;
    img->Height = height;
    img->Pixels = store->PixelBlock;
    img->PremultipliedPlane = nullptr;
    img->Store = store;
    return 0;
}

int CreateScreenMemImg(MEMIMG *img, int width, int height, int formatIndex) {
    std::memset(img, 0, sizeof(*img));
    if (formatIndex == -1) formatIndex = MemImgDrawState.DefaultFormatIndex;
    return CreateMemImg(img, width, height, -1, 0, formatIndex, 0, 0, 0, nullptr);
}

void ReleaseMemImg(MEMIMG *img) {
    if (img->Marker != MEMIMG_MARKER) return;
    MEMIMG_STORE *store = img->Store;
    if (store != nullptr && --store->ReferenceCount <= 0) {
        FreeTracked(store->PixelBlock);
        FreeTracked(store);
    }
    img->Store = nullptr;
    img->Marker = 0;
}

int IsMemImgValid(const MEMIMG *img) {
    return img != nullptr && img->Marker == MEMIMG_MARKER && img->Store != nullptr;
}

void CreateMemImgView(MEMIMG *view, const MEMIMG *src, int x, int y, int width, int height) {
    if (x < 0 || y < 0 || x + width > src->Width || y + height > src->Height) return;
    view->Marker = MEMIMG_MARKER;
    view->Width = width;
    view->Height = height;
    view->Pixels = src->Pixels + x * src->Store->Format->BytesPerPixel + y * src->Store->Pitch;
    view->PremultipliedPlane = nullptr;
    view->Store = src->Store;
    src->Store->ReferenceCount += 1;
}

void FillMemImgRect(MEMIMG *img, const RECT *rect, uint32_t value) {
    if (!IsMemImgValid(img)) return;
    RECT r = {0, 0, img->Width, img->Height};
    if (rect != nullptr) {
        r = *rect;
        RECT bounds = {0, 0, img->Width, img->Height};
        ClipRect(&r, &bounds);
    }
    int bpp = img->Store->Format->BytesPerPixel;
    for (int y = r.top; y < r.bottom; ++y) {
        uint8_t *row = img->Pixels + y * img->Store->Pitch;
        for (int x = r.left; x < r.right; ++x) {
            if (bpp == 4) reinterpret_cast<uint32_t *>(row)[x] = value;
            else if (bpp == 2) reinterpret_cast<uint16_t *>(row)[x] = (uint16_t)value;
        }
    }
}

int CopyMemImgRect(MEMIMG *dest, const MEMIMG *src, const RECT *srcRect, int destX, int destY) {
    return -1;
}

int CopyImageToMemImg(const IMAGE_BUFFER *image, const IMAGE_BUFFER *alphaImage, MEMIMG *dest,
                      int srcX, int srcY, int width, int height, int destX, int destY,
                      int useTransparent) {
    const COLOR_FORMAT *f = dest->Store->Format;
    for (int y = 0; y < height; ++y) {
        uint8_t *row = dest->Store->PixelBlock + (destY + y) * dest->Store->Pitch;
        for (int x = 0; x < width; ++x) {
            uint32_t argb = GetImageBufferPixelArgb(image, srcX + x, srcY + y);
            if (image->Format.AlphaWidth == 0) argb |= 0xFF000000u;
            if (alphaImage != nullptr)
                argb = (argb & 0xFFFFFF) | ((GetImageBufferPixelArgb(alphaImage, srcX + x, srcY + y) & 0xFF) << 24);
            uint32_t v = PackColorFormatPixel(f, (argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF, argb >> 24);
            if (f->BytesPerPixel == 4) reinterpret_cast<uint32_t *>(row)[destX + x] = v;
            else reinterpret_cast<uint16_t *>(row)[destX + x] = (uint16_t)v;
        }
    }
    return 0;
}

int InitMemImgTables() { return 0; }
void SetMemImgBlendGraphParams(int border, int range) {}

int SetMemImgScreen32Bit(int formatIndex) {
    MemImgDrawState.DefaultFormatIndex = formatIndex;
    return 0;
}

int SetMemImgDrawArea(const RECT *area) {
    MemImgDrawState.DrawArea = *area;
    return 0;
}

int SetMemImgDrawBlend(int mode, int param) {
    MemImgDrawState.BlendMode = mode;
    MemImgDrawState.BlendParam = param;
    return 0;
}

int SetMemImgDrawBright(int rgb) {
    MemImgDrawState.DrawBright = rgb;
    return 0;
}

// ============================================================ software bridge

namespace {

uint32_t ReadArgb(const MEMIMG *img, int x, int y) {
    const COLOR_FORMAT *f = img->Store->Format;
    const uint8_t *row = img->Pixels + y * img->Store->Pitch;
    if (f->BytesPerPixel == 4 && f->RedMask == 0xFF0000 && f->GreenMask == 0xFF00) {
        uint32_t v = reinterpret_cast<const uint32_t *>(row)[x];
        return f->AlphaWidth != 0 ? v : (v | 0xFF000000u);
    }
    uint32_t v = f->BytesPerPixel == 4 ? reinterpret_cast<const uint32_t *>(row)[x]
                                       : reinterpret_cast<const uint16_t *>(row)[x];
    IMAGE_BUFFER one;
    std::memset(&one, 0, sizeof(one));
    one.Format = *f;
    one.Width = one.Height = 1;
    one.Pitch = 4;
    one.Pixels = &v;
    uint32_t argb = GetImageBufferPixelArgb(&one, 0, 0);
    if (f->AlphaWidth == 0) argb |= 0xFF000000u;
    return argb;
}

void WritePixel(MEMIMG *img, int x, int y, uint32_t argb) {
    const COLOR_FORMAT *f = img->Store->Format;
    if (f->BytesPerPixel == 4 && f->RedMask == 0xFF0000 && f->GreenMask == 0xFF00) {
        uint32_t alpha = f->AlphaWidth != 0 ? (argb & 0xFF000000u) : f->SpareMask;
        reinterpret_cast<uint32_t *>(img->Pixels + y * img->Store->Pitch)[x] = (argb & 0xFFFFFF) | alpha;
        return;
    }
    uint32_t v = PackColorFormatPixel(f, (argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF, argb >> 24);
    uint8_t *row = img->Pixels + y * img->Store->Pitch;
    if (f->BytesPerPixel == 4) reinterpret_cast<uint32_t *>(row)[x] = v;
    else reinterpret_cast<uint16_t *>(row)[x] = (uint16_t)v;
}

uint32_t RawPixel(const MEMIMG *img, int x, int y) {
    const uint8_t *row = img->Pixels + y * img->Store->Pitch;
    return img->Store->Format->BytesPerPixel == 4 ? reinterpret_cast<const uint32_t *>(row)[x]
                                                  : reinterpret_cast<const uint16_t *>(row)[x];
}

// Plots one source pixel onto the target with transparency, blend mode and bright.
void PlotSource(MEMIMG *dst, int x, int y, const MEMIMG *src, int sx, int sy, int trans) {
    const RECT &a = MemImgDrawState.DrawArea;
    if (x < a.left || x >= a.right || y < a.top || y >= a.bottom) return;
    if (x < 0 || y < 0 || x >= dst->Width || y >= dst->Height) return;
    if (trans && !src->Store->HasAlpha && RawPixel(src, sx, sy) == src->Store->TransColor) return;
    uint32_t s = ReadArgb(src, sx, sy);
    int bright = MemImgDrawState.DrawBright;
    int opaque = (!src->Store->HasAlpha || !trans || (s >> 24) == 255) &&
                 MemImgDrawState.BlendMode == BLEND_MODE_NONE && (bright & 0xFFFFFF) == 0xFFFFFF;
    if (opaque) {
        WritePixel(dst, x, y, s | 0xFF000000u);
        return;
    }
    if (src->Store->HasAlpha && trans && (s >> 24) == 0 && MemImgDrawState.BlendMode == BLEND_MODE_NONE)
        return;
    int sr = ((s >> 16) & 0xFF) * ((bright >> 16) & 0xFF) / 255;
    int sg = ((s >> 8) & 0xFF) * ((bright >> 8) & 0xFF) / 255;
    int sb = (s & 0xFF) * (bright & 0xFF) / 255;
    int alpha = src->Store->HasAlpha && trans ? (int)(s >> 24) : 255;
    if (MemImgDrawState.BlendMode == BLEND_MODE_ALPHA) alpha = alpha * MemImgDrawState.BlendParam / 255;
    uint32_t d = ReadArgb(dst, x, y);
    int dr = (d >> 16) & 0xFF, dg = (d >> 8) & 0xFF, db = d & 0xFF;
    int r = dr + (sr - dr) * alpha / 255, g = dg + (sg - dg) * alpha / 255, b = db + (sb - db) * alpha / 255;
    WritePixel(dst, x, y, 0xFF000000u | (r << 16) | (g << 8) | b);
}

MEMIMG *SoftTarget = nullptr;
const MEMIMG *SoftBlend = nullptr;

MEMIMG *Target() { return SoftTarget; }

}  // namespace

void SetSoftDrawTarget(MEMIMG *target) { SoftTarget = target; }
MEMIMG *GetSoftDrawTarget() { return SoftTarget; }
void SetSoftBlendGraph(const MEMIMG *blendGraph) { SoftBlend = blendGraph; }
const MEMIMG *GetSoftBlendGraph() { return SoftBlend; }

int SoftDrawGraphAt(int x, int y, const MEMIMG *src, int trans) {
    MEMIMG *dst = Target();
    if (dst == nullptr || !IsMemImgValid(src)) return 0;
    for (int sy = 0; sy < src->Height; ++sy)
        for (int sx = 0; sx < src->Width; ++sx) PlotSource(dst, x + sx, y + sy, src, sx, sy, trans);
    return 0;
}

int SoftDrawGraphStretched(int x1, int y1, int x2, int y2, const MEMIMG *src, int trans) {
    MEMIMG *dst = Target();
    if (dst == nullptr || !IsMemImgValid(src) || x1 == x2 || y1 == y2) return 0;
    int left = x1 < x2 ? x1 : x2, right = x1 < x2 ? x2 : x1;
    int top = y1 < y2 ? y1 : y2, bottom = y1 < y2 ? y2 : y1;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            int sx = (x - left) * src->Width / (right - left);
            int sy = (y - top) * src->Height / (bottom - top);
            if (x2 < x1) sx = src->Width - 1 - sx;
            if (y2 < y1) sy = src->Height - 1 - sy;
            PlotSource(dst, x, y, src, sx, sy, trans);
        }
    return 0;
}

int SoftDrawGraphRotated(float x, float y, double scale, double angle, const MEMIMG *src,
                         int trans, int turn) {
    MEMIMG *dst = Target();
    if (dst == nullptr || !IsMemImgValid(src) || scale <= 0) return 0;
    int cx = (int)x, cy = (int)y;
    double c = std::cos(angle), s = std::sin(angle);
    int reach = (int)((src->Width + src->Height) * scale) + 2;
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx) {
            double u = (dx * c + dy * s) / scale, v = (-dx * s + dy * c) / scale;
            int sx = (int)std::floor(u + src->Width / 2), sy = (int)std::floor(v + src->Height / 2);
            if (sx < 0 || sy < 0 || sx >= src->Width || sy >= src->Height) continue;
            if (turn) sx = src->Width - 1 - sx;
            PlotSource(dst, cx + dx, cy + dy, src, sx, sy, trans);
        }
    return 0;
}

int SoftDrawGraphQuadF(float, float, float, float, float, float, float, float, const MEMIMG *,
                       int) {
    return 0;
}

int SoftDrawFilledRectangle(int x1, int y1, int x2, int y2, unsigned colour) {
    MEMIMG *dst = Target();
    if (dst == nullptr) return 0;
    RECT r = {x1, y1, x2, y2};
    ClipRect(&r, &MemImgDrawState.DrawArea);
    FillMemImgRect(dst, &r, colour);
    return 0;
}

int SoftDrawRectangleOutline(int, int, int, int, unsigned) { return 0; }
int SoftDrawCircleShape(int, int, int, unsigned, int) { return 0; }
int SoftDrawThickCircle(int, int, int, unsigned, int) { return 0; }

namespace {
void *WorkBuffers[3];
unsigned WorkCapacity[3];
}  // namespace

int ReserveDrawWorkBuffer(unsigned index, unsigned size) {
    if (index > 2) return -1;
    if (WorkCapacity[index] >= size) return 0;
    void *grown = ReallocTracked(WorkBuffers[index], (int)size, RV_HERE);
    if (grown == nullptr) return -1;
    WorkBuffers[index] = grown;
    WorkCapacity[index] = size;
    return 0;
}

int FreeDrawWorkBuffers() {
    for (int i = 0; i < 3; ++i) {
        FreeTracked(WorkBuffers[i]);
        WorkBuffers[i] = nullptr;
        WorkCapacity[i] = 0;
    }
    return 0;
}

// ============================================================ Direct3D backends

int D3D11InitGraphicsDevice() {
    LogText(L"Direct3D 11 のデバイスはまだ使えません\n");
    return -1;
}

int D3D9InitGraphicsDevice() {
    LogText(L"Direct3D 9 のデバイスはまだ使えません\n");
    return -1;
}

int D3D9InitDefaultDrawState() { return 0; }
int D3D9FinishDeviceSetup() { return 0; }
int D3D9IsDeviceValid() { return 0; }
int D3D9ReleaseDeviceResources() { return 0; }
int D3D9PrepareSubBackBuffer() { return 0; }
int D3D9ReleaseStagingPools() { return 0; }
int D3D9CheckDxtConversion(const GRAPH_SOURCE *source, int imageKind, int *needsConversion,
    int alphaKind, int *alphaNeedsConversion) { return 0; }
int D3D9CreateGraphTextures(GRAPH_SOURCE *source, int async) { return 0; }
int D3D9ReleaseGraphTextures(GRAPH_SOURCE *source) { return 0; }
int D3D9TransferImageToGraph(const RECT *srcRect, int destX, int destY, int graph,
    const IMAGE_BUFFER *image, const IMAGE_BUFFER *alpha, int formatFlag, int useTransColor,
    int flag, int async) { return 0; }
int D3D9FillGraphWithColor(GRAPH_RECORD *graph, int r, int g, int b, int a, int async) { return 0; }
int D3D9ClearScreen(const RECT *rect) { return 0; }
int D3D9DrawGraphAt(int x, int y, float xf, float yf, GRAPH_RECORD *graph, GRAPH_RECORD *blend,
    int trans, int intCoords) { return 0; }
int D3D9DrawGraphStretched(int x1, int y1, int x2, int y2, float x1f, float y1f, float x2f,
    float y2f, GRAPH_RECORD *graph, GRAPH_RECORD *blend, int trans, int intCoords) { return 0; }
int D3D9DrawGraphRotated(int x, int y, float xf, float yf, double scale, double angle,
    GRAPH_RECORD *graph, GRAPH_RECORD *blend, int trans, int turn, int intCoords) { return 0; }
int D3D9DrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4,
    float y4, GRAPH_RECORD *graph, GRAPH_RECORD *blend, int trans, int flag) { return 0; }
int D3D9DrawGraphQuads(const QUAD_DRAW_PARAMS *quads, GRAPH_RECORD *graph,
    GRAPH_RECORD *blend) { return 0; }
int D3D9DrawFilledRectangle(int x1, int y1, int x2, int y2, unsigned colour) { return 0; }
int D3D9DrawRectangleOutline(int x1, int y1, int x2, int y2, unsigned colour) { return 0; }
int D3D9DrawCircleShape(int x, int y, int r, unsigned colour, int fill) { return 0; }
int D3D9ReadScreenPixel(int x, int y) { return 0; }
int D3D9LockDrawScreen(const RECT *rect, IMAGE_BUFFER *out, int screen, GRAPH_RECORD *graph,
    int surface, int option, int targetIndex) { return 0; }
int D3D9UnlockDrawScreen() { return 0; }
int D3D9ApplyDrawSampleMode(int mode) { return 0; }
int D3D9SelectBlendGraph(GRAPH_RECORD *graph, int blendType, const int *params) { return 0; }
int D3D9SelectDrawScreen(int screen, int previousSurface, GRAPH_RECORD *graph,
    GRAPH_RECORD *previous, void *shadowMap) { return 0; }
int D3D9BindRenderTarget(int slot, int graph, int surface) { return 0; }
int D3D9BindDrawTargetDepthBuffer() { return 0; }
int D3D9ApplyFogEnable(int enable) { return 0; }
int D3D9ApplyFogMode(int mode) { return 0; }
int D3D9ApplyFogColor(unsigned colour) { return 0; }
int D3D9ApplyFogRange(float start, float end) { return 0; }
int D3D9ApplyWorldMatrix(const MAT4_F *world) { return 0; }
int D3D9ApplyViewMatrix(const MAT4_F *view) { return 0; }
int D3D9ApplyProjectionMatrix(const MAT4_F *projection) { return 0; }
int D3D9ApplyLightingEnable(int enable) { return 0; }
int D3D9ApplyLightEnable(int slot, int enable) { return 0; }
int D3D9ApplyLightParams(int slot, const LIGHT_PARAMS *params) { return 0; }
int D3D9RebuildDevice(int changeMode, int width, int height, int colorBits,
    int refreshRate) { return 0; }
int D3D9TerminateGraphicsDevice() { return 0; }
int D3D9PresentScreen() { return 0; }
int D3D9FlushVertexBatch(int async) { return 0; }
int D3D9DrawVertexArray2D(SCREEN_VERTEX_TEX *vertices, int count, int primitiveType,
    GRAPH_RECORD *graph, int trans, int reserved1, int reserved2, int reserved3) { return 0; }
int D3D9DrawThickCircle(int x, int y, int r, unsigned colour, int thickness) { return 0; }
int D3D9UpdateFrontScreenTimer(int screen) { return 0; }
int D3D9SetDialogBoxMode(int enable) { return 0; }
int D3D9ReleaseIdlePoolTextures() { return 0; }
int D3D9ReleaseIdlePoolSurfaces() { return 0; }
int D3D9SetDrawColor(uint32_t argb) { return 0; }
int D3D11InitDefaultDrawState() { return 0; }
int D3D11FinishDeviceSetup() { return 0; }
int D3D11IsDeviceValid() { return 0; }
int D3D11ReleaseDeviceResources() { return 0; }
int D3D11PrepareSubBackBuffer() { return 0; }
int D3D11CheckDxtConversion(const GRAPH_SOURCE *source, int imageKind, int *needsConversion,
    int alphaKind, int *alphaNeedsConversion) { return 0; }
int D3D11CreateGraphTextures(GRAPH_SOURCE *source, int async) { return 0; }
int D3D11ReleaseGraphTextures(GRAPH_SOURCE *source) { return 0; }
int D3D11TransferImageToGraph(const RECT *srcRect, int destX, int destY, int graph,
    const IMAGE_BUFFER *image, const IMAGE_BUFFER *alpha, int formatFlag, int useTransColor,
    int flag, int async) { return 0; }
int D3D11FillGraphWithColor(GRAPH_RECORD *graph, int r, int g, int b, int a,
    int async) { return 0; }
int D3D11ClearScreen(const RECT *rect) { return 0; }
int D3D11DrawGraphAt(int x, int y, float xf, float yf, GRAPH_RECORD *graph, GRAPH_RECORD *blend,
    int trans, int intCoords) { return 0; }
int D3D11DrawGraphStretched(int x1, int y1, int x2, int y2, float x1f, float y1f, float x2f,
    float y2f, GRAPH_RECORD *graph, GRAPH_RECORD *blend, int trans, int intCoords) { return 0; }
int D3D11DrawGraphRotated(int x, int y, float xf, float yf, double scale, double angle,
    GRAPH_RECORD *graph, GRAPH_RECORD *blend, int trans, int turn, int intCoords) { return 0; }
int D3D11DrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4,
    float y4, GRAPH_RECORD *graph, GRAPH_RECORD *blend, int trans, int flag) { return 0; }
int D3D11DrawGraphQuads(const QUAD_DRAW_PARAMS *quads, GRAPH_RECORD *graph,
    GRAPH_RECORD *blend) { return 0; }
int D3D11DrawFilledRectangle(int x1, int y1, int x2, int y2, unsigned colour) { return 0; }
int D3D11DrawRectangleOutline(int x1, int y1, int x2, int y2, unsigned colour) { return 0; }
int D3D11DrawCircleShape(int x, int y, int r, unsigned colour, int fill) { return 0; }
int D3D11ReadScreenPixel(int x, int y) { return 0; }
int D3D11LockDrawScreen(const RECT *rect, IMAGE_BUFFER *out, int screen, GRAPH_RECORD *graph,
    int surface, int option, int targetIndex) { return 0; }
int D3D11UnlockDrawScreen() { return 0; }
int D3D11ApplyDrawSampleMode(int mode) { return 0; }
int D3D11SelectBlendGraph(GRAPH_RECORD *graph, int blendType, const int *params) { return 0; }
int D3D11SelectDrawScreen(int screen, int previousSurface, GRAPH_RECORD *graph,
    GRAPH_RECORD *previous, void *shadowMap) { return 0; }
int D3D11BindRenderTarget(int slot, int graph, int surface) { return 0; }
int D3D11BindDrawTargetDepthBuffer() { return 0; }
int D3D11ApplyFogEnable(int enable) { return 0; }
int D3D11ApplyFogMode(int mode) { return 0; }
int D3D11ApplyFogColor(unsigned colour) { return 0; }
int D3D11ApplyFogRange(float start, float end) { return 0; }
int D3D11ApplyWorldMatrix(const MAT4_F *world) { return 0; }
int D3D11ApplyViewMatrix(const MAT4_F *view) { return 0; }
int D3D11ApplyProjectionMatrix(const MAT4_F *projection) { return 0; }
int D3D11ApplyLightingEnable(int enable) { return 0; }
int D3D11ApplyLightEnable(int slot, int enable) { return 0; }
int D3D11ApplyLightParams(int slot, const LIGHT_PARAMS *params) { return 0; }
int D3D11RebuildDevice(int changeMode, int width, int height, int colorBits,
    int refreshRate) { return 0; }
int D3D11TerminateGraphicsDevice() { return 0; }
int D3D11PresentScreen() { return 0; }
int D3D11FlushVertexBatch(int flags, int async) { return 0; }
int D3D11DrawVertexArray2D(SCREEN_VERTEX_TEX *vertices, int count, int primitiveType,
    GRAPH_RECORD *graph, int trans, int reserved1, int reserved2, int reserved3) { return 0; }
int D3D11DrawThickCircle(int x, int y, int r, unsigned colour, int thickness) { return 0; }
int D3D11UpdateFrontScreenTimer(int screen) { return 0; }
int D3D11UpdateDrawColor() { return 0; }
int D3D9ApplyDrawArea() { return 0; }
int D3D11ApplyDrawArea() { return 0; }

}  // namespace Ruvio
