// Direct3D 9 backend: the device objects of user handles: user vertex and pixel shaders, vertex
// and index buffers, and the shadow-map matrices the shaders read.
#include "RvGraphicsD3D9Internal.h"

#include "RvHandle.h"
#include "RvLog.h"
#include "RvMemory.h"
#include "RvSystemWin.h"

#include <cstring>

namespace Ruvio {

namespace {

// Word layout of a Shader handle's backend storage.
enum { SHADER_WORD_OBJECT = 0, SHADER_WORD_CONSTANT_TABLE = 1, SHADER_WORD_CONSTANT_COUNT = 2 };
// Word layout of a vertex or index buffer's backend storage.
enum { BUFFER_WORD_OBJECT = 0 };

BACKEND_OBJECT_STORAGE *Storage(void *backendData) {
    return static_cast<BACKEND_OBJECT_STORAGE *>(backendData);
}

IUnknown *StoredObject(void *backendData, int word) {
    return reinterpret_cast<IUnknown *>(Storage(backendData)->Words[word]);
}

void ReleaseStoredObject(void *backendData, int word) {
    IUnknown *object = StoredObject(backendData, word);
    if (object != nullptr) object->Release();
    Storage(backendData)->Words[word] = 0;
}

// A shader whose code opens with a comment block carries a constant table: its entries start at
// byte 40 and their count is the 32-bit value at byte 24.
void FindConstantTable(const uint8_t *code, int size, uintptr_t *table, uintptr_t *count) {
    *table = 0;
    *count = 0;
    if (size < 44 || code[4] != 0xFE || code[5] != 0xFF) return;
    uint32_t entries;
    std::memcpy(&entries, code + 24, sizeof(entries));
    *table = reinterpret_cast<uintptr_t>(code + 40);
    *count = entries;
}

int LockedWrite(IUnknown *buffer, int isIndex, int start, const void *src, int bytes,
                int stride) {
    void *bits = nullptr;
    UINT offset = (UINT)start * (UINT)stride;
    HRESULT hr = isIndex ? static_cast<IDirect3DIndexBuffer9 *>(buffer)->Lock(offset, bytes, &bits, 0)
                         : static_cast<IDirect3DVertexBuffer9 *>(buffer)->Lock(offset, bytes, &bits, 0);
    if (FAILED(hr) || bits == nullptr)
        return LogText(isIndex ? L"インデックスバッファのロックに失敗しました\n"
                               : L"頂点バッファのロックに失敗しました\n");
    std::memcpy(bits, src, (size_t)bytes);
    if (isIndex) static_cast<IDirect3DIndexBuffer9 *>(buffer)->Unlock();
    else static_cast<IDirect3DVertexBuffer9 *>(buffer)->Unlock();
    return 0;
}

// The element size of the buffer record whose backend storage this is.
int RecordStride(void *backendData) {
    const char *record =
        static_cast<const char *>(backendData) - offsetof(VERTEX_BUFFER_RECORD, BackendStorage);
    return reinterpret_cast<const VERTEX_BUFFER_RECORD *>(record)->ElementSize;
}

int WriteBufferData(void *backendData, int isIndex, int start, const void *src, int bytes) {
    if (backendData == nullptr) return 0;
    IUnknown *buffer = StoredObject(backendData, BUFFER_WORD_OBJECT);
    if (buffer == nullptr || bytes <= 0) return 0;
    if (src == nullptr) return -1;
    D3D9FlushBeforeStateChange();
    return LockedWrite(buffer, isIndex, start, src, bytes, RecordStride(backendData));
}

// Calls f with every record of a handle kind, lowest index first, once its load has ended.
template <class F> void ForEachRecordOfKind(int kind, F f) {
    HANDLE_KIND_TABLE *table = GetHandleKindTable(kind);
    if (table == nullptr || !table->registered || table->records == nullptr) return;
    for (int index = table->lowestIndex; index <= table->highestIndex; ++index) {
        if (index < 0 || index >= table->maxCount) continue;
        HANDLE_HEADER *header = table->records[index];
        if (header == nullptr) continue;
        WaitUntilHandleLoaded(header->handle);
        f(header);
    }
}

IUnknown *CreateShaderObject(const SHADER_RECORD *record) {
    const DWORD *tokens = static_cast<const DWORD *>(record->Code);
    if (record->IsVertexShader) {
        IDirect3DVertexShader9 *vs = nullptr;
        if (FAILED(Direct3DDevice9_CreateVertexShader(tokens, &vs))) vs = nullptr;
        return vs;
    }
    IDirect3DPixelShader9 *ps = nullptr;
    if (FAILED(Direct3DDevice9_CreatePixelShader(tokens, &ps))) ps = nullptr;
    return ps;
}

}  // namespace

// ---------------------------------------------------------------- rebuild

int D3D9ReleaseUserHandleObjects() {
    ForEachRecordOfKind(HANDLE_KIND_VERTEX_BUFFER, [](HANDLE_HEADER *header) {
        ReleaseStoredObject(reinterpret_cast<VERTEX_BUFFER_RECORD *>(header)->BackendData,
                            BUFFER_WORD_OBJECT);
    });
    ForEachRecordOfKind(HANDLE_KIND_INDEX_BUFFER, [](HANDLE_HEADER *header) {
        ReleaseStoredObject(reinterpret_cast<VERTEX_BUFFER_RECORD *>(header)->BackendData,
                            BUFFER_WORD_OBJECT);
    });
    ForEachRecordOfKind(HANDLE_KIND_SHADER, [](HANDLE_HEADER *header) {
        ReleaseStoredObject(reinterpret_cast<SHADER_RECORD *>(header)->BackendData,
                            SHADER_WORD_OBJECT);
    });
    return 0;
}

int D3D9RecreateUserShaders() {
    ForEachRecordOfKind(HANDLE_KIND_SHADER, [](HANDLE_HEADER *header) {
        SHADER_RECORD *record = reinterpret_cast<SHADER_RECORD *>(header);
        if (record->Code == nullptr) return;
        IUnknown *shader = CreateShaderObject(record);
        if (shader == nullptr) {
            LogText(record->IsVertexShader ? L"頂点シェーダーの作成に失敗しました\n"
                                           : L"ピクセルシェーダーの作成に失敗しました\n");
            return;
        }
        Storage(record->BackendData)->Words[SHADER_WORD_OBJECT] = reinterpret_cast<uintptr_t>(shader);
    });
    return 0;
}

// ---------------------------------------------------------------- user shaders

int D3D9CreateUserShader(int shaderHandle, int isVertexShader, const void *code, int size,
                         int freeCode, int asyncThread) {
    SHADER_RECORD *record = GetShaderRecord(shaderHandle, asyncThread ? 1 : 0);
    auto fail = [&]() {
        if (freeCode) FreeTracked(const_cast<void *>(code));
        return -1;
    };
    if (record == nullptr || code == nullptr || size < 4 || D3D9Api.Device == nullptr)
        return fail();
    IUnknown *shader = nullptr;
    const DWORD *tokens = static_cast<const DWORD *>(code);
    if (isVertexShader) {
        IDirect3DVertexShader9 *vs = nullptr;
        if (FAILED(Direct3DDevice9_CreateVertexShaderASync(tokens, &vs, asyncThread)) || vs == nullptr) {
            LogText(L"頂点シェーダーの作成に失敗しました\n");
            return fail();
        }
        shader = vs;
    } else {
        IDirect3DPixelShader9 *ps = nullptr;
        if (FAILED(Direct3DDevice9_CreatePixelShaderASync(tokens, &ps, asyncThread)) || ps == nullptr) {
            LogText(L"ピクセルシェーダーの作成に失敗しました\n");
            return fail();
        }
        shader = ps;
    }
    uint8_t *copy = static_cast<uint8_t *>(AllocTrackedZeroed(size, RV_HERE));
    if (copy == nullptr) {
        LogText(L"メモリの確保に失敗しました\n");
        shader->Release();
        return fail();
    }
    std::memcpy(copy, code, (size_t)size);
    FreeTracked(record->Code);
    ReleaseStoredObject(record->BackendData, SHADER_WORD_OBJECT);
    record->Code = copy;
    record->CodeSize = size;
    record->IsVertexShader = isVertexShader ? 1 : 0;
    BACKEND_OBJECT_STORAGE *words = Storage(record->BackendData);
    FindConstantTable(copy, size, &words->Words[SHADER_WORD_CONSTANT_TABLE],
                      &words->Words[SHADER_WORD_CONSTANT_COUNT]);
    words->Words[SHADER_WORD_OBJECT] = reinterpret_cast<uintptr_t>(shader);
    if (freeCode) FreeTracked(const_cast<void *>(code));
    return 0;
}

int D3D9ReleaseUserShader(void *backendData) {
    if (backendData == nullptr) return 0;
    IUnknown *shader = StoredObject(backendData, SHADER_WORD_OBJECT);
    if (shader != nullptr) {
        // A shader still bound to the device is unbound before it goes.
        if (D3D9State.VertexShader == static_cast<void *>(shader)) D3D9ClearVertexShader(0);
        if (D3D9State.PixelShader == static_cast<void *>(shader)) D3D9ClearPixelShader(0);
    }
    ReleaseStoredObject(backendData, SHADER_WORD_OBJECT);
    Storage(backendData)->Words[SHADER_WORD_CONSTANT_TABLE] = 0;
    Storage(backendData)->Words[SHADER_WORD_CONSTANT_COUNT] = 0;
    return 0;
}

IUnknown *D3D9GetUserShaderObject(const SHADER_RECORD *record) {
    return record == nullptr ? nullptr : StoredObject(record->BackendData, SHADER_WORD_OBJECT);
}

int D3D9GetUserShaderConstantTable(const SHADER_RECORD *record, const void **table) {
    const BACKEND_OBJECT_STORAGE *words = Storage(record->BackendData);
    *table = reinterpret_cast<const void *>(words->Words[SHADER_WORD_CONSTANT_TABLE]);
    return (int)words->Words[SHADER_WORD_CONSTANT_COUNT];
}

// ---------------------------------------------------------------- vertex and index buffers

int D3D9WriteVertexBufferData(void *backendData, int start, const void *src, int bytes) {
    return WriteBufferData(backendData, 0, start, src, bytes);
}

int D3D9WriteIndexBufferData(void *backendData, int start, const void *src, int bytes) {
    return WriteBufferData(backendData, 1, start, src, bytes);
}

int D3D9ReleaseBufferObject(void *backendData) {
    if (backendData == nullptr) return 0;
    IUnknown *buffer = StoredObject(backendData, BUFFER_WORD_OBJECT);
    if (buffer != nullptr) {
        if (D3D9State.StreamBuffer == static_cast<void *>(buffer)) D3D9SetVertexBuffer(nullptr, 0);
        if (D3D9State.IndexBuffer == static_cast<void *>(buffer)) D3D9SetIndexBuffer(nullptr);
    }
    ReleaseStoredObject(backendData, BUFFER_WORD_OBJECT);
    return 0;
}

void D3D9StoreBufferObject(void *backendData, IUnknown *buffer) {
    Storage(backendData)->Words[BUFFER_WORD_OBJECT] = reinterpret_cast<uintptr_t>(buffer);
}

// ---------------------------------------------------------------- shadow maps

int D3D9ApplyShadowMapMatrices() {
    const DRAW_SETTINGS &s = CurrentDrawState.Settings;
    for (int slot = 0; slot < 3; ++slot) {
        float rows[16];
        SHADOW_MAP_RECORD *map = GetShadowMapRecord(s.ShadowMaps[slot], 0);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                rows[r * 4 + c] = map != nullptr ? (float)map->LightViewProjection.m[c][r]
                                                 : (c == 3 ? -1.0f : 0.0f);
        D3D9SetShaderConstants(&D3D9Constants, D3D9_VS_FLOAT, 0, 44 + 4 * slot, rows, 4, 1);
    }
    return 0;
}

}  // namespace Ruvio
