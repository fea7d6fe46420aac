// The image creation pipeline: open a stream, let the decoders try it, apply the load options.
#include "RvBaseImage.h"
#include "RvBaseImageInternal.h"

#include "RvMemory.h"

#include <cstring>
#include <cwchar>

namespace Ruvio {

namespace {

// Options copied into every new set of load parameters.
struct IMAGE_LOAD_DEFAULTS {
    // InitImageLoadParamsLoaders copies this array as raw bytes, so its length and element type
    // must match the array in IMAGE_LOAD_PARAMS. DecodeImageStream skips null entries.
    IMAGE_USER_LOADER_FN UserLoaders[10];
    int UserLoaderCount;
    int Premultiply;
    int UseTransparentColor;
    uint32_t TransparentColor;
};

// Zeroed at start, so until a setter runs new parameters get no user loaders and no
// premultiplying. The values are copied out, so a later change does not reach parameters that were
// already initialised.
IMAGE_LOAD_DEFAULTS loadDefaults = {};

// Decoders tried between the user's and the built-in ones; nothing registers any.
const IMAGE_LOADER_FN extraImageLoaders[] = {nullptr};

// Each decoder must start at offset 0 with an empty buffer, because the one before it may have
// read ahead and filled fields before refusing.
void RewindAndClear(DATA_STREAM *stream, IMAGE_BUFFER *out) {
    stream->Functions.Seek(stream->Handle, 0, 0);
    std::memset(out, 0, sizeof(*out));
}

// The masks count as much as the depth: ClearTransparentColor compares whole 32-bit words, so a
// 32-bit format with red and blue swapped has to be converted first.
bool IsExactlyArgb(const COLOR_FORMAT &f) {
    return f.Kind == 0 && f.ChannelCount == 0 && f.ColorBits == 32 && f.BytesPerPixel == 4 && f.SpareMask == 0 &&
           f.AlphaMask == 0xFF000000u && f.RedMask == 0x00FF0000u && f.GreenMask == 0x0000FF00u &&
           f.BlueMask == 0x000000FFu;
}

// Converts to ARGB when needed and turns every pixel of the transparent colour into transparent black.
int ClearTransparentColor(IMAGE_BUFFER *image, uint32_t color) {
    if (image->Format.Kind != 0 && DecompressImageBuffer(image, 1) != 0) return -1;
    if (!IsExactlyArgb(image->Format)) {
        IMAGE_BUFFER argb;
        if (CreateArgb8ImageBuffer(image->Width, image->Height, &argb) != 0) return -1;
        CopyImageBuffer(0, 0, image, &argb);
        // The old pixels can be released only after the copy. The assignment that follows passes
        // ownership of the new ones to the caller's buffer.
        ReleaseImageBuffer(image);
        *image = argb;
    }
    // Alpha is forced to 255, so only opaque pixels match: colour 0x00FF00FF gives key 0xFFFF00FF,
    // and a pixel of 0x80FF00FF is kept.
    uint32_t key = (color & 0x00FFFFFFu) | 0xFF000000u;
    for (int y = 0; y < image->Height; y++) {
        uint32_t *row = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(image->Pixels) + static_cast<intptr_t>(y) * image->Pitch);
        for (int x = 0; x < image->Width; x++)
            if (row[x] == key) row[x] = 0;
    }
    return 0;
}

// Mirrors first, then treats alpha. On failure the image stays with the caller, which has to
// release it.
int ApplyLoadOptions(const IMAGE_LOAD_PARAMS *params, int mirror, IMAGE_BUFFER *image) {
    if (mirror == 1) {
        if (DecompressImageBuffer(image, 1) != 0) return -1;
        FlipImageBufferHorizontally(image);
    }
    // Premultiply governs both alpha treatments: when it is 0, the transparent colour is ignored
    // even if UseTransparentColor is 1.
    if (!params->Premultiply) return 0;
    // The colour key is used only for an image without an alpha channel and a flag of exactly 1;
    // other combinations premultiply.
    if (image->Format.AlphaWidth != 0 || params->UseTransparentColor != 1) return PremultiplyImageBufferAlpha(image);
    return ClearTransparentColor(image, params->TransparentColor);
}

// Hands the image out as a DIB; the image's pixels either go with the bits or are freed.
int HandOverAsDib(IMAGE_BUFFER *image, ::tagBITMAPINFO **outInfo, void **outBits) {
    if (DecompressImageBuffer(image, 1) != 0) return -1;
    ::tagBITMAPINFO *info = static_cast<::tagBITMAPINFO *>(AllocTrackedZeroed(1068, RV_HERE));
    if (!info) return -1;
    void *bits = nullptr;
    int made = ConvertImageBufferToDib(image, info, &bits, 0, 0);
    if (made < 0) {
        FreeTracked(info);
        return -1;
    }
    // A result of 1 means the image still owns its pixels, so they are freed. Otherwise the bits
    // are those pixels, and releasing them would leave the caller a dangling pointer, so only the
    // struct is cleared.
    if (made == 1) ReleaseImageBuffer(image);
    else std::memset(image, 0, sizeof(*image));
    *outInfo = info;
    *outBits = bits;
    return 0;
}

}  // namespace

