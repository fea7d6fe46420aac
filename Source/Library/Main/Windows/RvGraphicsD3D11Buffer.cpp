// Direct3D 11 objects behind the engine's VertexBuffer, IndexBuffer and Shader handles: the device
// buffers filled from the records' system copies, user shaders made from byte code kept in their
// records, and both made again after the device was rebuilt.
#include "RvGraphicsD3D11Internal.h"

#include "RvHandle.h"
#include "RvLog.h"
#include "RvMemory.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

namespace Ruvio {

namespace {

// The handle records keep their device object in the first word of their backend storage.
VERTEX_BUFFER_RECORD *BufferRecordOf(void *backendData) {
    // Steps back from the BackendStorage field to the record that contains it. The pointer must be
    // the address of that field; null is not caught here, so callers test for it first.
    return reinterpret_cast<VERTEX_BUFFER_RECORD *>(static_cast<char *>(backendData) -
                                                    offsetof(VERTEX_BUFFER_RECORD, BackendStorage));
}

SHADER_RECORD *ShaderRecordOf(void *backendData) {
    return reinterpret_cast<SHADER_RECORD *>(static_cast<char *>(backendData) -
                                             offsetof(SHADER_RECORD, BackendStorage));
}

// Copies the pointer bits out of the storage words without touching the reference count. T has to
// match the type the object was stored as.
template <typename T> T *StoredObject(const BACKEND_OBJECT_STORAGE &storage) {
    T *object = nullptr;
    std::memcpy(&object, &storage.Words[0], sizeof(object));
    return object;
}

template <typename T> void StoreObject(BACKEND_OBJECT_STORAGE &storage, T *object) {
    std::memcpy(&storage.Words[0], &object, sizeof(object));
}

ID3D11Buffer *DeviceBufferOf(VERTEX_BUFFER_RECORD *record) {
    return StoredObject<ID3D11Buffer>(record->BackendStorage);
}

IUnknown *DeviceShaderOf(SHADER_RECORD *record) {
    return StoredObject<IUnknown>(record->BackendStorage);
}

// IsVertexShader must still describe the stored object, so release comes before the flag is
// changed. Clearing the slot makes a second call harmless.
void ReleaseDeviceShader(SHADER_RECORD *record) {
    IUnknown *shader = DeviceShaderOf(record);
    if (shader == nullptr) return;
    if (record->IsVertexShader)
        D3D11VertexShader_Release(reinterpret_cast<ID3D11VertexShader *>(shader));
    else
        D3D11PixelShader_Release(reinterpret_cast<ID3D11PixelShader *>(shader));
    StoreObject<IUnknown>(record->BackendStorage, nullptr);
}

// Stores the new shader over whatever the slot holds without releasing it, so the slot must be
// empty on entry. On failure the slot is left as it was.
int MakeDeviceShader(SHADER_RECORD *record, const void *code, int size, int asyncThread) {
    if (record->IsVertexShader) {
        ID3D11VertexShader *made = nullptr;
        if (FAILED(D3D11Device_CreateVertexShaderASync(code, (SIZE_T)size, &made, asyncThread)) ||
            made == nullptr) {
            LogTextUtf16(L"頂点シェーダーの作成に失敗しました\n");
            return -1;
        }
        StoreObject(record->BackendStorage, reinterpret_cast<IUnknown *>(made));
        return 0;
    }
    ID3D11PixelShader *made = nullptr;
    if (FAILED(D3D11Device_CreatePixelShaderASync(code, (SIZE_T)size, &made, asyncThread)) ||
        made == nullptr) {
        LogTextUtf16(L"ピクセルシェーダーの作成に失敗しました\n");
        return -1;
    }
    StoreObject(record->BackendStorage, reinterpret_cast<IUnknown *>(made));
    return 0;
}

int MakeDeviceBuffer(VERTEX_BUFFER_RECORD *record, UINT bindFlags) {
    // The product is taken in 64 bits: 65536 elements of 65536 bytes would wrap to 0 in 32 bits,
    // whereas here the size exceeds 0x7FFFFFFF and is refused.
    int64_t bytes = (int64_t)record->ElementSize * record->ElementCount;
    if (record->ElementSize <= 0 || record->ElementCount <= 0 || bytes > 0x7FFFFFFF) return -1;
    D3D11_BUFFER_DESC desc = {};
    desc.ByteWidth = (UINT)bytes;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = bindFlags;
    ID3D11Buffer *made = nullptr;
    // No initial data is passed, so the contents are undefined until a write fills them.
    if (FAILED(D3D11Device_CreateBuffer(&desc, nullptr, &made)) || made == nullptr) return -1;
    StoreObject(record->BackendStorage, made);
    return 0;
}

// The kind is read from the handle's own bits, since vertex and index buffers share one record
// type. Anything that is not an index buffer is bound as a vertex buffer.
UINT BindFlagsOf(const VERTEX_BUFFER_RECORD *record) {
    int kind = (record->Header.handle & HANDLE_KIND_MASK_BITS) >> 26;
    return kind == HANDLE_KIND_INDEX_BUFFER ? D3D11_BIND_INDEX_BUFFER : D3D11_BIND_VERTEX_BUFFER;
}

// Calls visit for every live record of a handle kind, lowest index first.
template <typename Visit> void ForEachRecordOfKind(int kind, Visit visit) {
    // A kind with no registered table is simply skipped. The range includes highestIndex, and
    // empty slots within it are passed over. The visitor receives only the header and must cast it
    // to the record type of that kind.
    HANDLE_KIND_TABLE *table = GetHandleKindTable(kind);
    if (table == nullptr || !table->registered || table->records == nullptr) return;
    for (int index = table->lowestIndex; index <= table->highestIndex; ++index)
        if (table->records[index] != nullptr) visit(table->records[index]);
}

void RecreateBuffers(int kind, const wchar_t *failureText) {
    ForEachRecordOfKind(kind, [&](HANDLE_HEADER *header) {
        VERTEX_BUFFER_RECORD *record = reinterpret_cast<VERTEX_BUFFER_RECORD *>(header);
        // A buffer that still has its device object is left alone, contents included, so only
        // emptied slots are rebuilt.
        if (DeviceBufferOf(record) != nullptr) return;
        if (MakeDeviceBuffer(record, BindFlagsOf(record)) != 0) {
            // The return leaves only the visitor, so one failed buffer is logged and the remaining
            // ones are still tried.
            LogFormatUtf16(failureText);
            return;
        }
        // Without a system copy there is nothing to refill from, and the new buffer waits for the
        // next write.
        if (record->SystemCopy == nullptr) return;
        if (kind == HANDLE_KIND_INDEX_BUFFER)
            WriteIndexBufferData(0, record->SystemCopy, record->ElementCount, header->handle);
        else
            WriteVertexBufferData(0, record->SystemCopy, record->ElementCount, header->handle);
    });
}

}  // namespace

// ---------------------------------------------------------------- vertex and index buffers

// A handle meets its device buffer at its first write; a buffer that cannot be made fails the
// write instead of dropping the data unseen.
int D3D11WriteBufferData(void *backendData, int start, const void *data, int bytes) {
    // The start is counted in elements but the length in bytes. A length of zero or less succeeds
    // before start and data are looked at, so null data is accepted in that case.
    if (backendData == nullptr || !D3D11IsDeviceValid()) return -1;
    VERTEX_BUFFER_RECORD *record = BufferRecordOf(backendData);
    if (bytes <= 0) return 0;
    if (start < 0 || record->ElementSize <= 0 || data == nullptr) return -1;
    // For 100 elements of 32 bytes, start 99 with 32 bytes ends exactly at 3200 and passes, while
    // 33 bytes fails. The 64-bit sums keep a large start from wrapping past the test.
    if ((int64_t)start * record->ElementSize + bytes >
        (int64_t)record->ElementSize * record->ElementCount)
        return -1;
    if (DeviceBufferOf(record) == nullptr && MakeDeviceBuffer(record, BindFlagsOf(record)) != 0) {
        LogTextUtf16(BindFlagsOf(record) == D3D11_BIND_INDEX_BUFFER
                         ? L"インデックスバッファハンドル用のインデックスバッファの作成に失敗しました\n"
                         : L"頂点バッファハンドル用の頂点バッファの作成に失敗しました\n");
        return -1;
    }
    // Pending work is issued before the update, so it goes to the device context ahead of the new
    // contents.
    D3D11FlushPending();
    UINT first = (UINT)(start * record->ElementSize);
    // For a buffer the box counts bytes from left to right, with the right edge excluded, and the
    // other two axes must span 0 to 1. Start 10 with 32-byte elements and 64 bytes covers 320 up
    // to 384.
    D3D11_BOX box = {first, 0, 0, first + (UINT)bytes, 1, 1};
    D3D11DeviceContext_UpdateSubresource(DeviceBufferOf(record), 0, &box, data, 0, 0);
    return 0;
}

// The slot is cleared after the release, so calling this twice does no harm and a later write
// makes a new buffer.
int D3D11ReleaseBufferObject(void *backendData) {
    if (backendData == nullptr) return 0;
    VERTEX_BUFFER_RECORD *record = BufferRecordOf(backendData);
    ID3D11Buffer *buffer = DeviceBufferOf(record);
    if (buffer != nullptr) D3D11Buffer_Release(buffer);
    StoreObject<ID3D11Buffer>(record->BackendStorage, nullptr);
    return 0;
}

// The kind is compared before the record is looked up, so a handle of another kind is never cast
// to a buffer record. The result is borrowed, with no reference added, and is null while no device
// buffer has been made.
ID3D11Buffer *D3D11GetHandleBuffer(int handle, int kind) {
    if (handle <= 0 || ((handle & HANDLE_KIND_MASK_BITS) >> 26) != kind) return nullptr;
    VERTEX_BUFFER_RECORD *record = static_cast<VERTEX_BUFFER_RECORD *>(GetHandleRecord(handle));
    return record != nullptr ? DeviceBufferOf(record) : nullptr;
}

// ---------------------------------------------------------------- user shaders

int D3D11CreateUserShader(int shaderHandle, int isVertexShader, const void *byteCode, int size,
                          int freeCode, int asyncThread) {
    SHADER_RECORD *record = GetShaderRecord(shaderHandle, asyncThread ? 1 : 0);
    int result = -1;
    if (record != nullptr && byteCode != nullptr && size > 0 && D3D11IsDeviceValid()) {
        // The old shader goes first, while IsVertexShader still tells its type, and the old code
        // is freed with it. A failure after this point leaves the handle with neither shader nor
        // code. The incoming byteCode must not be the record's own Code, which is freed before the
        // new shader is made.
        ReleaseDeviceShader(record);
        FreeTracked(record->Code);
        record->Code = nullptr;
        record->CodeSize = 0;
        record->IsVertexShader = isVertexShader ? 1 : 0;
        if (MakeDeviceShader(record, byteCode, size, asyncThread) == 0) {
            // The record keeps its own copy of the code because the caller's block may be freed
            // below, and a rebuilt device needs it to make the shader again.
            record->Code = AllocTracked((size_t)size, RV_HERE);
            if (record->Code == nullptr) {
                LogTextUtf16(L"メモリの確保に失敗しました");
                // Without the kept code the shader could not be restored later, so the new shader
                // is dropped and the call fails as a whole.
                ReleaseDeviceShader(record);
            } else {
                std::memcpy(record->Code, byteCode, (size_t)size);
                record->CodeSize = size;
                result = 0;
            }
        }
    }
    // This runs on failure as well: with freeCode set, the caller gives up the block whatever the
    // result, and it must come from the tracked allocator.
    if (freeCode) FreeTracked(const_cast<void *>(byteCode));
    return result;
}

// Only the device object is released; the byte code stays in the record.
int D3D11ReleaseUserShader(void *backendData) {
    if (backendData != nullptr) ReleaseDeviceShader(ShaderRecordOf(backendData));
    return 0;
}

// A handle holding a pixel shader gives null, so the cast back matches the type that was stored.
// The caller gets a borrowed pointer without a reference of its own.
ID3D11VertexShader *D3D11GetUserVertexShader(int shader) {
    SHADER_RECORD *record = GetShaderRecord(shader, 0);
    if (record == nullptr || !record->IsVertexShader) return nullptr;
    return reinterpret_cast<ID3D11VertexShader *>(DeviceShaderOf(record));
}

ID3D11PixelShader *D3D11GetUserPixelShader(int shader) {
    SHADER_RECORD *record = GetShaderRecord(shader, 0);
    if (record == nullptr || record->IsVertexShader) return nullptr;
    return reinterpret_cast<ID3D11PixelShader *>(DeviceShaderOf(record));
}

// ---------------------------------------------------------------- release and restore

int D3D11ReleaseUserHandleObjects() {
    // Only device objects are released here. Buffer and shader records keep their handles, system
    // copies and byte code, which D3D11RecreateUserHandleObjects needs to build the objects again.
    ForEachRecordOfKind(HANDLE_KIND_SHADOW_MAP, [](HANDLE_HEADER *header) {
        D3D11ReleaseShadowMap(reinterpret_cast<SHADOW_MAP_RECORD *>(header)->BackendData);
    });
    for (int kind : {HANDLE_KIND_VERTEX_BUFFER, HANDLE_KIND_INDEX_BUFFER})
        ForEachRecordOfKind(kind, [](HANDLE_HEADER *header) {
            D3D11ReleaseBufferObject(reinterpret_cast<VERTEX_BUFFER_RECORD *>(header)->BackendData);
        });
    ForEachRecordOfKind(HANDLE_KIND_SHADER, [](HANDLE_HEADER *header) {
        ReleaseDeviceShader(reinterpret_cast<SHADER_RECORD *>(header));
    });
    return 0;
}

// Meant to run after D3D11ReleaseUserHandleObjects has emptied the slots. The result is 0 even
// without a valid device or when single objects fail, so it does not tell the caller whether
// everything came back.
int D3D11RecreateUserHandleObjects() {
    if (!D3D11IsDeviceValid()) return 0;
    ForEachRecordOfKind(HANDLE_KIND_SHADOW_MAP, [](HANDLE_HEADER *header) {
        D3D11CreateShadowMapTextures(reinterpret_cast<SHADOW_MAP_RECORD *>(header), 0);
    });
    RecreateBuffers(HANDLE_KIND_VERTEX_BUFFER,
                    L"頂点バッファハンドル用の頂点バッファの作成に失敗しました\n");
    RecreateBuffers(HANDLE_KIND_INDEX_BUFFER,
                    L"インデックスバッファハンドル用のインデックスバッファの作成に失敗しました\n");
    ForEachRecordOfKind(HANDLE_KIND_SHADER, [](HANDLE_HEADER *header) {
        SHADER_RECORD *record = reinterpret_cast<SHADER_RECORD *>(header);
        // Shaders are made only for empty slots with kept code; a handle whose creation failed has
        // no code and stays without a shader.
        if (DeviceShaderOf(record) == nullptr && record->Code != nullptr)
            MakeDeviceShader(record, record->Code, record->CodeSize, 0);
    });
    return 0;
}

}  // namespace Ruvio
