// 3D models: the ModelBase and Model handle kinds, their deletion and the hooks graphics calls.
#include "RvModel.h"

#include "RvGraphics.h"
#include "RvHandle.h"
#include "RvMemory.h"

namespace Ruvio {

// Registers the ModelBase and Model handle kinds and takes their records apart when handles are
// deleted. A base holds the shared data and a linked list of the Models made from it; each
// attached Model counts once in the base's instanceCount and once in its refCount, and what
// refCount has beyond that is the base handle's own reference. Deleting a Model frees what it
// owns, unlinks it and then deletes the base handle once, which frees the base when no reference
// is left. The device hooks send out pending draws before they touch vertex buffers.
MODEL_MODULE_SETTINGS ModelSettings = {};
MODEL_RECORD *PendingModelDraw = nullptr;

namespace {

constexpr int MODEL_HANDLE_MAX = 32768;

// Handle checks fail while this is false, so it is set last at start-up and cleared last at
// shutdown.
bool modelModuleInitialised = false;

// A pointer that is not owned is only forgotten. Clearing both fields makes a second call
// harmless.
void FreeOwned(MODEL_OWNED_BUFFER *buffer) {
    if (buffer->owned && buffer->pointer) FreeTracked(buffer->pointer);
    buffer->pointer = nullptr;
    buffer->owned = 0;
}

// A handle that is valid, of its kind, and not loading.
HANDLE_HEADER *CheckedRecord(int kind, int handle) {
    // Several release steps look their record up again through this check, so a handle must still
    // pass it while its deletion callback runs.
    if (!modelModuleInitialised) return nullptr;
    if (((handle & HANDLE_KIND_MASK_BITS) >> 26) != kind) return nullptr;
    HANDLE_HEADER *record = static_cast<HANDLE_HEADER *>(GetHandleRecord(handle));
    if (!record || record->asyncLoadCount > 0) return nullptr;
    return record;
}

// Frees a chain whose blocks each link the next in their third (or fourth) pointer-sized word.
void FreeLinkedChain(void *first, int linkWord) {
    while (first) {
        // The link lies inside the block, so it is read before the block is freed. With linkWord 2
        // it is the third pointer, at byte 16 where pointers take 8 bytes.
        void *next = static_cast<void **>(first)[linkWord];
        FreeTracked(first);
        first = next;
    }
}

void FreeBaseTextures(MODEL_BASE_RECORD *base) {
    for (int i = 0; i < base->textureCount && base->textures; i++) {
        MODEL_BASE_TEXTURE &texture = base->textures[i];
        for (MODEL_KEPT_IMAGE &kept : texture.kept) {
            // Kept files that are not owned are only forgotten, while the further buffers below
            // are freed without a flag. Null pointers are fine, as FreeTracked ignores them.
            if (kept.owned) {
                FreeTracked(kept.file);
                FreeTracked(kept.second);
            }
            kept = {};
        }
        if (texture.graph > 0) DeleteHandle(texture.graph);
        texture.graph = 0;
        for (void *&further : texture.further) {
            FreeTracked(further);
            further = nullptr;
        }
    }
    if (base->texturesOwned) FreeTracked(base->textures);
    base->textures = nullptr;
}

void FreeBaseGeometry(MODEL_BASE_RECORD *base) {
    for (int i = 0; i < base->shapeCount && base->shapes; i++) {
        // FreeOwned clears only this local copy, so the shape's own pointer is set to null
        // separately; otherwise it would still name the freed buffer.
        MODEL_OWNED_BUFFER buffer = {base->shapes[i].pointer, base->shapes[i].owned};
        FreeOwned(&buffer);
        base->shapes[i].pointer = nullptr;
    }
    for (int i = 0; i < base->frameCount && base->frames; i++) FreeOwned(&base->frames[i].buffer);
    for (int i = 0; i < base->meshCount && base->meshes; i++) FreeOwned(&base->meshes[i].buffer);
    for (int i = 0; i < base->triangleListCount && base->triangleLists; i++) {
        MODEL_BASE_TRIANGLE_LIST &list = base->triangleLists[i];
        for (MODEL_OWNED_BUFFER &owned : list.owned) FreeOwned(&owned);
        HwReleaseTriangleListData(&list);
    }
    for (int i = 0; i < base->extraCount && base->extras; i++) {
        MODEL_BASE_EXTRA &extra = base->extras[i];
        if (!extra.used) continue;
        FreeTracked(extra.first);
        FreeTracked(extra.second);
        extra.first = extra.second = nullptr;
    }
}

// Reads the texture count from the base, so it has to run before the Model lets go of its base.
// Only the instance's own images are deleted; a graph set through useGraph is left alone.
void FreeModelOwnTextures(MODEL_RECORD *model) {
    if (!model->textures) return;
    for (int i = 0; i < model->base->textureCount; i++) {
        MODEL_TEXTURE &texture = model->textures[i];
        if (!texture.ownImageFlag) continue;
        for (void *&owned : texture.owned) {
            FreeTracked(owned);
            owned = nullptr;
        }
        if (texture.ownGraph > 0) DeleteHandle(texture.ownGraph);
        texture.ownGraph = -1;
        texture.ownImageFlag = 0;
    }
    if (model->texturesOwned) FreeTracked(model->textures);
    model->textures = nullptr;
}

// Frees one optional buffer of a Model, provided its handle still passes the check.
void FreeModelBuffer(MODEL_RECORD *model, void **buffer) {
    // If the handle no longer passes, the buffer is neither freed nor cleared.
    if (!CheckedRecord(HANDLE_KIND_MODEL, model->header.handle)) return;
    FreeTracked(*buffer);
    *buffer = nullptr;
}

// Lowers instanceCount but not refCount. The caller drops that reference by deleting the base
// handle afterwards.
void UnlinkFromBase(MODEL_RECORD *model) {
    MODEL_BASE_RECORD *base = model->base;
    if (model->prev) model->prev->next = model->next;
    if (model->next) model->next->prev = model->prev;
    if (base->firstModel == model) base->firstModel = model->next;
    if (base->lastModel == model) base->lastModel = model->prev;
    model->prev = model->next = nullptr;
    base->instanceCount--;
}

// A base whose remaining references all belong to live Models stays while deleting all bases.
int KeepBaseWithModels(void *record) {
    MODEL_BASE_RECORD *base = static_cast<MODEL_BASE_RECORD *>(record);
    // With two Models, refCount 2 means the handle's own reference is already gone and the base
    // stays; refCount 3 means it is still there to be dropped. A base without Models is not kept.
    return base->instanceCount > 0 && base->refCount <= base->instanceCount;
}

// The cast relies on the header being the first member of the record, as it is in both record
// types.
int DeleteModelBaseThunk(HANDLE_HEADER *record) {
    return DeleteModelBaseCallback(reinterpret_cast<MODEL_BASE_RECORD *>(record));
}

int DeleteModelThunk(HANDLE_HEADER *record) {
    return DeleteModelCallback(reinterpret_cast<MODEL_RECORD *>(record));
}

template <typename Visit>
void ForEachLiveHandle(int kind, Visit visit) {
    HANDLE_KIND_TABLE *table = GetHandleKindTable(kind);
    if (!table || !table->registered) return;
    // Both index bounds are inclusive, and slots in between may be empty.
    for (int i = table->lowestIndex; i <= table->highestIndex && i < table->maxCount; i++) {
        HANDLE_HEADER *record = table->records[i];
        if (record) visit(record);
    }
}

}  // namespace

// ---------------------------------------------------------------- module

int InitModelModule() {
    // Without a graphics device this succeeds but registers nothing, so model handles keep failing
    // their check.
    if (modelModuleInitialised || !CurrentDrawState.Hardware) return 0;
    if (InitHandleKind(HANDLE_KIND_MODEL_BASE, sizeof(MODEL_BASE_RECORD), MODEL_HANDLE_MAX, nullptr,
                       DeleteModelBaseThunk, L"ModelBase") != 0)
        return -1;
    if (InitHandleKind(HANDLE_KIND_MODEL, sizeof(MODEL_RECORD), MODEL_HANDLE_MAX, nullptr, DeleteModelThunk,
                       L"Model") != 0) {
        // Undoes the first registration, so that a failed start leaves neither kind behind and can
        // be tried again.
        TerminateHandleKind(HANDLE_KIND_MODEL_BASE);
        return -1;
    }
    PendingModelDraw = nullptr;
    modelModuleInitialised = true;
    return 0;
}

int TerminateModelModule() {
    if (!modelModuleInitialised) return 0;
    // Models go first: each gives back its base reference, so no base is held by an instance when
    // the bases are deleted. The handle kinds go only after the records that use them.
    DeleteAllModels();
    DeleteAllModelBases();
    FreeModelSortBuffer();
    HwTerminateModelBackend();
    TerminateHandleKind(HANDLE_KIND_MODEL);
    TerminateHandleKind(HANDLE_KIND_MODEL_BASE);
    PendingModelDraw = nullptr;
    modelModuleInitialised = false;
    return 0;
}

int DeleteAllModels() { return DeleteAllHandlesOfKind(HANDLE_KIND_MODEL, nullptr); }

int DeleteAllModelBases() { return DeleteAllHandlesOfKind(HANDLE_KIND_MODEL_BASE, KeepBaseWithModels); }

int FlushPendingModelDraw() {
    MODEL_RECORD *model = PendingModelDraw;
    if (!model) return 0;
    // Emptied before drawing, so that a flush reached during the draw finds nothing and cannot
    // start the same draw again.
    PendingModelDraw = nullptr;
    return DrawModelRecord(model);
}

int GetModelMatrixDoublePrecision() { return 0; }

MODEL_BASE_RECORD *GetModelBaseRecord(int handle) {
    return reinterpret_cast<MODEL_BASE_RECORD *>(CheckedRecord(HANDLE_KIND_MODEL_BASE, handle));
}

MODEL_RECORD *GetModelRecord(int handle) {
    return reinterpret_cast<MODEL_RECORD *>(CheckedRecord(HANDLE_KIND_MODEL, handle));
}

// Appends the Model to the end of the base's list. It returns -1 and changes nothing for a null
// Model, one that already has a base, or a base handle that is invalid or still loading.
int AttachModelToBase(MODEL_RECORD *model, int baseHandle) {
    MODEL_BASE_RECORD *base = GetModelBaseRecord(baseHandle);
    if (!model || !base || model->base) return -1;
    model->base = base;
    model->baseHandle = baseHandle;
    model->prev = base->lastModel;
    model->next = nullptr;
    if (base->lastModel) base->lastModel->next = model;
    else base->firstModel = model;
    base->lastModel = model;
    // Both counts rise together, which keeps the difference between them, the handle's own
    // reference, unchanged.
    base->instanceCount++;
    base->refCount++;
    return 0;
}

// ---------------------------------------------------------------- vertex blocks around a device rebuild

int CreateAllModelVertexBuffers(void *asyncData) {
    HANDLE_KIND_TABLE *table = GetHandleKindTable(HANDLE_KIND_MODEL_BASE);
    if (!table || !table->registered) return -1;
    // Batched vertices and the deferred model draw go out before any buffer changes.
    HwFlushVertexBatch(0);
    FlushPendingModelDraw();
    ForEachLiveHandle(HANDLE_KIND_MODEL_BASE, [asyncData](HANDLE_HEADER *record) {
        HwSetupModelBaseVertexBuffers(record->handle, 1, asyncData);
    });
    return 0;
}

int ReleaseAllModelVertexBuffers() {
    HwFlushVertexBatch(0);
    FlushPendingModelDraw();
    ForEachLiveHandle(HANDLE_KIND_MODEL_BASE, [](HANDLE_HEADER *record) {
        // A handle still loading is waited for, so its buffers are not released while they are
        // being filled.
        WaitUntilHandleLoaded(record->handle);
        HwReleaseModelBaseVertexBuffers(record->handle);
    });
    ForEachLiveHandle(HANDLE_KIND_MODEL, [](HANDLE_HEADER *record) {
        WaitUntilHandleLoaded(record->handle);
        HwReleaseModelVertexBuffers(record->handle);
    });
    return 0;
}

// ---------------------------------------------------------------- deletion

int DeleteModelBaseCallback(MODEL_BASE_RECORD *base) {
    // The handle's own reference goes once, however often the handle is deleted; the rest belong
    // to Models, which drop theirs as they go. A base is freed only when no Model points at it.
    if (base->refCount > base->instanceCount) base->refCount--;
    // Take refCount 3 with two Models: deleting the base handle gives 2, and deleting it again
    // changes nothing. The first Model to go leaves 1, the second 0, and only then is the base
    // freed. The result is 1 while the base stays and 0 once it is freed.
    if (base->refCount > 0) return 1;
    HwReleaseModelBaseVertexBuffers(base->header.handle);
    HwReleaseModelBaseExtra(base);
    FreeTracked(base->bookkeepingBlock);
    base->bookkeepingBlock = nullptr;
    for (int &field : base->bookkeeping) field = 0;
    FreeBaseTextures(base);
    FreeBaseGeometry(base);
    FreeLinkedChain(base->ownedChain, 2);
    base->ownedChain = nullptr;
    // Freed last, after the steps above have finished reading the record's arrays.
    FreeTracked(base->ownedData);
    base->ownedData = nullptr;
    return 0;
}

int DeleteModelCallback(MODEL_RECORD *model) {
    // A Model that was never attached has no base to size its arrays by, so only its data block is
    // freed.
    if (!model->base) {
        FreeTracked(model->ownedData);
        model->ownedData = nullptr;
        return 0;
    }
    // Runs while slots, links and frames are all still there, since releasing an attachment writes
    // to each of them.
    for (int slot = 0; slot < model->slotCount; slot++) ReleaseModelAttachment(model->header.handle, slot);
    HwReleaseModelVertexBuffers(model->header.handle);
    FreeTracked(model->slots);
    model->slots = nullptr;
    for (void *&buffer : model->buffers) FreeModelBuffer(model, &buffer);
    for (int i = 0; i < model->base->frameCount && model->frames; i++)
        for (void *&buffer : model->frames[i].buffers) FreeModelBuffer(model, &buffer);
    FreeModelChainBlock(model->header.handle, -1);
    // The loops over frames take their count from the base, so they must finish before the base
    // pointer is cleared.
    for (int i = 0; i < model->base->frameCount && model->frames; i++) FreeModelChainBlock(model->header.handle, i);
    if (model->base->rigidBodyCount > 0) ReleaseModelPhysics(model);
    FreeModelOwnTextures(model);
    // Must come before the base handle is deleted. With refCount 2 and instanceCount 2, deleting
    // first would find no reference to drop and leave the count at 2; after unlinking, 2 exceeds 1
    // and falls to 1.
    UnlinkFromBase(model);
    int baseHandle = model->baseHandle;
    model->base = nullptr;
    DeleteHandle(baseHandle);
    FreeTracked(model->ownedData);
    model->ownedData = nullptr;
    return 0;
}

// Returns -1 for a bad handle or slot. A slot not in use is accepted and slotsInUse is left alone,
// so releasing it twice does not count twice.
int ReleaseModelAttachment(int handle, int slot) {
    MODEL_RECORD *model = GetModelRecord(handle);
    if (!model || slot < 0 || slot >= model->slotCount || !model->slots) return -1;
    MODEL_ATTACHMENT_SLOT &entry = model->slots[slot];
    if (entry.inUse) {
        FreeTracked(entry.data);
        entry.data = nullptr;
        entry.inUse = 0;
        for (int frame = 0; frame < model->base->frameCount && model->links; frame++) {
            // Links are stored frame by frame: with 4 slots, frame 2 and slot 1 is entry 9.
            MODEL_ATTACHMENT_LINK &link = model->links[frame * model->slotCount + slot];
            link.active = 0;
            link.data = nullptr;
        }
        // Marks the Model and its frames with shapes, so their shape weights are worked out again
        // without this attachment.
        model->shapeRefresh = 1;
        for (int frame = 0; frame < model->base->frameCount && model->frames; frame++)
            if (model->frames[frame].base->shapeCount) model->frames[frame].shapeRefresh = 1;
        model->slotsInUse--;
    }
    model->attachmentBytes[0] = model->attachmentBytes[1] = 0;
    model->attachmentByte = 0;
    return 0;
}

// Frame -1 means the Model's own block, otherwise that frame's. For a frame number the frames
// array must exist, which the deletion loop checks first. An empty slot returns 0.
int FreeModelChainBlock(int handle, int frame) {
    MODEL_RECORD *model = GetModelRecord(handle);
    if (!model || !model->base) return -1;
    if (frame != -1 && (frame < 0 || frame >= model->base->frameCount)) return -1;
    void **slot = frame == -1 ? &model->chainBlock : &model->frames[frame].chainBlock;
    void *block = *slot;
    *slot = nullptr;
    if (!block) return 0;
    // The block's first word heads the chain, so the chain is freed before the block that names
    // it.
    FreeLinkedChain(static_cast<void **>(block)[0], 3);
    FreeTracked(block);
    return 0;
}

// Without a mask array only the first word changes: 0xF with mask 0x4 becomes 0xB. With one, words
// must hold at least maskCount entries.
void ClearChangeBits(const MODEL_CHANGE_INFO *info, unsigned *words) {
    if (!info->masks) {
        words[0] &= ~info->mask;
        return;
    }
    for (int i = 0; i < info->maskCount; i++) words[i] &= ~info->masks[i];
}

}  // namespace Ruvio