int SetImageLoadPremultiply(int premultiply) {
    loadDefaults.Premultiply = premultiply;
    return 0;
}

int SetImageLoadUseTransparentColor(int useTransparentColor) {
    loadDefaults.UseTransparentColor = useTransparentColor;
    return 0;
}

int SetImageLoadTransparentColor(uint32_t color) {
    loadDefaults.TransparentColor = color & 0x00FFFFFFu;
    return 0;
}

// Sets the loader list, its count and the header flag, leaving the other fields as they were.
// Parameters meant for LoadImageFromSource need InitImageLoadParams, which also fills in the
// stream functions.
int InitImageLoadParamsLoaders(IMAGE_LOAD_PARAMS *params, int headerOnly) {
    std::memcpy(params->UserLoaders, loadDefaults.UserLoaders, sizeof(params->UserLoaders));
    params->UserLoaderCount = loadDefaults.UserLoaderCount;
    params->HeaderOnly = headerOnly;
    return 0;
}

int InitImageLoadParams(IMAGE_LOAD_PARAMS *params, int headerOnly) {
    InitImageLoadParamsLoaders(params, headerOnly);
    params->FileAccess = *GetFileAccessFunctions();
    params->FileStreamFunctions = *GetFileStreamFunctions();
    params->MemoryStreamFunctions = *GetMemoryStreamFunctions();
    params->Premultiply = loadDefaults.Premultiply;
    params->UseTransparentColor = loadDefaults.UseTransparentColor;
    params->TransparentColor = loadDefaults.TransparentColor;
    return 0;
}

// The first decoder to return 0 wins, so user loaders can override built-in ones. Both built-in
// tables end at a null entry.
int DecodeImageStream(const IMAGE_LOAD_PARAMS *params, DATA_STREAM *stream, IMAGE_BUFFER *out) {
    std::memset(out, 0, sizeof(*out));
    for (int i = 0; i < params->UserLoaderCount && i < 10; i++) {
        RewindAndClear(stream, out);
        // User loaders are not told about HeaderOnly; they receive just the stream and the buffer.
        if (params->UserLoaders[i] && params->UserLoaders[i](stream, out) == 0) return 0;
    }
    for (int i = 0; extraImageLoaders[i]; i++) {
        RewindAndClear(stream, out);
        if (extraImageLoaders[i](stream, out, params->HeaderOnly) == 0) return 0;
    }
    for (int i = 0; BuiltInImageLoaders[i]; i++) {
        RewindAndClear(stream, out);
        if (BuiltInImageLoaders[i](stream, out, params->HeaderOnly) == 0) return 0;
    }
    // A refusing decoder may leave its header fields behind; none of them is valid.
    std::memset(out, 0, sizeof(*out));
    return -1;
}

