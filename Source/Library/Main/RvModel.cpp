// 3D models: the Model and ModelBase handle kinds, ended with the engine.
#include "RvModel.h"

#include "RvHandle.h"

namespace Ruvio {

namespace {

constexpr int MODEL_HANDLE_MAX = 32768;

bool modelKindsRegistered = false;

}  // namespace

int InitModelModule() {
    if (modelKindsRegistered) return 0;
    if (InitHandleKind(HANDLE_KIND_MODEL_BASE, sizeof(HANDLE_HEADER), MODEL_HANDLE_MAX, nullptr, nullptr,
                       L"ModelBase") != 0)
        return -1;
    if (InitHandleKind(HANDLE_KIND_MODEL, sizeof(HANDLE_HEADER), MODEL_HANDLE_MAX, nullptr, nullptr, L"Model") != 0) {
        TerminateHandleKind(HANDLE_KIND_MODEL_BASE);
        return -1;
    }
    modelKindsRegistered = true;
    return 0;
}

int TerminateModelModule() {
    if (!modelKindsRegistered) return 0;
    DeleteAllModels();
    DeleteAllModelBases();
    TerminateHandleKind(HANDLE_KIND_MODEL);
    TerminateHandleKind(HANDLE_KIND_MODEL_BASE);
    modelKindsRegistered = false;
    return 0;
}

int DeleteAllModels() {
    return modelKindsRegistered ? DeleteAllHandlesOfKind(HANDLE_KIND_MODEL, nullptr) : 0;
}

int DeleteAllModelBases() {
    return modelKindsRegistered ? DeleteAllHandlesOfKind(HANDLE_KIND_MODEL_BASE, nullptr) : 0;
}

int FlushPendingModelDraw() { return 0; }

int RestoreModelTextures() { return 0; }

int GetModelMatrixDoublePrecision() { return 0; }

int ReleaseAllModelVertexBuffers() { return 0; }

int CreateAllModelVertexBuffers(void *) { return 0; }

}  // namespace Ruvio
