// Direct3D 9 backend: the device objects of user handles: user vertex and pixel shaders and
// vertex and index buffers, and their release and re-creation around a device rebuild.
#include "RvGraphicsD3D9Internal.h"

#include "RvHandle.h"
#include "RvLog.h"
#include "RvMemory.h"
#include "RvSystemWin.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

namespace Ruvio {

namespace {

// Word layout of a Shader handle's backend storage.
enum { SHADER_WORD_OBJECT = 0, SHADER_WORD_CONSTANT_TABLE = 1, SHADER_WORD_CONSTANT_COUNT = 2 };
// Word layout of a vertex or index buffer's backend storage.
enum { BUFFER_WORD_OBJECT = 0 };

// Views a handle's untyped backend pointer as an array of words; shader and buffer handles share
// this layout, so the word index alone says what a slot means.
BACKEND_OBJECT_STORAGE *Storage(void *backendData) {
    return static_cast<BACKEND_OBJECT_STORAGE *>(backendData);
}

// Words hold object pointers as integers, and zero means no device object. The pointer returned is
// borrowed: no reference is added.
IUnknown *StoredObject(void *backendData, int word) {
    return reinterpret_cast<IUnknown *>(Storage(backendData)->Words[word]);
}

// Gives back the handle's reference and zeroes the word. A second call then does nothing, and the
// creation paths see an empty slot.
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
    // The bytes FE FF at offset 4 are the low half of the second 32-bit token, the one after the
    // version token, and mark it as a comment. The minimum of 44 covers the count at bytes 24 to
    // 27 and the first four bytes at offset 40. Shorter or unmarked code reports a null table and
    // a count of 0.
    if (size < 44 || code[4] != 0xFE || code[5] != 0xFF) return;
    uint32_t entries;
    // Copied bytewise because the byte pointer carries no alignment or type guarantee for a 32-bit
    // read.
    std::memcpy(&entries, code + 24, sizeof(entries));
    *table = reinterpret_cast<uintptr_t>(code + 40);
    *count = entries;
}

// Returns -1 so that a caller can log and fail in a single return statement.
int LogFailure(const wchar_t *text) {
    LogText(text);
    return -1;
}

// Copies bytes into an existing device buffer. start counts elements and bytes counts bytes, so
// start 10 with a stride of 48 locks from byte 480. The caller checks the range first; nothing
// here does. Vertex and index buffers have separate interfaces, hence the cast chosen by isIndex.
int LockedWrite(IUnknown *buffer, int isIndex, int start, const void *src, int bytes,
                int stride) {
    void *bits = nullptr;
    UINT offset = (UINT)start * (UINT)stride;
    HRESULT hr = isIndex ? static_cast<IDirect3DIndexBuffer9 *>(buffer)->Lock(offset, bytes, &bits, 0)
                         : static_cast<IDirect3DVertexBuffer9 *>(buffer)->Lock(offset, bytes, &bits, 0);
    if (FAILED(hr) || bits == nullptr)
        return LogFailure(isIndex ? L"インデックスバッファのロックに失敗しました\n"
                                  : L"頂点バッファのロックに失敗しました\n");
    std::memcpy(bits, src, (size_t)bytes);
    if (isIndex) static_cast<IDirect3DIndexBuffer9 *>(buffer)->Unlock();
    else static_cast<IDirect3DVertexBuffer9 *>(buffer)->Unlock();
    return 0;
}

// Steps back from the embedded BackendStorage member to the record that contains it, so
// backendData must be the address of that very member. Index buffers use the same record type.
VERTEX_BUFFER_RECORD *BufferRecordOf(void *backendData) {
    return reinterpret_cast<VERTEX_BUFFER_RECORD *>(static_cast<char *>(backendData) -
                                                    offsetof(VERTEX_BUFFER_RECORD, BackendStorage));
}

// Vertex buffers of the size of the 3D vertex (position, normal, two colours, two texture
// coordinates) say so to the device; others are plain streams for vertex declarations.
const DWORD VERTEX_3D_FVF =
    D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2;
// Position 12 + normal 12 + two colours of 4 + two texture coordinate pairs of 8 = 48 bytes.
const int VERTEX_3D_SIZE = 48;

// Device buffers serve the shader path only: without hardware vertex processing of shaders
// the system copy is all there is.
int DeviceTakesBuffers() {
    return D3D9Api.Device != nullptr && (D3D9Device.HardwareShader || D3D9Device.VertexShader20);
}

// Makes the device buffer of a record; -1 (logged) when the device refuses it.
int MakeDeviceBuffer(VERTEX_BUFFER_RECORD *record, int isIndex, int asyncThread) {
    // The product is taken in 64 bits so that large buffers are refused instead of wrapping: 48
    // bytes times 50,000,000 elements is 2,400,000,000, above 0x7FFFFFFF. This refusal returns -1
    // without a log line.
    int64_t bytes = (int64_t)record->ElementSize * record->ElementCount;
    if (record->ElementSize <= 0 || record->ElementCount <= 0 || bytes > 0x7FFFFFFF) return -1;
    if (isIndex) {
        IDirect3DIndexBuffer9 *made = nullptr;
        // Four-byte elements become 32-bit indices; any other size is treated as 16-bit.
        D3DFORMAT format = record->ElementSize == 4 ? D3DFMT_INDEX32 : D3DFMT_INDEX16;
        // Default-pool buffers do not survive a device reset, which is why this file releases them
        // and makes them again. They are also write-only, so a refill has to come from the system
        // copy.
        if (Direct3DDevice9_CreateIndexBufferASync((UINT)bytes, D3DUSAGE_WRITEONLY, format,
                                                   D3DPOOL_DEFAULT, &made, asyncThread) != 0 ||
            made == nullptr)
            return LogFailure(L"インデックスバッファの作成に失敗しました\n");
        // The word takes over the reference from creation; ReleaseStoredObject gives it back.
        Storage(record->BackendData)->Words[BUFFER_WORD_OBJECT] = reinterpret_cast<uintptr_t>(made);
        return 0;
    }
    IDirect3DVertexBuffer9 *made = nullptr;
    DWORD fvf = record->ElementSize == VERTEX_3D_SIZE ? VERTEX_3D_FVF : 0;
    if (Direct3DDevice9_CreateVertexBufferASync((UINT)bytes, D3DUSAGE_WRITEONLY, fvf,
                                                D3DPOOL_DEFAULT, &made, asyncThread) != 0 ||
        made == nullptr)
        return LogFailure(L"頂点バッファの作成に失敗しました\n");
    Storage(record->BackendData)->Words[BUFFER_WORD_OBJECT] = reinterpret_cast<uintptr_t>(made);
    return 0;
}

// A handle meets its device buffer at its first write; a buffer the device refuses fails the
// write instead of dropping the data unseen. Writes land at the element the caller names.
int WriteBufferData(void *backendData, int isIndex, int start, const void *src, int bytes) {
    // Nothing to write counts as success, while the bad arguments tested below return -1.
    if (backendData == nullptr || bytes <= 0) return 0;
    VERTEX_BUFFER_RECORD *record = BufferRecordOf(backendData);
    if (src == nullptr || start < 0 || record->ElementSize <= 0) return -1;
    // The end of the write may touch the end of the buffer but not pass it. With 100 elements of
    // 48 bytes (4800), start 90 and 480 bytes ends at 4320 + 480 = 4800 and is accepted; start 91
    // ends at 4848 and is refused.
    if ((int64_t)start * record->ElementSize + bytes >
        (int64_t)record->ElementSize * record->ElementCount)
        return -1;
    if (StoredObject(backendData, BUFFER_WORD_OBJECT) == nullptr) {
        // Success, not failure: on such a device no buffer is made and the arguments have already
        // been checked.
        if (!DeviceTakesBuffers()) return 0;
        if (MakeDeviceBuffer(record, isIndex, 0) != 0) return -1;
    }
    // Runs before the buffer contents change, and only once the write is certain to reach the
    // lock.
    D3D9FlushBeforeStateChange();
    return LockedWrite(StoredObject(backendData, BUFFER_WORD_OBJECT), isIndex, start, src, bytes,
                       record->ElementSize);
}

// Calls f with every record of a handle kind, lowest index first, once its load has ended.
template <class F> void ForEachRecordOfKind(int kind, F f) {
    HANDLE_KIND_TABLE *table = GetHandleKindTable(kind);
    if (table == nullptr || !table->registered || table->records == nullptr) return;
    // highestIndex is inclusive. Indices outside the table and empty slots are skipped, so gaps
    // left between handles are harmless.
    for (int index = table->lowestIndex; index <= table->highestIndex; ++index) {
        if (index < 0 || index >= table->maxCount) continue;
        HANDLE_HEADER *header = table->records[index];
        if (header == nullptr) continue;
        // Waiting comes before f, because an unfinished load may still be filling the record that
        // f reads.
        WaitUntilHandleLoaded(header->handle);
        f(header);
    }
}

// A shader still bound to the device is unbound before it goes.
void ReleaseDeviceShader(void *backendData) {
    IUnknown *shader = StoredObject(backendData, SHADER_WORD_OBJECT);
    if (shader != nullptr) {
        // The comparison is by address, so it must come before the release: afterwards the address
        // could belong to a different object. The slot may hold either shader type, hence both
        // tests.
        if (D3D9State.VertexShader == static_cast<void *>(shader)) D3D9ClearVertexShader(0);
        if (D3D9State.PixelShader == static_cast<void *>(shader)) D3D9ClearPixelShader(0);
    }
    ReleaseStoredObject(backendData, SHADER_WORD_OBJECT);
}

// Used on the rebuild path. Returns a new reference that the caller must store or release, or null
// on failure; logging is left to the caller.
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
    // Only device objects go. The records stay, with the shader code and system copies that
    // D3D9RecreateUserHandleObjects builds from.
    ForEachRecordOfKind(HANDLE_KIND_SHADOW_MAP, [](HANDLE_HEADER *header) {
        D3D9ReleaseShadowMap(reinterpret_cast<SHADOW_MAP_RECORD *>(header)->BackendData);
    });
    for (int kind : {HANDLE_KIND_VERTEX_BUFFER, HANDLE_KIND_INDEX_BUFFER})
        ForEachRecordOfKind(kind, [](HANDLE_HEADER *header) {
            D3D9ReleaseBufferObject(reinterpret_cast<VERTEX_BUFFER_RECORD *>(header)->BackendData);
        });
    ForEachRecordOfKind(HANDLE_KIND_SHADER, [](HANDLE_HEADER *header) {
        // The constant table words are left alone here, unlike in D3D9ReleaseUserShader: they
        // point into the record's Code, which outlives the device object.
        ReleaseDeviceShader(reinterpret_cast<SHADER_RECORD *>(header)->BackendData);
    });
    return 0;
}