int LoadImageFromSource(const IMAGE_LOAD_PARAMS *params, const wchar_t *path, const void *memImage, int memSize,
                        int fromMemory, int toDib, int mirror, IMAGE_BUFFER *out, ::tagBITMAPINFO **outInfo,
                        void **outBits) {
    DATA_STREAM stream;
    if (fromMemory) {
        stream.Functions = params->MemoryStreamFunctions;
        stream.Handle = memImage ? OpenMemoryStream(memImage, memSize) : nullptr;
    } else {
        stream.Functions = params->FileStreamFunctions;
        // A null path or a missing Open function becomes handle 0, which the check below treats as
        // a failed open.
        FILE_HANDLE_VALUE file = path && params->FileAccess.Open ? params->FileAccess.Open(path, 0, 1, 0) : 0;
        stream.Handle = reinterpret_cast<void *>(file);
    }
    if (!stream.Handle) return -1;
    IMAGE_BUFFER image;
    int result = DecodeImageStream(params, &stream, &image);
    // A memory stream is finished with once decoded, but a file stays open until the image is
    // complete. The null handle keeps the close at the end from running twice.
    if (fromMemory || result != 0) {
        stream.Functions.Close(stream.Handle);
        stream.Handle = nullptr;
    }
    if (result != 0) return -1;
    result = ApplyLoadOptions(params, mirror, &image);
    if (result == 0) {
        if (toDib) result = HandOverAsDib(&image, outInfo, outBits);
        else *out = image;
    }
    // Covers failures in both the load options and the DIB step, which leave the image for this
    // function to free.
    if (result != 0) ReleaseImageBuffer(&image);
    if (stream.Handle) params->FileAccess.Close(reinterpret_cast<FILE_HANDLE_VALUE>(stream.Handle));
    return result;
}

int LoadImageBufferNarrow(const char *path, const void *memImage, int memSize, int fromMemory, IMAGE_BUFFER *out,
                          int mirror) {
    return LoadImageFromSourceNarrow(path, memImage, memSize, fromMemory, 0, mirror, out, nullptr, nullptr);
}

// Returns -1 when the colour image fails, 0 when both images load and 1 when there is only colour.
// A missing alpha image is therefore not an error.
int LoadImageBufferWithAlpha(const IMAGE_LOAD_PARAMS *params, const wchar_t *path, const void *memImage, int memSize,
                             int fromMemory, const void *alphaMemImage, int alphaMemSize, int alphaSource,
                             IMAGE_BUFFER *outColor, IMAGE_BUFFER *outAlpha, int mirror) {
    if (LoadImageFromSource(params, path, memImage, memSize, fromMemory, 0, mirror, outColor, nullptr, nullptr) != 0)
        return -1;
    if (!outAlpha) return 1;
    int loaded = -1;
    if (alphaSource == 0) {
        wchar_t alphaPath[3072 / sizeof(wchar_t)];
        if (path && MakeAlphaImagePath(path, alphaPath, sizeof(alphaPath)) == 0)
            loaded = LoadImageFromSource(params, alphaPath, nullptr, 0, 0, 0, mirror, outAlpha, nullptr, nullptr);
    } else if (alphaSource == 1) {
        loaded = LoadImageFromSource(params, nullptr, alphaMemImage, alphaMemSize, 1, 0, mirror, outAlpha, nullptr, nullptr);
    }
    return loaded == 0 ? 0 : 1;
}

// Puts "_a" before the last dot: "hero.png" becomes "hero_a.png", and "hero" becomes "hero_a".
int MakeAlphaImagePath(const wchar_t *path, wchar_t *out, int outBytes) {
    int capacity = outBytes / static_cast<int>(sizeof(wchar_t));
    if (!path || !out || capacity <= 0) return -1;
    const wchar_t *dot = std::wcsrchr(path, L'.');
    size_t stem = dot ? static_cast<size_t>(dot - path) : std::wcslen(path);
    int written = 0;
    auto put = [&](wchar_t c) {
        // One unit is held back for the terminator. Units beyond the capacity are dropped, and the
        // function still returns 0.
        if (written < capacity - 1) out[written++] = c;
    };
    for (size_t i = 0; i < stem; i++) put(path[i]);
    put(L'_');
    put(L'a');
    if (dot)
        for (const wchar_t *p = dot; *p; p++) put(*p);
    out[written] = 0;
    return 0;
}

}  // namespace Ruvio
