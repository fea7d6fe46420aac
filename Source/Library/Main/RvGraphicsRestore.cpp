// Graph restore after a device rebuild: what each graph's pixels come from, and the reload.
#include "RvGraphics.h"

#include "RvLog.h"
#include "RvMemory.h"

#include <cwchar>
#include <cstring>

namespace Ruvio {

namespace {

// The pointer is cleared before the count drops, so a record without a source passes through
// harmlessly and a second call does nothing. With two graphs sharing a source, the first drop
// takes the count from 2 to 1 and keeps the block; the second reaches 0 and frees it. Names and
// pixels sit in that same block, so one free releases them too.
void DropRestoreSource(GRAPH_RECORD *graph) {
    GRAPH_RESTORE_SOURCE *source = graph->RestoreSource;
    graph->RestoreSource = nullptr;
    if (source == nullptr) return;
    source->ReferenceCount -= 1;
    if (source->ReferenceCount <= 0) FreeTracked(source);
}

// A null image counts as 0 bytes, which lets KeepImages add the alpha size without testing for it
// first.
int ImageDataBytes(const IMAGE_BUFFER *image) {
    if (image == nullptr) return 0;
    return image->Pitch * image->Height;
}

// Record and name share one allocation. A name of 5 characters needs room for 6, because the
// terminator is copied as well.
GRAPH_RESTORE_SOURCE *KeepFileName(const wchar_t *fileName) {
    int length = (int)std::wcslen(fileName);
    int bytes = (int)sizeof(GRAPH_RESTORE_SOURCE) + (length + 1) * (int)sizeof(wchar_t);
    auto *source = static_cast<GRAPH_RESTORE_SOURCE *>(AllocTrackedZeroed(bytes, RV_HERE));
    if (source == nullptr) {
        LogText(L"転送する画像ファイルのファイル名を保存するメモリ領域の確保に失敗しました\n");
        return nullptr;
    }
    // source + 1 is the first byte behind the record, where the extra bytes of the allocation
    // begin.
    source->FileName = reinterpret_cast<wchar_t *>(source + 1);
    std::memcpy(source->FileName, fileName, (length + 1) * sizeof(wchar_t));
    return source;
}

// Copies the still encoded picture, so a reload has to decode it again. The caller's buffers are
// not referenced afterwards.
GRAPH_RESTORE_SOURCE *KeepFileImage(const void *fileImage, int size, const void *alphaImage,
                                    int alphaSize) {
    // Negative sizes must go first: once alphaSize is known to be 0 or more, the subtraction on
    // the right cannot overflow, while adding the two sizes could.
    if (size < 0 || alphaSize < 0 || size > 0x7FFFFFFF - alphaSize - 64) return nullptr;
    int bytes = (int)sizeof(GRAPH_RESTORE_SOURCE) + size + alphaSize;
    auto *source = static_cast<GRAPH_RESTORE_SOURCE *>(AllocTrackedZeroed(bytes, RV_HERE));
    if (source == nullptr) {
        LogText(L"転送する画像データを保存するメモリ領域の確保に失敗しました\n");
        return nullptr;
    }
    char *data = reinterpret_cast<char *>(source + 1);
    std::memcpy(data, fileImage, size);
    source->FileImage = data;
    source->FileImageSize = size;
    // Without an alpha file its pointer and size stay zero from the allocation, and
    // DecodeRestoreSource takes the null pointer as "no alpha file".
    if (alphaImage != nullptr) {
        std::memcpy(data + size, alphaImage, alphaSize);
        source->AlphaFileImage = data + size;
        source->AlphaFileImageSize = alphaSize;
    }
    return source;
}

// Writes header and pixels at the cursor and moves it behind them, so a second call continues
// where the first ended. An image with pitch 64 and height 16 advances it by the header size plus
// 1024 bytes.
IMAGE_BUFFER *CopyImageInto(char **cursor, const IMAGE_BUFFER *image) {
    IMAGE_BUFFER *copy = reinterpret_cast<IMAGE_BUFFER *>(*cursor);
    *copy = *image;
    // The struct copy brought along the original pixel pointer; it has to be redirected before the
    // memcpy, or the source's own pixels would be the destination.
    copy->Pixels = *cursor + sizeof(IMAGE_BUFFER);
    std::memcpy(copy->Pixels, image->Pixels, ImageDataBytes(image));
    *cursor += sizeof(IMAGE_BUFFER) + ImageDataBytes(image);
    return copy;
}

// Keeps decoded pixels, so a reload of such a graph skips decoding. Space for two headers is
// reserved even without alpha; the second then stays unused.
GRAPH_RESTORE_SOURCE *KeepImages(const IMAGE_BUFFER *image, const IMAGE_BUFFER *alpha) {
    int bytes = (int)sizeof(GRAPH_RESTORE_SOURCE) + (int)sizeof(IMAGE_BUFFER) * 2 +
                ImageDataBytes(image) + ImageDataBytes(alpha);
    auto *source = static_cast<GRAPH_RESTORE_SOURCE *>(AllocTrackedZeroed(bytes, RV_HERE));
    if (source == nullptr) {
        LogText(L"転送する基本イメージを保存するメモリ領域の確保に失敗しました\n");
        return nullptr;
    }
    char *cursor = reinterpret_cast<char *>(source + 1);
    source->Image = CopyImageInto(&cursor, image);
    if (alpha != nullptr) source->AlphaImage = CopyImageInto(&cursor, alpha);
    return source;
}

// The most recent decode of the walk, reused by the graphs cut from the same picture.
struct RECENT_DECODE {
    // Zero means Image and Alpha hold nothing that has to be released.
    int Valid;
    // This and the next two pointers are borrowed from a restore source and serve for comparison;
    // ReleaseDecode does not free them.
    const wchar_t *FileName;
    const void *FileImage;
    const void *AlphaFileImage;
    int Mirror;
    int Premultiply;
    IMAGE_BUFFER Image;
    IMAGE_BUFFER Alpha;
    int HasAlpha;
};

// Zeroing the struct clears Valid too, so a repeated call releases nothing twice.
// DecodeRestoreSource relies on this when it starts with a cache that is still empty.
void ReleaseDecode(RECENT_DECODE *d) {
    if (d->Valid) {
        ReleaseImageBuffer(&d->Image);
        ReleaseImageBuffer(&d->Alpha);
    }
    std::memset(d, 0, sizeof(*d));
}

// Files match by the text of their name, since graphs may keep separate copies of it. Memory
// pictures match by address, so two separate copies of equal data count as different. Mirror and
// premultiply must agree as well, because they change the decoded pixels.
int MatchesDecode(const RECENT_DECODE &d, const GRAPH_RESTORE_SOURCE &s) {
    if (!d.Valid || d.Mirror != s.Mirror || d.Premultiply != s.Premultiply) return 0;
    if (s.FileName != nullptr)
        return d.FileName != nullptr && std::wcscmp(d.FileName, s.FileName) == 0;
    return d.FileImage == s.FileImage && d.AlphaFileImage == s.AlphaFileImage;
}

// Replaces the cached decode. The old one is released first, so after a failure the cache is
// empty, not stale.
int DecodeRestoreSource(RECENT_DECODE *d, const GRAPH_RESTORE_SOURCE &s) {
    ReleaseDecode(d);
    IMAGE_LOAD_PARAMS params;
    InitImageLoadParams(&params, 0);
    params.Premultiply = s.Premultiply;
    int fromMemory = s.FileName == nullptr;
    int result = LoadImageBufferWithAlpha(&params, s.FileName, s.FileImage, s.FileImageSize,
                                          fromMemory, s.AlphaFileImage, s.AlphaFileImageSize,
                                          s.AlphaFileImage != nullptr, &d->Image, &d->Alpha,
                                          s.Mirror);
    if (result < 0) {
        if (fromMemory) LogText(L"メモリからの画像データのローができませんでした");
        else LogFormat(L"Image File Load Error : %s", s.FileName);
        // Valid stays 0 here, so the next graph of the same picture does not match and tries the
        // load again.
        std::memset(d, 0, sizeof(*d));
        return -1;
    }
    d->Valid = 1;
    // A positive result is a success too, but without a separate alpha image to hand to the
    // transfer.
    d->HasAlpha = result == 0;
    d->FileName = s.FileName;
    d->FileImage = s.FileImage;
    d->AlphaFileImage = s.AlphaFileImage;
    d->Mirror = s.Mirror;
    d->Premultiply = s.Premultiply;
    return 0;
}

// Picks the pixels for one graph: images kept in the source are used directly, anything else goes
// through a cached decode.
void ReloadOneGraph(int graph, RECENT_DECODE *fileDecode, RECENT_DECODE *memoryDecode) {
    GRAPH_RECORD *record = GetGraphRecord(graph, 0);
    if (record == nullptr || record->RestoreSource == nullptr) return;
    const GRAPH_RESTORE_SOURCE &s = *record->RestoreSource;
    const IMAGE_BUFFER *image = s.Image;
    const IMAGE_BUFFER *alpha = s.AlphaImage;
    if (s.Image == nullptr) {
        // Separate caches keep file and memory pictures from displacing each other: file A, memory
        // M, file A costs two decodes instead of three.
        RECENT_DECODE *d = s.FileName != nullptr ? fileDecode : memoryDecode;
        // The match is tested first, so the decode runs just on a miss. If it fails, the graph's
        // pixels are left alone.
        if (!MatchesDecode(*d, s) && DecodeRestoreSource(d, s) != 0) return;
        image = &d->Image;
        alpha = d->HasAlpha ? &d->Alpha : nullptr;
    }
    // The picture on disk may have changed since the load: the transfer clips to what was
    // decoded now, and a graph whose origin lies outside it is left as it is.
    int useTransColor = CurrentDrawState.LoadTransColorOff ? 0 : 1;
    TransferWholeImageToGraph(image, alpha, record->RestoreX, record->RestoreY, graph,
                              useTransColor, 0);
}

}  // namespace

int SetGraphRestoreSource(const int *noRestore, int graph, const wchar_t *fileName,
                          const COLOR_FORMAT *bitmapFormat, HBITMAP bitmap, HBITMAP alphaBitmap,
                          const void *fileImage, int fileImageSize, const void *alphaFileImage,
                          int alphaFileImageSize, const IMAGE_BUFFER *image,
                          const IMAGE_BUFFER *alphaImage, int mirror, int premultiply,
                          int shareFromGraph, int asyncThread) {
    GRAPH_RECORD *record = GetGraphRecord(graph, asyncThread);
    if (record == nullptr) return -1;
    GRAPH_RECORD *share = shareFromGraph >= 0 ? GetGraphRecord(shareFromGraph, 1) : nullptr;
    // The old source goes before the remaining checks, so a later failure or a set noRestore flag
    // leaves the graph without one.
    DropRestoreSource(record);
    IMAGE_BUFFER bitmapImage, bitmapAlpha;
    // A bitmap takes the place of the image arguments. Its descriptions live on the stack, which
    // is enough because KeepImages copies the pixels before the return.
    if (bitmap != nullptr) {
        if (DescribeBitmapAsImage(bitmapFormat, bitmap, &bitmapImage) != 0) return -1;
        image = &bitmapImage;
        alphaImage = nullptr;
        if (alphaBitmap != nullptr) {
            if (DescribeBitmapAsImage(bitmapFormat, alphaBitmap, &bitmapAlpha) != 0) return -1;
            alphaImage = &bitmapAlpha;
        }
    }
    if (noRestore != nullptr && *noRestore) return 0;
    int hasPicture = fileName != nullptr || fileImage != nullptr || image != nullptr;
    // A file name wins over a file in memory, and that over decoded images. With a graph to share
    // from, no new source is made even if a picture is given.
    if (hasPicture && share == nullptr) {
        GRAPH_RESTORE_SOURCE *source =
            fileName != nullptr    ? KeepFileName(fileName)
            : fileImage != nullptr ? KeepFileImage(fileImage, fileImageSize, alphaFileImage,
                                                   alphaFileImageSize)
                                   : KeepImages(image, alphaImage);
        if (source == nullptr) return -1;
        source->Mirror = mirror;
        source->Premultiply = premultiply;
        source->ReferenceCount = 1;
        record->RestoreSource = source;
        return 0;
    }
    // Shared sources keep the mirror and premultiply values they were made with; the arguments are
    // ignored here. If the other graph has no source, the result is still 0.
    if (share != nullptr && share->RestoreSource != nullptr) {
        record->RestoreSource = share->RestoreSource;
        record->RestoreSource->ReferenceCount += 1;
    }
    return 0;
}

// The file name matters when the graph to share from is not found: then it becomes a source of its
// own.
int ShareGraphRestoreSource(int graph, const wchar_t *fileName, int mirror, int premultiply,
                            int shareFromGraph, int asyncThread) {
    return SetGraphRestoreSource(&CurrentDrawState.LoadNoRestoreSource, graph, fileName, nullptr,
                                 nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr,
                                 mirror, premultiply, shareFromGraph, asyncThread);
}

// Returns 0 even if single graphs could not be reloaded. The caches live for one walk and are
// released before the end.
int ReloadAllGraphs() {
    LogText(L"グラフィックを復帰します\n");
    RECENT_DECODE fileDecode, memoryDecode;
    std::memset(&fileDecode, 0, sizeof(fileDecode));
    std::memset(&memoryDecode, 0, sizeof(memoryDecode));
    for (int index = 0; index < GRAPH_MAX_COUNT; ++index) {
        int graph = GetGraphHandleAtIndex(index);
        if (graph != -1) ReloadOneGraph(graph, &fileDecode, &memoryDecode);
    }
    ReleaseDecode(&fileDecode);
    ReleaseDecode(&memoryDecode);
    LogText(L"グラフィックの復帰が完了しました\n");
    return 0;
}

}  // namespace Ruvio