// After a rebuild: shadow maps, then the buffers refilled from their system copies, then the
// shaders from the code their handles keep. A single failure is logged and the rest go on.
int D3D9RecreateUserHandleObjects() {
    if (D3D9Api.Device == nullptr) return 0;
    ForEachRecordOfKind(HANDLE_KIND_SHADOW_MAP, [](HANDLE_HEADER *header) {
        D3D9CreateShadowMap(reinterpret_cast<SHADOW_MAP_RECORD *>(header), 0);
    });
    if (DeviceTakesBuffers())
        for (int kind : {HANDLE_KIND_VERTEX_BUFFER, HANDLE_KIND_INDEX_BUFFER})
            ForEachRecordOfKind(kind, [kind](HANDLE_HEADER *header) {
                VERTEX_BUFFER_RECORD *record = reinterpret_cast<VERTEX_BUFFER_RECORD *>(header);
                int isIndex = kind == HANDLE_KIND_INDEX_BUFFER;
                // A record that already has its buffer is skipped, so running this again neither
                // leaks nor replaces objects.
                if (StoredObject(record->BackendData, BUFFER_WORD_OBJECT) != nullptr) return;
                // The buffer is made before the system copy is tested, so a record without a copy
                // still gets a buffer, just not filled.
                if (MakeDeviceBuffer(record, isIndex, 0) != 0 || record->SystemCopy == nullptr)
                    return;
                // The int product cannot overflow, since MakeDeviceBuffer has already refused
                // totals above 0x7FFFFFFF.
                WriteBufferData(record->BackendData, isIndex, 0, record->SystemCopy,
                                record->ElementSize * record->ElementCount);
            });
    ForEachRecordOfKind(HANDLE_KIND_SHADER, [](HANDLE_HEADER *header) {
        SHADER_RECORD *record = reinterpret_cast<SHADER_RECORD *>(header);
        if (record->Code == nullptr || StoredObject(record->BackendData, SHADER_WORD_OBJECT) != nullptr)
            return;
        IUnknown *shader = CreateShaderObject(record);
        if (shader == nullptr) {
            LogText(record->IsVertexShader ? L"頂点シェーダーの作成に失敗しました\n"
                                           : L"ピクセルシェーダーの作成に失敗しました\n");
            return;
        }
        // Only the object word needs setting; the constant table words still point into the same
        // Code.
        Storage(record->BackendData)->Words[SHADER_WORD_OBJECT] = reinterpret_cast<uintptr_t>(shader);
    });
    return 0;
}

