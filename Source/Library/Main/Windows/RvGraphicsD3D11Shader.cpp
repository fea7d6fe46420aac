// Direct3D 11 backend: the built-in shader packages, the standard shaders and input layouts
// made from them, and the full-rectangle copy between textures with its own fixed states.
#include "RvGraphicsD3D11Internal.h"

#include "RvArchive_.h"
#include "RvGraphicsFilterD3D11.h"
#include "RvLog.h"
#include "RvLz.h"
#include "RvMemory.h"
#include "RvTextBlob.h"

#include <cfloat>
#include <cstring>

#if __has_include("RvShaderBlobs.h")
#include "RvShaderBlobs.h"
#define RV_HAVE_SHADER_BLOBS 1
#endif

namespace Ruvio {

// These three globals link the steps below. Loading a package fills D3D11BaseCode with pointers
// into the expanded block, the create functions turn that byte code into the objects in
// D3D11Shaders, and D3D11StretchTexture draws with those objects plus D3D11Stretch. Input layouts
// are validated against vertex shader byte code, so the package has to be loaded before
// D3D11CreateInputLayouts; D3D11CreateStandardShaders does that loading.
D3D11_STANDARD_SHADERS D3D11Shaders = {};
D3D11_BASE_SHADER_CODE D3D11BaseCode = {};
D3D11_STRETCH_STATES D3D11Stretch = {};

namespace {

const int FILTER_SHADER_COUNT = 256;

struct PACKAGE_SOURCE {
    // Holds only the pointer and size, not a copy of the text. The text must stay alive and
    // writable while this source is selected, because unpacking overwrites it.
    D3D11_SHADER_BLOB Blob;
    int Unpacked;  // the payload length once the text packing is undone in place (once per run)
};

#ifdef RV_HAVE_SHADER_BLOBS
PACKAGE_SOURCE BuiltInBase = {{D3D11BaseShaderBlob, D3D11BaseShaderBlobSize}, 0};
PACKAGE_SOURCE BuiltInFilter = {{D3D11FilterShaderBlob, D3D11FilterShaderBlobSize}, 0};
PACKAGE_SOURCE BuiltInFilterArchive = {{D3D11FilterArchiveBlob, D3D11FilterArchiveBlobSize}, 0};
#else
// Without the generated header the built-in sources have a null Text, so expansion gives null and
// D3D11LoadBaseShaderPackage returns 0 until other blobs are set.
PACKAGE_SOURCE BuiltInBase = {}, BuiltInFilter = {}, BuiltInFilterArchive = {};
#endif
PACKAGE_SOURCE OtherBase = {}, OtherFilter = {}, OtherFilterArchive = {};
// The loader reads through these pointers, so switching between built-in and supplied blobs leaves
// both sets of sources intact, including their Unpacked lengths.
PACKAGE_SOURCE *BaseSource = &BuiltInBase;
PACKAGE_SOURCE *FilterSource = &BuiltInFilter;
PACKAGE_SOURCE *FilterArchiveSource = &BuiltInFilterArchive;

// Covers all three blocks and the archive together: it becomes 1 only after every part has loaded,
// and the accessors return null while it is 0.
int BaseLoaded = 0;
// Owns the memory that the entries in D3D11BaseCode point into; FilterBlock does the same for
// FilterCode. Freeing a block ends the life of the byte code sliced from it.
void *BaseBlock = nullptr;
void *FilterBlock = nullptr;
void *FilterArchiveBlock = nullptr;
ARCHIVE FilterArchive;
D3D11_SHADER_CODE_ENTRY FilterCode[FILTER_SHADER_COUNT];

}  // namespace

// Undoes the text packing (once) and expands the LZ block into a new allocation; a blob that
// does not decode within its own size gives null.
void *D3D11ExpandShaderPackage(D3D11_SHADER_BLOB *blob, int *unpacked, int *size) {
    D3D11_SHADER_BLOB &b = *blob;
    if (b.Text == nullptr || b.Size < 5) return nullptr;
    // The unpacked bytes replace the text in the same buffer, so a second pass would read binary
    // data as text. The stored length marks the work as done and lets a package be expanded again
    // after it was freed.
    if (*unpacked == 0) {
        int length = UnpackTextBlobBounded(b.Text, b.Size, b.Text, b.Size);
        if (length < (int)LZ_HEADER_SIZE) return nullptr;
        *unpacked = length;
    }
    uint32_t packed = (uint32_t)*unpacked;
    // The call with no output buffer only yields the expanded size, which sets the allocation. The
    // second call must produce exactly that many bytes, otherwise the block is freed and null
    // returned.
    int decoded = DecompressLzBounded(b.Text, packed, nullptr, 0);
    if (decoded <= 0) return nullptr;
    void *block = AllocTracked(decoded, "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\RvGraphicsD3D11", __LINE__);
    if (block == nullptr) return nullptr;
    if (DecompressLzBounded(b.Text, packed, block, (uint32_t)decoded) != decoded) {
        FreeTracked(block);
        return nullptr;
    }
    *size = decoded;
    // Ownership passes to the caller, which frees the block with FreeTracked. The size output is
    // written only on this path.
    return block;
}

// Slices a package of count u16 sizes followed by the byte codes into entries.
int D3D11SliceShaderPackage(const void *block, int size, D3D11_SHADER_CODE_ENTRY *entries, int count) {
    const uint8_t *bytes = static_cast<const uint8_t *>(block);
    // The byte codes start right after the size table. With count 2 and sizes 3 and 2, the table
    // takes 4 bytes, entry 0 starts at 4, entry 1 at 7, and the block needs at least 9 bytes.
    int offset = count * 2;
    if (size < offset) return -1;
    for (int i = 0; i < count; ++i) {
        // Sizes are little-endian, low byte first, so bytes 34 12 mean 0x1234. One entry can hold
        // at most 65535 bytes.
        int entrySize = bytes[i * 2] | bytes[i * 2 + 1] << 8;
        // On a size that runs past the block the function stops with -1, and the entries before it
        // are already written, so a caller must not use the array after a failure.
        if (offset + entrySize > size) return -1;
        // A zero size is a valid empty slot. It gets a null pointer, which CreateGroup skips and
        // CreateLayout rejects.
        entries[i].ByteCode = entrySize > 0 ? bytes + offset : nullptr;
        entries[i].Size = entrySize;
        offset += entrySize;
    }
    return 0;
}

namespace {

void *ExpandPackage(PACKAGE_SOURCE &source, int *size) {
    return D3D11ExpandShaderPackage(&source.Blob, &source.Unpacked, size);
}

int SlicePackage(const void *block, int size, D3D11_SHADER_CODE_ENTRY *entries, int count) {
    return D3D11SliceShaderPackage(block, size, entries, count);
}

int SliceBasePackage(const void *block, int size) {
    // The package is one flat list, sliced into this temporary array first and then dealt out to
    // the named tables. D3D11BaseCode stays untouched if slicing fails.
    D3D11_SHADER_CODE_ENTRY all[D3D11_BASE_SHADER_COUNT];
    if (SlicePackage(block, size, all, D3D11_BASE_SHADER_COUNT) != 0) return -1;
    D3D11_BASE_SHADER_CODE &c = D3D11BaseCode;
    const D3D11_SHADER_CODE_ENTRY *at = all;
    // The order of these copies is the order of the entries in the package. The steps added to the
    // cursor must match the element counts of the tables, and their sum plus the three transfer
    // entries must match D3D11_BASE_SHADER_COUNT; a changed table size shifts everything after it.
    memcpy(c.VertexShaders, at, sizeof(c.VertexShaders)), at += D3D11_VERTEX_KIND_COUNT;
    memcpy(c.Untextured, at, sizeof(c.Untextured)), at += 14;
    memcpy(c.Textured, at, sizeof(c.Textured)), at += 4 * D3D11_TEXTURED_PS_TABLE;
    memcpy(c.Mask, at, sizeof(c.Mask)), at += 2;
    memcpy(c.MaskGroups, at, sizeof(c.MaskGroups)), at += 8;
    c.TransferVS = *at++;
    c.TransferVS8 = *at++;
    c.TransferPS = *at++;
    return 0;
}

void FreeBlocks() {
    FreeTracked(BaseBlock);
    FreeTracked(FilterBlock);
    FreeTracked(FilterArchiveBlock);
    BaseBlock = FilterBlock = FilterArchiveBlock = nullptr;
}

// Clears the pointer as well as releasing the object, so releasing twice does nothing the second
// time and the create functions can test for null.
template <typename T> void ReleaseInto(T *&object, ULONG (*release)(T *)) {
    if (object != nullptr) release(object);
    object = nullptr;
}

// Creates a group of shaders; only the first one's failure stops the creation.
template <typename T, typename CREATE>
int CreateGroup(T **objects, const D3D11_SHADER_CODE_ENTRY *code, int count, CREATE create,
                const wchar_t *failure) {
    for (int i = 0; i < count; ++i) {
        // An empty slot is passed over without an error and its object pointer is left as it was,
        // which is null after D3D11ReleaseStandardShaders.
        if (code[i].ByteCode == nullptr) continue;
        if (FAILED(create(code[i].ByteCode, (SIZE_T)code[i].Size, &objects[i]))) {
            // A later shader that fails leaves a null slot and the group still counts as created,
            // so code that picks a shader from a group has to expect null.
            objects[i] = nullptr;
            if (i == 0) {
                LogFormatUtf16(failure, 0);
                return -1;
            }
        }
    }
    return 0;
}

int CreateVertexGroup(ID3D11VertexShader **objects, const D3D11_SHADER_CODE_ENTRY *code, int count,
                      const wchar_t *failure) {
    return CreateGroup(objects, code, count, D3D11Device_CreateVertexShader, failure);
}

int CreatePixelGroup(ID3D11PixelShader **objects, const D3D11_SHADER_CODE_ENTRY *code, int count,
                     const wchar_t *failure) {
    return CreateGroup(objects, code, count, D3D11Device_CreatePixelShader, failure);
}

// ---------------------------------------------------------------- input layouts

struct LAYOUT_ROW {
    const char *Semantic;
    UINT Index;
    DXGI_FORMAT Format;
    UINT Offset;
};

const DXGI_FORMAT F4 = DXGI_FORMAT_R32G32B32A32_FLOAT, F3 = DXGI_FORMAT_R32G32B32_FLOAT,
                  F2 = DXGI_FORMAT_R32G32_FLOAT, COLOUR = DXGI_FORMAT_R8G8B8A8_UNORM;

// Rows are indexed by vertex kind in the same order as D3D11BaseCode.VertexShaders, since
// D3D11CreateInputLayouts pairs them by index. Offsets are bytes within one vertex: in the second
// kind the position takes 0 to 15, the colour 16 to 19 and the texture coordinate starts at 20.
// The longest kind uses 9 of the 10 places, so a zero-filled row with a null Semantic ends every
// list.
const LAYOUT_ROW KindLayouts[D3D11_VERTEX_KIND_COUNT][10] = {
    {{"POSITION", 0, F4, 0}, {"COLOR", 0, COLOUR, 16}},
    {{"POSITION", 0, F4, 0}, {"COLOR", 0, COLOUR, 16}, {"TEXCOORD", 0, F2, 20}},
    {{"POSITION", 0, F4, 0}, {"COLOR", 0, COLOUR, 16}, {"COLOR", 1, COLOUR, 20},
     {"TEXCOORD", 0, F2, 24}, {"TEXCOORD", 1, F2, 32}},
    {{"POSITION", 0, F3, 0}, {"COLOR", 0, COLOUR, 12}},
    {{"POSITION", 0, F3, 0}, {"COLOR", 0, COLOUR, 12}, {"TEXCOORD", 0, F2, 16}},
    {{"POSITION", 0, F3, 0}, {"NORMAL", 0, F3, 12}, {"COLOR", 0, COLOUR, 24},
     {"COLOR", 1, COLOUR, 28}, {"TEXCOORD", 0, F2, 32}, {"TEXCOORD", 1, F2, 40}},
    {{"POSITION", 0, F3, 0}, {"POSITION", 1, F4, 12}, {"NORMAL", 0, F3, 28},
     {"TANGENT", 0, F3, 40}, {"BINORMAL", 0, F3, 52}, {"COLOR", 0, COLOUR, 64},
     {"COLOR", 1, COLOUR, 68}, {"TEXCOORD", 0, F2, 72}, {"TEXCOORD", 1, F2, 80}},
};

// Matches TRANSFER_VERTEX: position at byte 0 and two texture coordinates at 8 and 16, 24 bytes in
// all. The null row ends the list for BuildElements.
const LAYOUT_ROW TransferLayout[] = {
    {"POSITION", 0, F2, 0}, {"TEXCOORD", 0, F2, 8}, {"TEXCOORD", 1, F2, 16}, {nullptr, 0, F2, 0}};

int BuildElements(const LAYOUT_ROW *rows, int maxRows, D3D11_INPUT_ELEMENT_DESC *out) {
    int count = 0;
    for (; count < maxRows && rows[count].Semantic != nullptr; ++count) {
        DXGI_FORMAT format = rows[count].Format;
        // The tables name one colour format, and the device flag swaps red and blue here when
        // vertex colours are stored as BGRA. The choice is baked into the layout, so a change of
        // the flag takes effect only when the layouts are made again.
        if (format == COLOUR && D3D11Dev.BgraVertexColours) format = DXGI_FORMAT_B8G8R8A8_UNORM;
        out[count] = {rows[count].Semantic, rows[count].Index, format, 0, rows[count].Offset,
                      D3D11_INPUT_PER_VERTEX_DATA, 0};
    }
    return count;
}

int CreateLayout(const D3D11_INPUT_ELEMENT_DESC *elements, int count,
                 const D3D11_SHADER_CODE_ENTRY &code, ID3D11InputLayout **out) {
    if (code.ByteCode == nullptr) return -1;
    if (FAILED(D3D11Device_CreateInputLayout(elements, (UINT)count, code.ByteCode,
                                             (SIZE_T)code.Size, out))) {
        *out = nullptr;
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------- the texture copy

struct TRANSFER_VERTEX {
    float x, y, u0, v0, u1, v1;
};

RECT WholeOf(const D3D11_TEXTURE2D_DESC &desc) {
    return RECT{0, 0, (LONG)desc.Width, (LONG)desc.Height};
}

// The copy sets the device context directly and leaves D3D11State alone, so the cache still
// describes the bindings from before the copy and can be replayed here. Any new state that
// D3D11StretchTexture changes must also be put back here, or the cache and the device disagree.
// The argument tells whether texture slot 1 was used.
void RestoreAfterCopy(int second) {
    D3D11_STATE_CACHE &s = D3D11State;
    UINT offset = 0;
    if (s.VertexBuffer != nullptr)
        D3D11DeviceContext_IASetVertexBuffers(0, 1, &s.VertexBuffer, &s.VertexStride, &offset);
    D3D11DeviceContext_VSSetShader(s.VertexShader);
    D3D11DeviceContext_PSSetShader(s.PixelShader);
    D3D11DeviceContext_IASetInputLayout(s.InputLayout);
    D3D11DeviceContext_IASetPrimitiveTopology(s.Topology);
    const float zero[4] = {0, 0, 0, 0};
    D3D11DeviceContext_OMSetBlendState(s.BlendState, zero, 0xFFFFFFFF);
    D3D11DeviceContext_OMSetDepthStencilState(s.DepthStencilState, 0);
    D3D11DeviceContext_RSSetState(s.RasterizerState);
    D3D11DeviceContext_PSSetSamplers(0, second ? 2 : 1, s.SamplerStates);
    // Render targets go back before the shader resources. Direct3D 11 refuses to bind a texture as
    // a shader resource while it is still a render target, so a cached resource that is the copy's
    // destination would otherwise end up as null.
    D3D11ApplyRenderTargets();
    D3D11DeviceContext_RSSetViewports(1, &s.Viewport);
    D3D11DeviceContext_PSSetShaderResources(0, second ? 2 : 1, s.PSResources);
}

}  // namespace

// ---------------------------------------------------------------- packages

void D3D11SetBaseShaderBlobs(const D3D11_SHADER_BLOB *base, const D3D11_SHADER_BLOB *filter,
                             const D3D11_SHADER_BLOB *filterArchive) {
    // The loaded package came from the old sources, so it is dropped before they change. Nothing
    // is loaded here; the new blobs are expanded at the next D3D11LoadBaseShaderPackage.
    D3D11FreeBaseShaderPackage();
    // A null argument becomes an empty blob. As the loader requires all three packages, leaving
    // out one makes the whole load fail. Unpacked starts at 0, so the supplied text must still be
    // in its packed form.
    OtherBase = {base != nullptr ? *base : D3D11_SHADER_BLOB{}, 0};
    OtherFilter = {filter != nullptr ? *filter : D3D11_SHADER_BLOB{}, 0};
    OtherFilterArchive = {filterArchive != nullptr ? *filterArchive : D3D11_SHADER_BLOB{}, 0};
    BaseSource = &OtherBase;
    FilterSource = &OtherFilter;
    FilterArchiveSource = &OtherFilterArchive;
}

void D3D11UseBuiltInShaderBlobs() {
    D3D11FreeBaseShaderPackage();
    // The built-in sources keep their Unpacked lengths from an earlier load, so text already
    // unpacked in place is not unpacked again.
    BaseSource = &BuiltInBase;
    FilterSource = &BuiltInFilter;
    FilterArchiveSource = &BuiltInFilterArchive;
}

int D3D11LoadBaseShaderPackage() {
    // Returns 1 for success and 0 for failure, unlike the create functions, which return 0 for
    // success and -1 for failure. Repeated calls cost nothing once loaded.
    if (BaseLoaded) return 1;
    int size = 0, filterSize = 0, archiveSize = 0;
    BaseBlock = ExpandPackage(*BaseSource, &size);
    if (BaseBlock == nullptr || SliceBasePackage(BaseBlock, size) != 0) {
        FreeBlocks();
        return 0;
    }
    FilterBlock = ExpandPackage(*FilterSource, &filterSize);
    FilterArchiveBlock = ExpandPackage(*FilterArchiveSource, &archiveSize);
    // The archive is opened directly over the expanded block in memory, after being initialised,
    // and the block is kept allocated for as long as the archive is open.
    InitArchive(&FilterArchive);
    if (FilterBlock == nullptr ||
        SlicePackage(FilterBlock, filterSize, FilterCode, FILTER_SHADER_COUNT) != 0 ||
        FilterArchiveBlock == nullptr ||
        OpenArchiveMemoryImage(&FilterArchive, FilterArchiveBlock, archiveSize, 0, 0, nullptr,
                               nullptr) != 0) {
        FreeBlocks();
        return 0;
    }
    BaseLoaded = 1;
    return 1;
}

ARCHIVE *D3D11GetFilterArchive() { return BaseLoaded ? &FilterArchive : nullptr; }

const D3D11_SHADER_CODE_ENTRY *D3D11GetFilterPackageCode(int index) {
    if (!BaseLoaded || index < 0 || index >= FILTER_SHADER_COUNT) return nullptr;
    // An index in range whose slot is empty gives null, the same answer as for an index out of
    // range. The returned entry is valid until the package is freed.
    return FilterCode[index].Size > 0 ? &FilterCode[index] : nullptr;
}

int D3D11FreeBaseShaderPackage() {
    if (!BaseLoaded) return 1;
    // The archive is closed while its memory image still exists; only then are the blocks freed.
    CloseArchive(&FilterArchive);
    FreeBlocks();
    // The entries point into the block just freed. Clearing them makes a later CreateLayout return
    // -1 instead of reading freed memory.
    memset(&D3D11BaseCode, 0, sizeof(D3D11BaseCode));
    BaseLoaded = 0;
    return 1;
}

// ---------------------------------------------------------------- standard shaders

int D3D11CreateStandardShaders() {
    // Releases the old objects first, so the function can be called again without leaking. Its
    // result is ignored because it reports only whether the device is valid.
    D3D11ReleaseStandardShaders();
    LogTextUtf16(L"シェーダーコード関係の初期化.... ");
    CurrentDrawState.ShadersAvailable = 1;
    if (!D3D11LoadBaseShaderPackage()) {
        LogTextUtf16(L"シェーダーコードを展開するメモリ領域の確保に失敗しました\n");
        CurrentDrawState.ShadersAvailable = 0;
        return -1;
    }
    D3D11_STANDARD_SHADERS &o = D3D11Shaders;
    const D3D11_BASE_SHADER_CODE &c = D3D11BaseCode;
    // The chain stops at the first group that reports -1. The two Mask shaders are created by
    // separate calls with a count of 1, so a failure of either is fatal, whereas in the groups of
    // four only entry 0 is. Textured is a two-dimensional table passed as one flat run of 4 *
    // D3D11_TEXTURED_PS_TABLE entries.
    if (CreateVertexGroup(o.VertexShaders, c.VertexShaders, D3D11_VERTEX_KIND_COUNT,
            L"標準描画用の複雑な処理を行わない頂点シェーダーオブジェクト No.%d の作成に失敗しました\n") ||
        CreatePixelGroup(o.Untextured, c.Untextured, 14,
            L"固定機能パイプライン互換のピクセルシェーダーオブジェクト( テクスチャなし ) No.%d の作成に失敗しました\n") ||
        CreatePixelGroup(&o.Textured[0][0], &c.Textured[0][0], 4 * D3D11_TEXTURED_PS_TABLE,
            L"固定機能パイプライン互換のピクセルシェーダーオブジェクト( テクスチャあり ) No.%d の作成に失敗しました\n") ||
        CreatePixelGroup(&o.Mask[0], &c.Mask[0], 1,
            L"マスク処理用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました\n") ||
        CreatePixelGroup(&o.Mask[1], &c.Mask[1], 1,
            L"反転効果マスク処理用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました\n") ||
        CreatePixelGroup(o.MaskGroups[0], c.MaskGroups[0], 4,
            L"マスク処理用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました\n") ||
        CreatePixelGroup(o.MaskGroups[1], c.MaskGroups[1], 4,
            L"反転効果マスク処理用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました\n") ||
        CreateVertexGroup(&o.TransferVS, &c.TransferVS, 1,
            L"単純転送用の頂点シェーダーオブジェクト No.%d の作成に失敗しました\n") ||
        CreateVertexGroup(&o.TransferVS8, &c.TransferVS8, 1,
            L"テクスチャ座標8個の単純転送用の頂点シェーダーオブジェクト No.%d の作成に失敗しました\n") ||
        CreatePixelGroup(&o.TransferPS, &c.TransferPS, 1,
            L"単純転送用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました\n"))
        return -1;
    LogTextUtf16(L"成功\n");
    return 0;
}

int D3D11ReleaseStandardShaders() {
    D3D11_STANDARD_SHADERS &o = D3D11Shaders;
    // Unbinding needs a working device, but the releases below run either way, so objects are also
    // given up when the device is already gone.
    if (D3D11IsDeviceValid()) {
        D3D11ResetShaders(0);
        if (D3D11State.PixelShader != nullptr || D3D11Draw.Force) {
            D3D11DeviceContext_PSSetShader(nullptr);
            // The cache must forget the shader together with the context, or RestoreAfterCopy
            // would bind a released object. StateChanged records that the bindings no longer match
            // the last draw.
            D3D11State.PixelShader = nullptr;
            D3D11State.PixelShaderStandard = 0;
            D3D11Draw.StateChanged = 1;
        }
    }
    for (ID3D11VertexShader *&shader : o.VertexShaders) ReleaseInto(shader, D3D11VertexShader_Release);
    for (ID3D11PixelShader *&shader : o.Untextured) ReleaseInto(shader, D3D11PixelShader_Release);
    for (auto &table : o.Textured)
        for (ID3D11PixelShader *&shader : table) ReleaseInto(shader, D3D11PixelShader_Release);
    for (ID3D11PixelShader *&shader : o.Mask) ReleaseInto(shader, D3D11PixelShader_Release);
    for (auto &group : o.MaskGroups)
        for (ID3D11PixelShader *&shader : group) ReleaseInto(shader, D3D11PixelShader_Release);
    D3D11Release3DShaders();
    ReleaseInto(o.TransferVS, D3D11VertexShader_Release);
    ReleaseInto(o.TransferVS8, D3D11VertexShader_Release);
    ReleaseInto(o.TransferPS, D3D11PixelShader_Release);
    D3D11ReleaseFilterShaders();
    D3D11ReleaseModelShaders();
    return D3D11IsDeviceValid() ? 0 : -1;
}

int D3D11CreateInputLayouts() {
    D3D11ReleaseInputLayouts();
    LogTextUtf16(L"各種 ID3D11InputLayout の作成.... ");
    // The longest list is the eight-coordinate transfer layout with 9 elements; a layout of more
    // than 10 needs a larger array.
    D3D11_INPUT_ELEMENT_DESC elements[10];
    for (int kind = 0; kind < D3D11_VERTEX_KIND_COUNT; ++kind) {
        int count = BuildElements(KindLayouts[kind], 10, elements);
        // Direct3D checks the elements against the input signature in the byte code of the same
        // kind, so the code has to be loaded even if the shader objects exist. Unlike shader
        // groups, one failed layout ends the whole creation.
        if (CreateLayout(elements, count, D3D11BaseCode.VertexShaders[kind],
                         &D3D11Shaders.Layouts[kind]) != 0) {
            LogTextUtf16(L"標準描画用の ID3D11InputLayout の作成に失敗\n");
            return -1;
        }
    }
    int count = BuildElements(TransferLayout, 4, elements);
    if (CreateLayout(elements, count, D3D11BaseCode.TransferVS, &D3D11Shaders.TransferLayout) != 0) {
        LogTextUtf16(L"単純転送用の ID3D11InputLayout の作成に失敗\n");
        return -1;
    }
    elements[0] = {"POSITION", 0, F2, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0};
    // A position of two floats takes 8 bytes and the coordinates follow at 8, 16 and so on up to
    // 64, giving the 72-byte vertex that D3D11StretchTexture builds for custom vertices.
    for (UINT i = 0; i < 8; ++i)
        elements[1 + i] = {"TEXCOORD", i, F2, 0, 8 + 8 * i, D3D11_INPUT_PER_VERTEX_DATA, 0};
    if (CreateLayout(elements, 9, D3D11BaseCode.TransferVS8, &D3D11Shaders.TransferLayout8) != 0) {
        LogTextUtf16(L"テクスチャ座標8個の単純転送用の ID3D11InputLayout の作成に失敗\n");
        return -1;
    }
    LogTextUtf16(L"成功\n");
    return 0;
}

int D3D11ReleaseInputLayouts() {
    for (ID3D11InputLayout *&layout : D3D11Shaders.Layouts)
        ReleaseInto(layout, D3D11InputLayout_Release);
    ReleaseInto(D3D11Shaders.TransferLayout, D3D11InputLayout_Release);
    ReleaseInto(D3D11Shaders.TransferLayout8, D3D11InputLayout_Release);
    D3D11ReleaseModelInputLayouts();
    // Drops the cached pointer so that RestoreAfterCopy does not bind a layout that was released
    // above.
    if (D3D11State.InputLayout != nullptr) D3D11State.InputLayout = nullptr;
    return D3D11IsDeviceValid() ? 0 : -1;
}

// ---------------------------------------------------------------- transfer states

int D3D11CreateStretchStates() {
    LogTextUtf16(L"画像の単純転送処理の初期化... ");
    D3D11_STRETCH_STATES &t = D3D11Stretch;
    D3D11_BLEND_DESC blend = {};
    // Source times one plus destination times zero replaces the destination, alpha included. The
    // mask 15 writes all four channels.
    for (D3D11_RENDER_TARGET_BLEND_DESC &r : blend.RenderTarget)
        r = {FALSE, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE,
             D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, 15};
    // Objects that already exist are kept. A call after a partial failure therefore creates only
    // what is still missing, and a second call after success creates nothing.
    if (t.CopyBlend == nullptr && FAILED(D3D11Device_CreateBlendState(&blend, &t.CopyBlend))) {
        t.CopyBlend = nullptr;
        LogTextUtf16(L"単純転送用の ID3D11BlendState の作成に失敗しました\n");
        return -1;
    }
    // The same description is refilled for blending. Alpha uses the same factors as colour: source
    // alpha 0.5 over destination alpha 1 gives 0.5 * 0.5 + 1 * 0.5 = 0.75, so copying onto an
    // opaque target can lower its alpha.
    for (D3D11_RENDER_TARGET_BLEND_DESC &r : blend.RenderTarget)
        r = {TRUE, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD,
             D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, 15};
    if (t.AlphaBlend == nullptr && FAILED(D3D11Device_CreateBlendState(&blend, &t.AlphaBlend))) {
        t.AlphaBlend = nullptr;
        LogTextUtf16(L"単純アルファブレンド転送用の ID3D11BlendState の作成に失敗しました\n");
        return -1;
    }
    D3D11_SAMPLER_DESC sampler = {};
    sampler.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
    sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
    sampler.MaxAnisotropy = 16;
    sampler.ComparisonFunc = D3D11_COMPARISON_ALWAYS;
    sampler.MinLOD = -FLT_MAX;
    sampler.MaxLOD = FLT_MAX;
    if (t.PointSampler == nullptr && FAILED(D3D11Device_CreateSamplerState(&sampler, &t.PointSampler))) {
        t.PointSampler = nullptr;
        LogTextUtf16(L"最近点サンプリング単純転送用の ID3D11SamplerState の作成に失敗しました\n");
        return -1;
    }
    // Only the filter changes between the two samplers. Both clamp, so sampling at the edge of a
    // texture does not wrap round to the opposite side.
    sampler.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
    if (t.LinearSampler == nullptr && FAILED(D3D11Device_CreateSamplerState(&sampler, &t.LinearSampler))) {
        t.LinearSampler = nullptr;
        LogTextUtf16(L"バイリニア補間単純転送用の ID3D11SamplerState の作成に失敗しました\n");
        return -1;
    }
    D3D11_RASTERIZER_DESC rasterizer = {};
    rasterizer.FillMode = D3D11_FILL_SOLID;
    // The zeroed description leaves clockwise triangles as front faces and the scissor test off.
    // The corner order in D3D11StretchTexture has to stay clockwise, or the rectangle is culled.
    rasterizer.CullMode = D3D11_CULL_BACK;
    rasterizer.DepthClipEnable = TRUE;
    if (t.Rasterizer == nullptr && FAILED(D3D11Device_CreateRasterizerState(&rasterizer, &t.Rasterizer))) {
        t.Rasterizer = nullptr;
        LogTextUtf16(L"単純転送用の ID3D11RasterizerState の作成に失敗しました\n");
        return -1;
    }
    // Depth and stencil tests stay disabled through the zeroed description; the remaining fields
    // are given valid values that neither reject a pixel nor write anything.
    D3D11_DEPTH_STENCIL_DESC depth = {};
    depth.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
    depth.DepthFunc = D3D11_COMPARISON_ALWAYS;
    depth.StencilReadMask = depth.StencilWriteMask = 0xFF;
    depth.FrontFace = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP,
                       D3D11_COMPARISON_ALWAYS};
    depth.BackFace = depth.FrontFace;
    if (t.DepthStencil == nullptr && FAILED(D3D11Device_CreateDepthStencilState(&depth, &t.DepthStencil))) {
        t.DepthStencil = nullptr;
        LogTextUtf16(L"単純転送用の ID3D11DepthStencilState の作成に失敗しました\n");
        return -1;
    }
    LogTextUtf16(L"成功\n");
    return 0;
}

int D3D11ReleaseStretchStates() {
    D3D11_STRETCH_STATES &t = D3D11Stretch;
    ReleaseInto(t.CopyBlend, D3D11BlendState_Release);
    ReleaseInto(t.AlphaBlend, D3D11BlendState_Release);
    ReleaseInto(t.PointSampler, D3D11SamplerState_Release);
    ReleaseInto(t.LinearSampler, D3D11SamplerState_Release);
    ReleaseInto(t.Rasterizer, D3D11RasterizerState_Release);
    ReleaseInto(t.DepthStencil, D3D11DepthStencilState_Release);
    return 0;
}

// Draws one textured rectangle from src to dest with the fixed states, then restores the cached
// ones. Null rectangles mean the whole texture, and null vs or ps select the standard transfer
// shaders. The stretch states, standard shaders and input layouts must have been created before,
// since they are bound here without a check. Returns 0, or -1 for an invalid device, a null
// texture or a vertex buffer that cannot be reserved or mapped.
int D3D11StretchTexture(ID3D11Texture2D *src, ID3D11ShaderResourceView *srcView,
                        const RECT *srcRect, ID3D11Texture2D *dest,
                        ID3D11RenderTargetView *destView, const RECT *destRect, int bilinear,
                        int alphaBlend, ID3D11VertexShader *vs, ID3D11PixelShader *ps,
                        ID3D11Texture2D *second, ID3D11ShaderResourceView *secondView,
                        const RECT *secondRect, const float *customVertices) {
    if (!D3D11IsDeviceValid() || src == nullptr || dest == nullptr) return -1;
    // Queued drawing has to reach the device before the bindings change, both to use its own
    // states and so that the copy sees its result in the source.
    D3D11FlushPending();
    D3D11_TEXTURE2D_DESC srcDesc, destDesc, secondDesc = {};
    D3D11Texture2D_GetDesc(src, &srcDesc);
    D3D11Texture2D_GetDesc(dest, &destDesc);
    if (second != nullptr) D3D11Texture2D_GetDesc(second, &secondDesc);
    RECT s = srcRect != nullptr ? *srcRect : WholeOf(srcDesc);
    RECT d = destRect != nullptr ? *destRect : WholeOf(destDesc);
    RECT s2 = secondRect != nullptr ? *secondRect : WholeOf(secondDesc);
    float dw = (float)destDesc.Width, dh = (float)destDesc.Height;
    // Maps destination pixels to clip space, where y points up. On a target 200 wide and 100 high,
    // x 50 becomes 50 / 200 * 2 - 1 = -0.5, and y 0 becomes 1, the top edge.
    auto px = [&](LONG x) { return x / dw * 2.0f - 1.0f; };
    auto py = [&](LONG y) { return -(y / dh * 2.0f - 1.0f); };
    // Corners run top left, top right, bottom left, bottom right, the order a four-vertex triangle
    // strip needs.
    const LONG xs[4] = {d.left, d.right, d.left, d.right}, ys[4] = {d.top, d.top, d.bottom, d.bottom};
    // In bytes: 2 position floats plus 16 coordinate floats make 72, and the six floats of
    // TRANSFER_VERTEX make 24. Dividing by 4 gives the step in floats, 18 or 6, so the array of 72
    // floats fits both forms.
    int stride = customVertices != nullptr ? 72 : 24;
    float vertices[4 * 18] = {};
    for (int i = 0; i < 4; ++i) {
        float *v = vertices + i * (stride / 4);
        v[0] = px(xs[i]);
        v[1] = py(ys[i]);
        if (customVertices != nullptr) {
            // Custom vertices are 21 floats apart; the first 5 are skipped and the 16 after them
            // are eight coordinate pairs. Positions still come from the destination rectangle, and
            // srcRect and secondRect have no effect on this path.
            memcpy(v + 2, customVertices + i * 21 + 5, 16 * sizeof(float));
            continue;
        }
        bool right = i == 1 || i == 3, bottom = i >= 2;
        // Texel edges are divided by the texture size to give 0 to 1 coordinates: a left edge of
        // 64 in a texture 256 wide gives 0.25. A source rectangle with left and right exchanged
        // mirrors the image.
        v[2] = (float)(right ? s.right : s.left) / srcDesc.Width;
        v[3] = (float)(bottom ? s.bottom : s.top) / srcDesc.Height;
        if (second != nullptr) {
            v[4] = (float)(right ? s2.right : s2.left) / secondDesc.Width;
            v[5] = (float)(bottom ? s2.bottom : s2.top) / secondDesc.Height;
        }
    }
    if (D3D11ReserveGeneralVertexBuffer(stride * 4) != 0) return -1;
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    // Discarding lets the driver hand out fresh memory while earlier draws may still read the old
    // contents, so the vertices can be written from the start of the buffer without waiting.
    if (FAILED(D3D11DeviceContext_Map(D3D11GeneralBuffers.VertexBuffer, 0, D3D11_MAP_WRITE_DISCARD,
                                      0, &mapped)))
        return -1;
    memcpy(mapped.pData, vertices, (size_t)(stride * 4));
    D3D11DeviceContext_UnmapASync(D3D11GeneralBuffers.VertexBuffer, 0, 0);
    D3D11_STRETCH_STATES &t = D3D11Stretch;
    // The new target is bound before the source views. If src was the current render target, this
    // takes it off the output first; otherwise Direct3D would put null in its shader resource
    // slot. No depth buffer is attached.
    D3D11DeviceContext_OMSetRenderTargets(1, &destView, nullptr);
    ID3D11ShaderResourceView *views[2] = {srcView, secondView};
    D3D11DeviceContext_PSSetShaderResources(0, second != nullptr ? 2 : 1, views);
    // The viewport spans the whole destination, which the pixel mapping above relies on; destRect
    // limits the drawing through the vertex positions alone.
    D3D11_VIEWPORT viewport = {0, 0, dw, dh, 0, 1};
    D3D11DeviceContext_RSSetViewports(1, &viewport);
    ID3D11SamplerState *samplers[2] = {bilinear ? t.LinearSampler : t.PointSampler,
                                       bilinear ? t.LinearSampler : t.PointSampler};
    D3D11DeviceContext_PSSetSamplers(0, second != nullptr ? 2 : 1, samplers);
    D3D11DeviceContext_RSSetState(t.Rasterizer);
    D3D11DeviceContext_OMSetDepthStencilState(t.DepthStencil, 0);
    const float zero[4] = {0, 0, 0, 0};
    D3D11DeviceContext_OMSetBlendState(alphaBlend ? t.AlphaBlend : t.CopyBlend, zero, 0xFFFFFFFF);
    D3D11DeviceContext_IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    bool eight = customVertices != nullptr;
    D3D11DeviceContext_IASetInputLayout(eight ? D3D11Shaders.TransferLayout8 : D3D11Shaders.TransferLayout);
    D3D11DeviceContext_PSSetShader(ps != nullptr ? ps : D3D11Shaders.TransferPS);
    // The layout depends only on whether custom vertices were given, so a caller's own vertex
    // shader must accept the same inputs as TransferVS8 or TransferVS respectively.
    D3D11DeviceContext_VSSetShader(vs != nullptr ? vs : eight ? D3D11Shaders.TransferVS8
                                                              : D3D11Shaders.TransferVS);
    UINT strideU = (UINT)stride, offset = 0;
    D3D11DeviceContext_IASetVertexBuffers(0, 1, &D3D11GeneralBuffers.VertexBuffer, &strideU, &offset);
    D3D11DeviceContext_Draw(4, 0);
    // Slot 1 is restored only when it was used, matching the counts passed for the samplers and
    // views above.
    RestoreAfterCopy(second != nullptr);
    return 0;
}

}  // namespace Ruvio
