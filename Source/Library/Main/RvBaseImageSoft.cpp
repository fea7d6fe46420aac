// Soft images: image buffers that live in the handle manager as handles of kind 2.
#include "RvBaseImage.h"

#include "RvHandle.h"

namespace Ruvio {

namespace {

const int kSoftImageKind = 2;
const int kMaxSoftImages = 8192;

int softImageManagerStarted = 0;

void InitSoftImageRecord(HANDLE_HEADER *) {}

}  // namespace

// The record of a SoftImage handle owns its image.
struct SOFT_IMAGE_RECORD {
    HANDLE_HEADER Header;
    IMAGE_BUFFER Image;
};

int ReleaseSoftImageRecord(HANDLE_HEADER *record) {
    ReleaseImageBuffer(&reinterpret_cast<SOFT_IMAGE_RECORD *>(record)->Image);
    return 0;
}

int InitializeSoftImageManager() {
    if (softImageManagerStarted) return -1;
    if (InitHandleKind(kSoftImageKind, static_cast<int>(sizeof(SOFT_IMAGE_RECORD)), kMaxSoftImages, InitSoftImageRecord,
                       ReleaseSoftImageRecord, L"SoftImage") != 0)
        return -1;
    softImageManagerStarted = 1;
    return 0;
}

int DeleteAllSoftImages() { return DeleteAllHandlesOfKind(kSoftImageKind, nullptr); }

int TerminateSoftImageManager() {
    if (!softImageManagerStarted) return -1;
    softImageManagerStarted = 0;
    TerminateHandleKind(kSoftImageKind);
    return 0;
}

}  // namespace Ruvio