// ---------------------------------------------------------------- user shaders

int D3D9CreateUserShader(int shaderHandle, int isVertexShader, const void *code, int size,
                         int freeCode, int asyncThread) {
    SHADER_RECORD *record = GetShaderRecord(shaderHandle, asyncThread ? 1 : 0);
    // With freeCode set this function takes ownership of code, so it is freed on the failure exits
    // as well as on success.
    auto fail = [&]() {
        if (freeCode) FreeTracked(const_cast<void *>(code));
        return -1;
    };
    if (record == nullptr || code == nullptr || size < 4 || D3D9Api.Device == nullptr)
        return fail();
    // The new shader is created before the record is touched, so a failure leaves the handle's
    // previous shader and code in place.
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
    // The handle keeps its own copy because a rebuild creates the shader from it and the constant
    // table points into it.
    uint8_t *copy = static_cast<uint8_t *>(AllocTrackedZeroed(size, RV_HERE));
    if (copy == nullptr) {
        LogText(L"メモリの確保に失敗しました\n");
        // The shader is not yet stored in the handle, so its reference has to be dropped here.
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
    // Searches the copy, not code: the resulting table pointer must stay valid after the caller's
    // buffer is freed.
    FindConstantTable(copy, size, &words->Words[SHADER_WORD_CONSTANT_TABLE],
                      &words->Words[SHADER_WORD_CONSTANT_COUNT]);
    words->Words[SHADER_WORD_OBJECT] = reinterpret_cast<uintptr_t>(shader);
    if (freeCode) FreeTracked(const_cast<void *>(code));
    return 0;
}

// Clears the constant table words along with the object. The record's Code is not freed here.
int D3D9ReleaseUserShader(void *backendData) {
    if (backendData == nullptr) return 0;
    ReleaseDeviceShader(backendData);
    Storage(backendData)->Words[SHADER_WORD_CONSTANT_TABLE] = 0;
    Storage(backendData)->Words[SHADER_WORD_CONSTANT_COUNT] = 0;
    return 0;
}

// Borrowed pointer, null when the handle has no device shader. It goes stale once the shader is
// released, as around a rebuild.
IUnknown *D3D9GetUserShaderObject(const SHADER_RECORD *record) {
    return record == nullptr ? nullptr : StoredObject(record->BackendData, SHADER_WORD_OBJECT);
}

// Returns the entry count and points table into the record's Code, so the pointer lasts only until
// that code is replaced. Code without a table gives null and 0.
int D3D9GetUserShaderConstantTable(const SHADER_RECORD *record, const void **table) {
    const BACKEND_OBJECT_STORAGE *words = Storage(record->BackendData);
    *table = reinterpret_cast<const void *>(words->Words[SHADER_WORD_CONSTANT_TABLE]);
    return (int)words->Words[SHADER_WORD_CONSTANT_COUNT];
}

// ---------------------------------------------------------------- vertex and index buffers

int D3D9WriteVertexBufferData(void *backendData, int start, const void *src, int bytes) {
    // start counts vertices but bytes counts bytes: start 2 in a buffer of 48-byte vertices writes
    // from byte 96.
    return WriteBufferData(backendData, 0, start, src, bytes);
}

int D3D9WriteIndexBufferData(void *backendData, int start, const void *src, int bytes) {
    // Same units as for vertices: start 6 with 16-bit indices writes from byte 12.
    return WriteBufferData(backendData, 1, start, src, bytes);
}

int D3D9ReleaseBufferObject(void *backendData) {
    if (backendData == nullptr) return 0;
    IUnknown *buffer = StoredObject(backendData, BUFFER_WORD_OBJECT);
    if (buffer != nullptr) {
        // Unbinding precedes the release so that D3D9State does not go on naming a buffer this
        // handle has given up. The kind is not known here, so both bindings are tested.
        if (D3D9State.StreamBuffer == static_cast<void *>(buffer)) D3D9SetVertexBuffer(nullptr, 0);
        if (D3D9State.IndexBuffer == static_cast<void *>(buffer)) D3D9SetIndexBuffer(nullptr);
    }
    // With the word back at zero, a later write to the handle makes a new buffer.
    ReleaseStoredObject(backendData, BUFFER_WORD_OBJECT);
    return 0;
}

IUnknown *D3D9GetHandleBuffer(int handle, int kind) {
    // The kind sits in the handle from bit 26 up, so kind bits of 0x0C000000 shift down to 3. It
    // must match before the lookup, because the cast below fits only records of the buffer kinds.
    if (handle <= 0 || ((handle & HANDLE_KIND_MASK_BITS) >> 26) != kind) return nullptr;
    VERTEX_BUFFER_RECORD *record = static_cast<VERTEX_BUFFER_RECORD *>(GetHandleRecord(handle));
    return record != nullptr ? StoredObject(record->BackendData, BUFFER_WORD_OBJECT) : nullptr;
}

}  // namespace Ruvio
