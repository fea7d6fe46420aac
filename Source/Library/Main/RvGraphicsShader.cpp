// User shaders, vertex and index buffers, shader constant buffers and shadow maps: their handle
// records, callbacks and the draw-state settings that select user shaders. The device objects
// belong to the backends; without one, shader creation fails.
#include "RvGraphics.h"

#include "RvASyncLoad.h"
#include "RvMemory.h"
#include "RvSystemWin.h"

#include <cmath>
#include <cstring>

namespace Ruvio {

namespace {

// Points into the record itself, so the storage needs no allocation or free of its own, and the
// pointer is good just as long as the record stays at its address.
void *InlineBackendData(void *record, size_t offset) {
    return static_cast<char *>(record) + offset;
}

// A zero vector comes back unchanged, which avoids the division by zero.
VEC3_D Normalised(VEC3_D v) {
    double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (length <= 0.0) return v;
    return VEC3_D{v.x / length, v.y / length, v.z / length};
}

// The order of the operands sets the sign: (1,0,0) with (0,1,0) gives (0,0,1), and swapped it
// gives (0,0,-1).
VEC3_D Cross(VEC3_D a, VEC3_D b) {
    return VEC3_D{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The job of an asynchronous shader creation: the handle and the code block it refers to.
struct SHADER_JOB_PARAMS {
    int Shader;
    int IsVertexShader;
    // A bare pointer: queueing copies the address, not the code, so the block has to stay alive
    // until the job has run.
    const void *Code;
    int Size;
    int FreeCode;
};

// Runs the queued creation. Both branches finish the handle's pending load; without that,
// GetShaderRecord would go on refusing the handle unless pending ones are allowed.
void CreateShaderASyncCallback(ASYNC_LOAD_JOB *job) {
    SHADER_JOB_PARAMS p;
    int offset = 0;
    std::memcpy(&p, UnpackAsyncLoadStruct(GetAsyncLoadJobParams(job), &offset), sizeof(p));
    int result = HwCreateUserShader(p.Shader, p.IsVertexShader, p.Code, p.Size, p.FreeCode, 1);
    if (result != 0) EndFailedHandleAsyncLoad(p.Shader);
    else EndHandleAsyncLoad(p.Shader);
}

// On -1 the handle still exists, and CreateShaderHandle deletes it.
int QueueShaderCreation(int shader, int isVertexShader, const void *code, int size,
                        int freeCode) {
    SHADER_JOB_PARAMS p = {shader, isVertexShader, code, size, freeCode};
    ASYNC_LOAD_JOB *job = MakeAsyncLoadJobOf(p, nullptr, CreateShaderASyncCallback);
    if (job == nullptr) return -1;
    return QueueHandleLoadJob(job, shader);
}

// Also catches the null record of a failed lookup, so callers can test once. For 100 elements,
// start 99 with count 2 fails, while start 100 with count 0 passes as an empty write.
int CheckBufferWrite(VERTEX_BUFFER_RECORD *record, int start, int count) {
    if (record == nullptr || start < 0 || count < 0) return -1;
    // The sum is widened because start and count can each be near the int limit, where a 32-bit
    // addition would overflow and slip past the comparison.
    if ((int64_t)start + count > record->ElementCount) return -1;
    return 0;
}

// Buffers without a system copy are skipped. Start counts elements: element 10 of 32 bytes each
// begins at byte 320. The count test also keeps a null src of an empty write away from memcpy.
void CopyIntoSystemCopy(VERTEX_BUFFER_RECORD *record, int start, const void *src, int count) {
    if (record->SystemCopy != nullptr && count > 0)
        std::memcpy(static_cast<char *>(record->SystemCopy) + (size_t)start * record->ElementSize,
                    src, (size_t)count * record->ElementSize);
}

// The light view rotation: z along the light, x and y across it.
void ApplyShadowMapLightDirection(SHADOW_MAP_RECORD *r, VEC3_F direction) {
    VEC3_D z = Normalised(VEC3_D{direction.x, direction.y, direction.z});
    VEC3_D x = Cross(VEC3_D{0.0, 1.0, 0.0}, z);
    // A light parallel to the Y axis makes the first cross product vanish, so the X axis steps in.
    // For (0,-1,0) this gives x = (0,0,-1) and then y = (1,0,0). The squared length is compared,
    // so nearly vertical lights take this path as well.
    if (x.x * x.x + x.y * x.y + x.z * x.z <= 1e-7) x = Cross(VEC3_D{1.0, 0.0, 0.0}, z);
    x = Normalised(x);
    VEC3_D y = Normalised(Cross(z, x));
    MAT4_D view;
    std::memset(&view, 0, sizeof(view));
    const VEC3_D axes[3] = {x, y, z};
    // The axes go into the columns, so a row vector times this matrix yields its distance along x,
    // y and z. The fourth row stays free of translation.
    for (int column = 0; column < 3; ++column) {
        view.m[0][column] = axes[column].x;
        view.m[1][column] = axes[column].y;
        view.m[2][column] = axes[column].z;
    }
    view.m[3][3] = 1.0;
    r->LightView = view;
    r->LightViewWork = view;
    // Kept as passed in, not normalised; the matrices above hold the unit axes.
    r->LightDirection = direction;
}

}  // namespace

// ---------------------------------------------------------------- handle callbacks

void InitShaderRecord(HANDLE_HEADER *header) {
    SHADER_RECORD *r = reinterpret_cast<SHADER_RECORD *>(header);
    r->BackendData = InlineBackendData(r, offsetof(SHADER_RECORD, BackendStorage));
}

// A selected shader is deselected before its release, so the draw settings never name the deleted
// handle.
int DeleteShaderRecord(HANDLE_HEADER *header) {
    SHADER_RECORD *r = reinterpret_cast<SHADER_RECORD *>(header);
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    if (s.UserVertexShader == header->handle) s.UserVertexShader = 0;
    if (s.UserPixelShader == header->handle) s.UserPixelShader = 0;
    FreeTracked(r->Code);
    r->Code = nullptr;
    HwReleaseUserShader(r->BackendData);
    return 0;
}

void InitBufferRecord(HANDLE_HEADER *header) {
    VERTEX_BUFFER_RECORD *r = reinterpret_cast<VERTEX_BUFFER_RECORD *>(header);
    r->BackendData = InlineBackendData(r, offsetof(VERTEX_BUFFER_RECORD, BackendStorage));
}

// Both the device object and the optional system copy belong to the record and end with it.
int DeleteBufferRecord(HANDLE_HEADER *header) {
    VERTEX_BUFFER_RECORD *r = reinterpret_cast<VERTEX_BUFFER_RECORD *>(header);
    HwReleaseBufferObject(r->BackendData);
    FreeTracked(r->SystemCopy);
    r->SystemCopy = nullptr;
    return 0;
}

void InitConstantBufferRecord(HANDLE_HEADER *header) {
    SHADER_CONSTANT_BUFFER_RECORD *r = reinterpret_cast<SHADER_CONSTANT_BUFFER_RECORD *>(header);
    r->BackendData = InlineBackendData(r, offsetof(SHADER_CONSTANT_BUFFER_RECORD, BackendStorage));
}

int DeleteConstantBufferRecord(HANDLE_HEADER *header) {
    HwReleaseShaderConstantBuffer(
        reinterpret_cast<SHADER_CONSTANT_BUFFER_RECORD *>(header)->BackendData);
    return 0;
}

// The size stays at -1 because no map exists yet. The light points straight down at first, so the
// matrices are usable before SetShadowMapLightDirection is called.
void InitShadowMapRecord(HANDLE_HEADER *header) {
    SHADOW_MAP_RECORD *r = reinterpret_cast<SHADOW_MAP_RECORD *>(header);
    r->BackendData = InlineBackendData(r, offsetof(SHADOW_MAP_RECORD, BackendStorage));
    r->Width = r->Height = -1;
    r->DepthBias = 0.002f;
    r->SecondBias = 0.0007f;
    r->BlurParam = 0;
    r->Scale[0] = r->Scale[1] = 1.0f;
    ApplyShadowMapLightDirection(r, VEC3_F{0.0f, -1.0f, 0.0f});
}

int DeleteShadowMapRecord(HANDLE_HEADER *header) {
    SHADOW_MAP_RECORD *r = reinterpret_cast<SHADOW_MAP_RECORD *>(header);
    DRAW_SETTINGS &s = CurrentDrawState.Settings;
    // The loop runs through the three slots without stopping at a hit, since one map may be bound
    // in several. After each removal the backend gets the lighting constants, matrices and
    // parameters again.
    for (int slot = 0; slot < 3; ++slot) {
        if (s.ShadowMaps[slot] != header->handle) continue;
        s.ShadowMaps[slot] = 0;
        s.ShadowMapCount -= 1;
        HwUpdateLightingConstants();
        HwApplyShadowMapMatrices();
        HwApplyShadowMapParams();
    }
    HwReleaseShadowMap(r->BackendData);
    // LostFlag points to memory outside the backend data, so whoever supplied it learns of the
    // deletion; it must still be valid now.
    if (r->LostFlag != nullptr) *r->LostFlag = 1;
    return 0;
}

// ---------------------------------------------------------------- records

SHADER_RECORD *GetShaderRecord(int shader, int allowPending) {
    // The kind bits are tested before the lookup, because the cast below would otherwise treat
    // another kind of record as a shader.
    if (shader <= 0 || ((shader & HANDLE_KIND_MASK_BITS) >> 26) != HANDLE_KIND_SHADER)
        return nullptr;
    SHADER_RECORD *r = static_cast<SHADER_RECORD *>(GetHandleRecord(shader));
    // A nonzero asyncLoadCount means the shader is still being created. Such a record is returned
    // just to callers that pass allowPending.
    if (r == nullptr || (!allowPending && r->Header.asyncLoadCount != 0)) return nullptr;
    return r;
}

// Follows the same rules as GetShaderRecord: the kind is checked first, and pending maps need
// allowPending.
SHADOW_MAP_RECORD *GetShadowMapRecord(int shadowMap, int allowPending) {
    if (shadowMap <= 0 || ((shadowMap & HANDLE_KIND_MASK_BITS) >> 26) != HANDLE_KIND_SHADOW_MAP)
        return nullptr;
    SHADOW_MAP_RECORD *r = static_cast<SHADOW_MAP_RECORD *>(GetHandleRecord(shadowMap));
    if (r == nullptr || (!allowPending && r->Header.asyncLoadCount != 0)) return nullptr;
    return r;
}

// Vertex and index buffers share one record type, so the caller names the kind it expects. Buffers
// still loading are refused without exception.
VERTEX_BUFFER_RECORD *GetBufferRecord(int buffer, int kind) {
    if (buffer <= 0 || ((buffer & HANDLE_KIND_MASK_BITS) >> 26) != kind) return nullptr;
    VERTEX_BUFFER_RECORD *r = static_cast<VERTEX_BUFFER_RECORD *>(GetHandleRecord(buffer));
    if (r == nullptr || r->Header.asyncLoadCount != 0) return nullptr;
    return r;
}

// ---------------------------------------------------------------- shaders

int CreateShaderHandle(int isVertexShader, const void *code, int size, int freeCode, int async,
                       ASYNC_LOAD_JOB *job) {
    // These checks come before the handle is made, so returning here leaves nothing to undo.
    if (!HwIsDeviceValid() || !CurrentDrawState.ShadersAvailable) return -1;
    if (!CurrentDrawState.GraphicsInitialised || code == nullptr || size <= 0) return -1;
    int shader = CreateHandle(HANDLE_KIND_SHADER, job != nullptr ? 1 : 0, -1);
    if (shader == -1) return -1;
    // A call that already carries a job creates the shader directly; queueing again would just
    // post another job. The queued form returns a handle that is still pending.
    if (async && job == nullptr) {
        if (QueueShaderCreation(shader, isVertexShader, code, size, freeCode) == 0) return shader;
        DeleteHandle(shader);
        return -1;
    }
    int result = HwCreateUserShader(shader, isVertexShader, code, size, freeCode, job != nullptr);
    // The pending load is ended on success and failure alike, and before the handle can be deleted
    // below.
    if (job != nullptr) EndHandleAsyncLoad(shader);
    if (result == 0) return shader;
    DeleteHandle(shader);
    return -1;
}

// Passes 0 for freeCode. With asynchronous loading on, the code block is read later by the job and
// must not be released right after this call.
int LoadPixelShaderFromMemory(const void *code, int size) {
    return CreateShaderHandle(0, code, size, 0, IsAsyncLoadEnabled(), nullptr);
}

// Zero or a negative handle deselects and is stored as 0. Pending shaders and pixel shaders are
// refused, leaving the selection as it was.
int SetUserVertexShader(int shader) {
    if (shader > 0) {
        SHADER_RECORD *r = GetShaderRecord(shader, 0);
        if (r == nullptr || !r->IsVertexShader) return -1;
    }
    CurrentDrawState.Settings.UserVertexShader = shader > 0 ? shader : 0;
    return 0;
}

// The counterpart for pixel shaders: the same rules, with the kind test reversed.
int SetUserPixelShader(int shader) {
    if (shader > 0) {
        SHADER_RECORD *r = GetShaderRecord(shader, 0);
        if (r == nullptr || r->IsVertexShader) return -1;
    }
    CurrentDrawState.Settings.UserPixelShader = shader > 0 ? shader : 0;
    return 0;
}

// Stages run from 0 to 15, and -1 empties one. The handle may be a graph or a shadow map, but one
// still loading is refused by both lookups.
int SetUserShaderTexture(int stage, int handle) {
    if (stage < 0 || stage > 15) return -1;
    if (handle == -1) {
        CurrentDrawState.Settings.UserTextures[stage] = -1;
        return 0;
    }
    if (GetGraphRecord(handle, 0) == nullptr && GetShadowMapRecord(handle, 0) == nullptr)
        return -1;
    CurrentDrawState.Settings.UserTextures[stage] = handle;
    return 0;
}

// ---------------------------------------------------------------- buffers and shadow maps

int WriteVertexBufferData(int start, const void *src, int count, int vertexBuffer) {
    VERTEX_BUFFER_RECORD *r = GetBufferRecord(vertexBuffer, HANDLE_KIND_VERTEX_BUFFER);
    // CheckBufferWrite rejects a null record, so r may be dereferenced from here on. A null src is
    // accepted for an empty write.
    if (CheckBufferWrite(r, start, count) != 0 || (src == nullptr && count > 0)) return -1;
    if (HwWriteVertexBufferData(r->BackendData, start, src, count * r->ElementSize) != 0)
        return -1;
    // The system copy follows after the device accepted the data, so a failed write does not leave
    // it ahead of the device buffer.
    CopyIntoSystemCopy(r, start, src, count);
    return 0;
}

// Same order as WriteVertexBufferData. The byte count uses the element size from the record, so
// start and count are indexes, not bytes.
int WriteIndexBufferData(int start, const void *src, int count, int indexBuffer) {
    VERTEX_BUFFER_RECORD *r = GetBufferRecord(indexBuffer, HANDLE_KIND_INDEX_BUFFER);
    if (CheckBufferWrite(r, start, count) != 0 || (src == nullptr && count > 0)) return -1;
    if (HwWriteIndexBufferData(r->BackendData, start, src, count * r->ElementSize) != 0)
        return -1;
    CopyIntoSystemCopy(r, start, src, count);
    return 0;
}

// Pending maps are accepted, so the direction can be set while the map is still being created.
int SetShadowMapLightDirection(int shadowMap, VEC3_F direction) {
    SHADOW_MAP_RECORD *r = GetShadowMapRecord(shadowMap, 1);
    if (r == nullptr) return -1;
    ApplyShadowMapLightDirection(r, direction);
    return 0;
}

}  // namespace Ruvio
