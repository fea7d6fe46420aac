// Direct3D 11 backend: the mirror of the device state, the constant buffers that carry the
// fixed-function settings to the shaders, and the caches of immutable state objects.
#include "RvGraphicsD3D11Internal.h"

#include "RvLog.h"
#include "RvMemory.h"
#include "RvModel.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace Ruvio {

// Last values set or sent, compared by the setters to leave out calls that change nothing. Code
// that talks to the device context directly makes this copy wrong and needs
// D3D11ForgetCachedBindings or D3D11ResendCachedState afterwards.
D3D11_STATE_CACHE D3D11State = {};
// State objects kept for reuse and shared between settings. D3D11State may point at them without
// owning them; the release functions near the end free them.
D3D11_STATE_OBJECT_CACHE D3D11StateObjects = {};
// Choices for the next draw. Force makes the setters go through even when the value is unchanged;
// StateChanged and ChoiceDirty ask for a new setup before drawing.
D3D11_DRAW_PARAMS D3D11Draw = {};

namespace {

const char *const LockFile = "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\RvGraphicsD3D11";

// The list of every constant buffer, newest first.
TRACED_CRITICAL_SECTION ConstBufferLock;
int ConstBufferLockReady = 0;
// Guarded by ConstBufferLock, as is the count. The links run both ways, so a buffer can be taken
// out without a search.
D3D11_CONST_BUFFER *ConstBufferList = nullptr;
int ConstBufferCount = 0;

// Sizes in bytes, indexed by D3D11_STANDARD_CONST_BUFFER. They have to be multiples of 16, or
// D3D11CreateConstantBuffer refuses them. The scratch area in CbFloats is as large as the biggest
// one and has to grow with it.
const int StandardSizes[D3D11_CB_COUNT] = {768, 256, 288, 2592, 48, 96, 256};

// The critical section is made at the first lock, so no separate start-up call is needed. Each
// caller unlocks it itself with WinUnlockCriticalSection.
void LockConstBuffers() {
    if (!ConstBufferLockReady) {
        WinInitCriticalSection(&ConstBufferLock);
        ConstBufferLockReady = 1;
    }
    WinLockCriticalSection(&ConstBufferLock, LockFile, __LINE__);
}

bool NoDevice() { return !D3D11IsDeviceValid(); }
// Common early exit of the setters: an equal value is dropped unless Force is set.
// D3D11ResendCachedState depends on this, as it passes the stored values back to their own
// setters.
bool Skip(bool same) { return same && !D3D11Draw.Force; }

// Writes go to the buffer's system copy; without the buffer (before the standard set exists)
// they land in a scratch area and are lost.
float *CbFloats(D3D11_STANDARD_CONST_BUFFER which, int offset) {
    // offset counts bytes, not floats. Since the scratch area has the size of the largest standard
    // buffer, the setters can write without testing for a buffer first.
    static float scratch[2592 / 4];
    D3D11_CONST_BUFFER *buffer = D3D11State.ConstBuffers[which];
    uint8_t *base = buffer != nullptr ? static_cast<uint8_t *>(buffer->Data)
                                      : reinterpret_cast<uint8_t *>(scratch);
    return reinterpret_cast<float *>(base + offset);
}

// Needed after every write through CbFloats, which does not mark by itself; an unmarked change
// stays in the system copy. Without a buffer there is nothing to mark.
void MarkDirty(D3D11_STANDARD_CONST_BUFFER which) {
    if (D3D11State.ConstBuffers[which] != nullptr) D3D11State.ConstBuffers[which]->Dirty = 1;
}

bool HasBuffer(D3D11_STANDARD_CONST_BUFFER which) {
    return D3D11State.ConstBuffers[which] != nullptr;
}

// Writes the first rows of the transpose of m (its columns) as float4 rows.
void WriteTransposedRows(float *out, const MAT4_F *m, int rows) {
    // With rows = 3 an affine matrix loses just its constant (0, 0, 0, 1) row, and 48 bytes are
    // written instead of 64.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < 4; ++c) out[r * 4 + c] = m->m[c][r];
}

void StateChanged() { D3D11Draw.StateChanged = 1; }

// ---------------------------------------------------------------- state objects

template <typename T> void ReleaseOwned(T *&object, int &owned, ULONG (*release)(T *)) {
    // The owned mark tells an object made for one description from one borrowed from the cache.
    // Releasing a borrowed object would leave the cache holding a dead pointer, so that one is
    // merely let go.
    if (object != nullptr && owned) release(object);
    object = nullptr;
    owned = 0;
}

const float ZeroFactor[4] = {0, 0, 0, 0};

// Packs the scattered filter values into 0 to 17, so that they can serve as part of an array
// index: 21 becomes 7, 85 becomes 8 and 213 becomes 17. The table is filled at the first call.
int FilterClass(D3D11_FILTER filter) {
    D3D11_STATE_OBJECT_CACHE &c = D3D11StateObjects;
    if (!c.FilterClassBuilt) {
        static const int values[18] = {0,   1,   4,   5,   16,  17,  20,  21,  85,
                                       128, 129, 132, 133, 144, 145, 148, 149, 213};
        memset(c.FilterClass, 0, sizeof(c.FilterClass));
        for (int i = 0; i < 18; ++i) c.FilterClass[values[i]] = (uint8_t)i;
        c.FilterClassBuilt = 1;
    }
    return (unsigned)filter < 255 ? c.FilterClass[filter] : 0;
}

// SamplerKey covers the filter, the three address modes and one anisotropy bit. All other fields
// must hold these fixed values, or two different samplers would share a slot. A field that becomes
// adjustable has to enter this test or the key.
bool IsSamplerCacheable(const D3D11_SAMPLER_DESC &d) {
    return d.MipLODBias == 0.0f && (d.MaxAnisotropy == 1 || d.MaxAnisotropy == 16) &&
           d.ComparisonFunc == D3D11_COMPARISON_ALWAYS && d.BorderColor[0] == 0.0f &&
           d.BorderColor[1] == 0.0f && d.BorderColor[2] == 0.0f && d.BorderColor[3] == 0.0f &&
           d.MinLOD == -FLT_MAX && d.MaxLOD == FLT_MAX;
}

// A mixed-radix number: 18 filter classes, 6 values for each address mode and 2 for anisotropy,
// 7776 keys in all. Point filtering with clamp (3) on all axes and anisotropy 16 gives ((3 * 6 +
// 3) * 6 + 3) * 2 + 1 = 259.
int SamplerKey(const D3D11_SAMPLER_DESC &d) {
    return ((((FilterClass(d.Filter) * 6 + d.AddressU) * 6 + d.AddressV) * 6 + d.AddressW) * 2 +
            (d.MaxAnisotropy != 1 ? 1 : 0));
}

// One sampler's object: from its cache slot or owned.
int MakeSamplerState(int i) {
    D3D11_STATE_CACHE &s = D3D11State;
    const D3D11_SAMPLER_DESC &d = s.SamplerDescs[i];
    // An unusual description gets an object of its own, marked as owned so that the next change
    // releases it. The caller must have let go of the old object already, because the pointer is
    // overwritten here.
    if (!IsSamplerCacheable(d)) {
        if (FAILED(D3D11Device_CreateSamplerState(&d, &s.SamplerStates[i]))) {
            LogTextUtf16(L"ID3D11SamplerState の作成に失敗しました　箇所１\n");
            return -1;
        }
        s.SamplerStateOwned[i] = 1;
        return 0;
    }
    int key = SamplerKey(d);
    if (key < 0 || key >= D3D11_SAMPLER_CACHE_SLOTS) key = 0;
    ID3D11SamplerState *&slot = D3D11StateObjects.Sampler[key];
    // A cached object is made when its key is first needed and reused from then on. On failure the
    // slot stays null, so a later request tries again.
    if (slot == nullptr && FAILED(D3D11Device_CreateSamplerState(&d, &slot))) {
        slot = nullptr;
        LogTextUtf16(L"ID3D11SamplerState の作成に失敗しました　箇所２\n");
        return -1;
    }
    s.SamplerStates[i] = slot;
    return 0;
}

// ---------------------------------------------------------------- sampler setters

typedef void (*SAMPLER_WRITE)(D3D11_SAMPLER_DESC &desc, int value);
// SetSamplerValue holds the shared logic; these small functions tell it which field of the
// description to compare and store.
typedef bool (*SAMPLER_EQUAL)(const D3D11_SAMPLER_DESC &desc, int value);

// Stores a value in one sampler (0-15) or in all (-1), flushing once when something changes.
int SetSamplerValue(int sampler, int value, SAMPLER_EQUAL equal, SAMPLER_WRITE write) {
    // sampler must be below D3D11_SAMPLER_COUNT, which the callers check first.
    D3D11_STATE_CACHE &s = D3D11State;
    int first = sampler < 0 ? 0 : sampler, last = sampler < 0 ? D3D11_SAMPLER_COUNT : sampler + 1;
    // All samplers in the range are compared before anything changes, so a call that changes
    // nothing does not break up the vertex batch.
    if (!D3D11Draw.Force) {
        bool all = true;
        for (int i = first; i < last; ++i)
            if (!equal(s.SamplerDescs[i], value)) all = false;
        if (all) return 0;
    }
    // Queued draws still belong to the old sampler values, so they have to leave before the
    // descriptions change.
    D3D11FlushPending();
    for (int i = first; i < last; ++i) {
        if (!D3D11Draw.Force && equal(s.SamplerDescs[i], value)) continue;
        write(s.SamplerDescs[i], value);
        // The description alone has changed. D3D11ApplySamplerStates turns it into an object and
        // binds it before a draw, so several changes to one sampler cost one object.
        s.SamplerDirty[i] = 1;
        s.AnySamplerDirty = 1;
    }
    StateChanged();
    return 0;
}

bool FilterEqual(const D3D11_SAMPLER_DESC &d, int v) { return d.Filter == (D3D11_FILTER)v; }
void FilterWrite(D3D11_SAMPLER_DESC &d, int v) { d.Filter = (D3D11_FILTER)v; }
bool AnisotropyEqual(const D3D11_SAMPLER_DESC &d, int v) { return d.MaxAnisotropy == (UINT)v; }
void AnisotropyWrite(D3D11_SAMPLER_DESC &d, int v) { d.MaxAnisotropy = (UINT)v; }
bool AddressUEqual(const D3D11_SAMPLER_DESC &d, int v) { return d.AddressU == v; }
void AddressUWrite(D3D11_SAMPLER_DESC &d, int v) { d.AddressU = (D3D11_TEXTURE_ADDRESS_MODE)v; }
bool AddressVEqual(const D3D11_SAMPLER_DESC &d, int v) { return d.AddressV == v; }
void AddressVWrite(D3D11_SAMPLER_DESC &d, int v) { d.AddressV = (D3D11_TEXTURE_ADDRESS_MODE)v; }
bool AddressWEqual(const D3D11_SAMPLER_DESC &d, int v) { return d.AddressW == v; }
void AddressWWrite(D3D11_SAMPLER_DESC &d, int v) { d.AddressW = (D3D11_TEXTURE_ADDRESS_MODE)v; }
bool AddressEqual(const D3D11_SAMPLER_DESC &d, int v) {
    return d.AddressU == v && d.AddressV == v && d.AddressW == v;
}
void AddressWrite(D3D11_SAMPLER_DESC &d, int v) {
    d.AddressU = d.AddressV = d.AddressW = (D3D11_TEXTURE_ADDRESS_MODE)v;
}

// Unlike the filter and anisotropy setters, which ignore a sampler number that is too high and
// return 0, the address setters answer it with -1.
int SetAddress(int mode, int sampler, SAMPLER_EQUAL equal, SAMPLER_WRITE write) {
    if (NoDevice() || sampler >= D3D11_SAMPLER_COUNT) return -1;
    return SetSamplerValue(sampler, mode, equal, write);
}

// ---------------------------------------------------------------- lights

void TransformLightRecord(int light) {
    // Light records hold positions and directions in view space, so they have to be written again
    // whenever the view or the light changes. A record takes 112 bytes, 28 floats. The caller
    // marks the buffer; without one there is nothing to do.
    if (!HasBuffer(D3D11_CB_COMMON)) return;
    const LIGHT_PARAMS &p = D3D11State.Lights[light];
    const MAT4_F &view = CurrentDrawState.Settings.ViewF;
    float *r = CbFloats(D3D11_CB_COMMON, 112 * light);
    VEC3_F position, direction;
    TransformVec3F(&position, &p.Position, view);
    TransformDirVec3F(&direction, &p.Direction, view);
    r[4] = position.x, r[5] = position.y, r[6] = position.z;
    r[8] = direction.x, r[9] = direction.y, r[10] = direction.z;
}

void WriteLightRecord(int light) {
    // Fills one record from the stored parameters; the position and direction parts come from
    // TransformLightRecord. The ambient colour is written raw here, and for an enabled light
    // D3D11UpdateLightMaterialConstants then replaces it with its product with the material, so
    // that call has to follow.
    const LIGHT_PARAMS &p = D3D11State.Lights[light];
    float *r = CbFloats(D3D11_CB_COMMON, 112 * light);
    // The type is stored as integer bits in a float array, not as a converted number.
    reinterpret_cast<int *>(r)[0] = p.Type;
    TransformLightRecord(light);
    // The squared range can be compared with a squared distance, without a square root.
    r[7] = p.Range * p.Range;
    r[11] = p.Falloff;
    r[12] = p.Diffuse.r, r[13] = p.Diffuse.g, r[14] = p.Diffuse.b;
    // Phi and Theta are full cone angles, so they are halved. With Phi at 90 and Theta at 60
    // degrees the cosines are 0.707 and 0.866, and the edge scale below is 1 / 0.159, about 6.29.
    float cosPhi = cosf(p.Phi / 2), cosTheta = cosf(p.Theta / 2);
    r[15] = cosPhi;
    r[16] = p.Specular.r, r[17] = p.Specular.g, r[18] = p.Specular.b;
    // A cone without a soft edge: a scale that takes any angle inside it to full light.
    r[19] = cosTheta != cosPhi ? 1.0f / (cosTheta - cosPhi) : 1e30f;
    r[20] = p.Ambient.r, r[21] = p.Ambient.g, r[22] = p.Ambient.b, r[23] = p.Ambient.a;
    r[24] = p.Attenuation0, r[25] = p.Attenuation1, r[26] = p.Attenuation2;
}

void WriteFogColour(unsigned colour) {
    // The colour is packed as 0xRRGGBB. 0xFF8000 becomes 1.0, 0.502 and 0.0; the top byte is
    // ignored and alpha is fixed at 1.
    float *f = CbFloats(D3D11_CB_COMMON, 752);
    f[0] = ((colour >> 16) & 0xFF) / 255.0f;
    f[1] = ((colour >> 8) & 0xFF) / 255.0f;
    f[2] = (colour & 0xFF) / 255.0f;
    f[3] = 1.0f;
}

}  // namespace

// ---------------------------------------------------------------- constant buffers

D3D11_CONST_BUFFER *D3D11CreateConstantBuffer(int size, int asyncThread) {
    // The lock is held from here to the single unlock at the end; every failure path falls through
    // to it with a null result. The device buffer starts without data, so its contents count once
    // it has been marked and uploaded.
    LockConstBuffers();
    D3D11_CONST_BUFFER *buffer = nullptr;
    // Direct3D 11 takes constant buffers in multiples of 16 bytes: 256 passes, 100 does not.
    if (size <= 0 || size % 16 != 0) {
        LogTextUtf16(L"定数バッファのサイズは１６の倍数である必要があります\n");
    } else if ((buffer = static_cast<D3D11_CONST_BUFFER *>(
                    AllocTrackedZeroed((int)sizeof(D3D11_CONST_BUFFER) + size, RV_HERE))) ==
               nullptr) {
        LogTextUtf16(L"定数バッファ情報を格納するメモリ領域の確保に失敗しました\n");
    } else {
        D3D11_BUFFER_DESC desc = {};
        desc.ByteWidth = (UINT)size;
        desc.Usage = D3D11_USAGE_DEFAULT;
        desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
        if (FAILED(D3D11Device_CreateBufferASync(&desc, nullptr, &buffer->Buffer, asyncThread))) {
            LogTextUtf16(L"定数バッファ用の ID3D11Buffer の作成に失敗しました\n");
            FreeTracked(buffer);
            buffer = nullptr;
        } else {
            buffer->Size = size;
            // The system copy directly follows the header in the same allocation, so one
            // FreeTracked releases both and Data must not be freed by itself.
            buffer->Data = buffer + 1;
            // The new buffer becomes the head. Its Previous is null from the zeroed allocation,
            // and the deletion uses that to recognise the head.
            buffer->Next = ConstBufferList;
            if (ConstBufferList != nullptr) ConstBufferList->Previous = buffer;
            ConstBufferList = buffer;
            ++ConstBufferCount;
        }
    }
    WinUnlockCriticalSection(&ConstBufferLock);
    return buffer;
}

// Removes the buffer from the binding mirror, the device and the list, then frees it. Null is
// accepted. The caller's own pointer stays as it was and has to be cleared by the caller.
int D3D11DeleteConstantBuffer(D3D11_CONST_BUFFER *buffer) {
    if (buffer == nullptr) return 0;
    LockConstBuffers();
    for (int i = 0; i < D3D11_CONSTANT_BUFFER_SLOTS; ++i) {
        // A buffer made later may get the same address. If the old one were still recorded as
        // bound, the setters would take the new one for already set and not send it.
        if (D3D11State.VSConstantBuffers[i] == buffer->Buffer) D3D11State.VSConstantBuffers[i] = nullptr;
        if (D3D11State.PSConstantBuffers[i] == buffer->Buffer) D3D11State.PSConstantBuffers[i] = nullptr;
    }
    if (buffer->Buffer != nullptr) D3D11Buffer_Release(buffer->Buffer);
    if (buffer->Previous != nullptr) buffer->Previous->Next = buffer->Next;
    else ConstBufferList = buffer->Next;
    if (buffer->Next != nullptr) buffer->Next->Previous = buffer->Previous;
    FreeTracked(buffer);
    --ConstBufferCount;
    WinUnlockCriticalSection(&ConstBufferLock);
    return 0;
}

// Copies the whole system copy to the device buffer, and does so just when it is marked. Changing
// several values between two draws therefore costs one transfer.
int D3D11UploadConstantBuffer(D3D11_CONST_BUFFER *buffer) {
    if (buffer == nullptr || !buffer->Dirty) return 0;
    D3D11DeviceContext_UpdateSubresource(buffer->Buffer, 0, nullptr, buffer->Data, 0, 0);
    buffer->Dirty = 0;
    return 0;
}

int D3D11CreateStandardConstantBuffers() {
    LogTextUtf16(L"各種シェーダー用定数バッファの作成.... ");
    for (int i = 0; i < D3D11_CB_COUNT; ++i) {
        // Made one by one; a failure throws away those already made, so the set is either complete
        // or empty.
        D3D11State.ConstBuffers[i] = D3D11CreateConstantBuffer(StandardSizes[i], 0);
        if (D3D11State.ConstBuffers[i] == nullptr) {
            LogTextUtf16(L"失敗\n");
            D3D11DeleteStandardConstantBuffers();
            return -1;
        }
    }
    LogTextUtf16(L"成功\n");
    return 0;
}

// Setting the pointers to null sends later CbFloats writes to the scratch area instead of into
// freed memory. Null entries are fine, which lets this clean up a half-made set too.
int D3D11DeleteStandardConstantBuffers() {
    for (D3D11_CONST_BUFFER *&buffer : D3D11State.ConstBuffers) {
        D3D11DeleteConstantBuffer(buffer);
        buffer = nullptr;
    }
    return 0;
}

// ---------------------------------------------------------------- common helpers

void D3D11FlushPending() {
    D3D11FlushVertexBatch(0, 0);
    FlushPendingModelDraw();
}

void D3D11ClearDrawTexture() {
    D3D11_DRAW_PARAMS &d = D3D11Draw;
    // With no texture set there is nothing to change, and the batch can go on growing.
    if (d.Texture == nullptr && !d.Force) return;
    if (!d.Force) D3D11FlushPending();
    d.Texture = nullptr;
    d.TextureView = nullptr;
    // The shader and blend choice depends on the texture, so it has to be made again.
    d.ChoiceDirty = 1;
    d.StateChanged = 1;
}

void D3D11ForgetCachedBindings() {
    // Clears what the mirror believes to be bound, without a call to the device. After that a
    // setter given the same object does not mistake it for one already in place. Values such as
    // the material, fog and descriptions are kept.
    D3D11_STATE_CACHE &s = D3D11State;
    memset(s.PSResources, 0, sizeof(s.PSResources));
    s.InputLayout = nullptr;
    s.VertexShader = nullptr;
    s.PixelShader = nullptr;
    s.IndexBuffer = nullptr;
    s.IndexFormat = DXGI_FORMAT_R16_UINT;
    s.VertexBuffer = nullptr;
    memset(s.Targets, 0, sizeof(s.Targets));
    s.DepthTexture = nullptr;
    s.DepthView = nullptr;
    memset(&s.DepthDesc, 0, sizeof(s.DepthDesc));
    memset(s.VSConstantBuffers, 0, sizeof(s.VSConstantBuffers));
    memset(s.PSConstantBuffers, 0, sizeof(s.PSConstantBuffers));
    s.BlendState = nullptr;
    s.DepthStencilState = nullptr;
    s.RasterizerState = nullptr;
    memset(s.SamplerStates, 0, sizeof(s.SamplerStates));
    D3D11Draw.Texture = nullptr;
    D3D11Draw.TextureView = nullptr;
    D3D11Draw.BlendTexture = nullptr;
    D3D11Draw.BlendTextureView = nullptr;
}

// ---------------------------------------------------------------- pixel parameters

int D3D11SetAlphaTestMode(int compareFunc) {
    // The compare function goes into the pixel constants as an integer, not as a device state: the
    // test is left to the shader.
    if (NoDevice()) return -1;
    int *slot = reinterpret_cast<int *>(CbFloats(D3D11_CB_PIXEL_PARAMS, 32));
    if (Skip(D3D11State.AlphaTestFunc == compareFunc)) return 0;
    D3D11FlushPending();
    D3D11State.AlphaTestFunc = compareFunc;
    *slot = compareFunc;
    MarkDirty(D3D11_CB_PIXEL_PARAMS);
    StateChanged();
    return 0;
}

// ref runs from 0 to 255 and is stored as a fraction, so 128 becomes about 0.502. The mirror keeps
// the integer, which makes the comparison exact.
int D3D11SetAlphaTestRef(int ref) {
    if (NoDevice()) return -1;
    if (Skip(D3D11State.AlphaTestRef == ref)) return 0;
    D3D11FlushPending();
    D3D11State.AlphaTestRef = ref;
    *CbFloats(D3D11_CB_PIXEL_PARAMS, 20) = ref / 255.0f;
    MarkDirty(D3D11_CB_PIXEL_PARAMS);
    StateChanged();
    return 0;
}

int D3D11SetFactorColor(const COLOR4_F *colour) {
    // unused
    if (NoDevice()) return -1;
    const COLOR4_F &c = D3D11State.FactorColor;
    if (Skip(c.r == colour->r && c.g == colour->g && c.b == colour->b && c.a == colour->a)) return 0;
    D3D11FlushPending();
    D3D11State.FactorColor = *colour;
    memcpy(CbFloats(D3D11_CB_PIXEL_PARAMS, 0), colour, 16);
    MarkDirty(D3D11_CB_PIXEL_PARAMS);
    StateChanged();
    return 0;
}

// No copy of this flag is kept for comparison, so each call flushes and writes even when the value
// is the same.
int D3D11SetPremultipliedAlphaFlag(int flag) {
    if (NoDevice()) return -1;
    D3D11FlushPending();
    *CbFloats(D3D11_CB_PIXEL_PARAMS, 16) = flag ? 1.0f : 0.0f;
    MarkDirty(D3D11_CB_PIXEL_PARAMS);
    StateChanged();
    return 0;
}

// ---------------------------------------------------------------- blend, rasterizer, depth

int D3D11SetBlendStateIndex(int row) {
    // Records the row number; the matching object is found or made by D3D11ApplyBlendState before
    // the draw. A number outside the cache range selects CustomBlendDesc.
    if (NoDevice()) return -1;
    if (Skip(D3D11State.BlendIndex == row)) return 0;
    D3D11FlushPending();
    D3D11State.BlendIndex = row;
    D3D11State.BlendDirty = 1;
    StateChanged();
    return 0;
}

namespace {

// Common path of the rasterizer setters: drop an equal value, draw what is queued with the old
// one, store, mark. Many settings can change before D3D11ApplyRasterizerState looks up a single
// object for them.
template <typename T, typename V> int SetRasterizerField(T &field, V value) {
    if (NoDevice()) return -1;
    if (Skip(field == value)) return 0;
    D3D11FlushPending();
    field = value;
    D3D11State.RasterizerDirty = 1;
    StateChanged();
    return 0;
}

// Same steps as SetRasterizerField, but marking the depth-stencil description.
template <typename T, typename V> int SetDepthStencilField(T &field, V value) {
    if (NoDevice()) return -1;
    if (Skip(field == value)) return 0;
    D3D11FlushPending();
    field = value;
    D3D11State.DepthStencilDirty = 1;
    StateChanged();
    return 0;
}

}  // namespace

// 1 culls back faces and 2 front faces; any other number turns culling off. D3D11ResendCachedState
// holds the reverse mapping, so a change here has to be made there too.
int D3D11SetCullMode(int engineCull) {
    D3D11_CULL_MODE mode = engineCull == 1   ? D3D11_CULL_BACK
                           : engineCull == 2 ? D3D11_CULL_FRONT
                                             : D3D11_CULL_NONE;
    return SetRasterizerField(D3D11State.RasterizerDesc.CullMode, mode);
}

int D3D11SetDepthBias(int bias) {
    return SetRasterizerField(D3D11State.RasterizerDesc.DepthBias, (INT)bias);
}

int D3D11SetFillMode(int fillMode) {
    return SetRasterizerField(D3D11State.RasterizerDesc.FillMode, (D3D11_FILL_MODE)fillMode);
}

int D3D11SetZEnable(int enable) {
    // Reduced to 1 or 0, so that different nonzero inputs compare as equal.
    return SetDepthStencilField(D3D11State.DepthStencilDesc.DepthEnable, (BOOL)(enable ? 1 : 0));
}

int D3D11SetZWriteEnable(int enable) {
    return SetDepthStencilField(D3D11State.DepthStencilDesc.DepthWriteMask,
                                enable ? D3D11_DEPTH_WRITE_MASK_ALL : D3D11_DEPTH_WRITE_MASK_ZERO);
}

int D3D11SetZFunc(int func) {
    return SetDepthStencilField(D3D11State.DepthStencilDesc.DepthFunc, (D3D11_COMPARISON_FUNC)func);
}

// ---------------------------------------------------------------- samplers

int D3D11SetDrawSampleMode(int drawMode) {
    if (NoDevice()) return -1;
    // Mode 0 is point, 1 linear and 2 anisotropic filtering, given as D3D11_FILTER values.
    static const int filters[3] = {0, 21, 85};
    if (drawMode < 0 || drawMode > 2) return -1;
    D3D11SetSamplerFilter((D3D11_FILTER)filters[drawMode], -1);
    // This has to follow the filter call, which resets DrawMode to -1 for these filters.
    D3D11State.DrawMode = drawMode;
    StateChanged();
    return 0;
}

int D3D11SetSamplerFilter(D3D11_FILTER filter, int sampler) {
    if (NoDevice()) return -1;
    if (sampler >= D3D11_SAMPLER_COUNT) return 0;
    // A filter set directly no longer stands for a draw mode. With -1 D3D11ResendCachedState skips
    // D3D11SetDrawSampleMode and so leaves the filters of the single samplers alone.
    if (sampler < 0) {
        if (filter == 0 || filter == 21 || filter == 85) D3D11State.DrawMode = -1;
    } else {
        D3D11State.DrawMode = -1;
    }
    return SetSamplerValue(sampler, filter, FilterEqual, FilterWrite);
}

int D3D11SetMaxAnisotropy(int maxAnisotropy, int sampler) {
    if (NoDevice()) return -1;
    if (sampler >= D3D11_SAMPLER_COUNT) return 0;
    // Zero and negative values become 1, the lowest level.
    if (maxAnisotropy <= 0) maxAnisotropy = 1;
    if (sampler < 0) {
        if (Skip(D3D11State.MaxAnisotropy == maxAnisotropy)) return 0;
        D3D11State.MaxAnisotropy = maxAnisotropy;
    } else {
        // The samplers may now differ, so the common value is marked unknown. The next call for
        // all samplers then goes through to the comparison of each one.
        D3D11State.MaxAnisotropy = -1;
    }
    return SetSamplerValue(sampler, maxAnisotropy, AnisotropyEqual, AnisotropyWrite);
}

int D3D11SetSamplerAddressU(int mode, int sampler) {
    return SetAddress(mode, sampler, AddressUEqual, AddressUWrite);
}

int D3D11SetSamplerAddressV(int mode, int sampler) {
    return SetAddress(mode, sampler, AddressVEqual, AddressVWrite);
}

int D3D11SetSamplerAddressW(int mode, int sampler) {
    return SetAddress(mode, sampler, AddressWEqual, AddressWWrite);
}

int D3D11SetSamplerAddress(int mode, int sampler) {
    return SetAddress(mode, sampler, AddressEqual, AddressWrite);
}

// The | operator runs all three calls even if one fails, where || would stop early. Since the
// results are 0 or -1, any failure makes the combined value nonzero.
int D3D11SetSamplerAddressUVW(int u, int v, int w, int sampler) {
    int failed = D3D11SetSamplerAddressU(u, sampler) | D3D11SetSamplerAddressV(v, sampler) |
                 D3D11SetSamplerAddressW(w, sampler);
    return failed ? -1 : 0;
}

// ---------------------------------------------------------------- fog

int D3D11SetFogEnable(int enable) {
    // Fog being on or off has no constant of its own here; the setting is recorded and
    // StateChanged asks for a new draw setup.
    if (NoDevice()) return -1;
    if (Skip(D3D11State.FogEnable == enable)) return 0;
    D3D11FlushPending();
    D3D11State.FogEnable = enable;
    StateChanged();
    return 0;
}

int D3D11SetFogColor(unsigned colour) {
    if (NoDevice()) return -1;
    if (Skip(D3D11State.FogColor == colour)) return 0;
    D3D11FlushPending();
    D3D11State.FogColor = colour;
    WriteFogColour(colour);
    MarkDirty(D3D11_CB_COMMON);
    StateChanged();
    return 0;
}

// The range is not stored in the buffer as such; D3D11UpdateFogConstants derives two factors from
// it.
int D3D11SetFogRange(float start, float end) {
    if (NoDevice()) return -1;
    if (Skip(D3D11State.FogStart == start && D3D11State.FogEnd == end)) return 0;
    D3D11FlushPending();
    D3D11State.FogStart = start;
    D3D11State.FogEnd = end;
    return D3D11UpdateFogConstants();
}

int D3D11UpdateFogConstants() {
    if (NoDevice()) return -1;
    // Fills the 16 bytes before the fog colour. Nothing is flushed here, so a caller that changes
    // a fog value has to flush before storing it, as D3D11SetFogRange does.
    float *f = CbFloats(D3D11_CB_COMMON, 736);
    float range = D3D11State.FogEnd - D3D11State.FogStart;
    // Linear fog as f[0] + distance * f[1]. From 100 to 300 these are 1.5 and -0.005, so distance
    // 100 gives 1, 200 gives 0.5 and 300 gives 0. Equal ends give two zeros and avoid dividing by
    // zero.
    f[0] = range != 0.0f ? D3D11State.FogEnd / range : 0.0f;
    f[1] = range != 0.0f ? -1.0f / range : 0.0f;
    f[2] = D3D11State.FogDensity;
    f[3] = 2.7182817f;
    MarkDirty(D3D11_CB_COMMON);
    return 0;
}

// ---------------------------------------------------------------- lights and material

int D3D11UpdateLightMaterialConstants() {
    // Multiplies light and material ambient ahead of time. It has to run again after a change to a
    // light, its enabled mark, the material or the global ambient. Without the common buffer it
    // does nothing and reports success.
    if (NoDevice() || !HasBuffer(D3D11_CB_COMMON)) return 0;
    const MATERIAL_PARAMS &m = D3D11State.Material;
    for (int i = 0; i <= D3D11State.HighestEnabledLight && i < 6; ++i) {
        // Disabled lights are passed over; D3D11SetLightEnable calls this again when one is turned
        // on, and its product is written then.
        if (!D3D11State.LightEnabled[i]) continue;
        const COLOR4_F &a = D3D11State.Lights[i].Ambient;
        // Byte 80 of the record is float 20, the ambient colour that WriteLightRecord fills with
        // the raw value.
        float *r = CbFloats(D3D11_CB_COMMON, 112 * i + 80);
        r[0] = a.r * m.Ambient.r, r[1] = a.g * m.Ambient.g, r[2] = a.b * m.Ambient.b;
        r[3] = a.a * m.Ambient.a;
    }
    const COLOR4_F &g = D3D11State.GlobalAmbient;
    float *t = CbFloats(D3D11_CB_COMMON, 704);
    // The part of the light that depends on no single light: global ambient times material
    // ambient, plus the material's own glow.
    t[0] = g.r * m.Ambient.r + m.Emissive.r;
    t[1] = g.g * m.Ambient.g + m.Emissive.g;
    t[2] = g.b * m.Ambient.b + m.Emissive.b;
    t[3] = g.a * m.Ambient.a + m.Emissive.a;
    MarkDirty(D3D11_CB_COMMON);
    return 0;
}

int D3D11SetLightEnable(int light, int enable) {
    if (NoDevice() || light < 0 || light > 5) return -1;
    D3D11_STATE_CACHE &s = D3D11State;
    // There is no early exit for an unchanged mark, so each valid call draws what is queued and
    // writes the ambient products again.
    D3D11FlushPending();
    s.LightEnabled[light] = enable ? 1 : 0;
    if (enable) {
        if (light > s.HighestEnabledLight) s.HighestEnabledLight = light;
    } else if (light == s.HighestEnabledLight) {
        // Falls back to the next light still on. With lights 0 and 3 enabled, turning 3 off moves
        // the value from 3 to 0. It stops at 0 even when light 0 is off, so LightEnabled has to be
        // checked as well.
        while (s.HighestEnabledLight > 0 && !s.LightEnabled[s.HighestEnabledLight])
            --s.HighestEnabledLight;
    }
    D3D11UpdateLightMaterialConstants();
    StateChanged();
    return 0;
}

int D3D11SetLight(int light, const LIGHT_PARAMS *params) {
    if (NoDevice() || light < 0 || light > 5) return -1;
    // Parameters are compared byte by byte. params may point at the stored light itself, as it
    // does in D3D11InitDefaultDeviceState; Force is then what lets the call through.
    if (Skip(memcmp(&D3D11State.Lights[light], params, sizeof(LIGHT_PARAMS)) == 0)) return 0;
    D3D11FlushPending();
    D3D11State.Lights[light] = *params;
    WriteLightRecord(light);
    MarkDirty(D3D11_CB_COMMON);
    // Must come after WriteLightRecord, which has just put the raw ambient colour over the
    // product.
    D3D11UpdateLightMaterialConstants();
    StateChanged();
    return 0;
}

int D3D11SetMaterial(const MATERIAL_PARAMS *material) {
    if (NoDevice()) return -1;
    if (Skip(memcmp(&D3D11State.Material, material, sizeof(MATERIAL_PARAMS)) == 0)) return 0;
    D3D11FlushPending();
    D3D11State.Material = *material;
    // Diffuse and specular are copied as they are. Ambient and emissive reach the buffer through
    // D3D11UpdateLightMaterialConstants below.
    memcpy(CbFloats(D3D11_CB_COMMON, 672), &material->Diffuse, 16);
    memcpy(CbFloats(D3D11_CB_COMMON, 688), &material->Specular, 16);
    *CbFloats(D3D11_CB_COMMON, 720) = material->Power < 1e-11f ? 1e-11f : material->Power;
    MarkDirty(D3D11_CB_COMMON);
    D3D11UpdateLightMaterialConstants();
    StateChanged();
    return 0;
}

namespace {

// The shaders receive the flag as a float of 1 or 0, while the mirror holds the integer. Callers
// reduce their input to 0 or 1 first, so 2 and 1 do not count as a change.
int SetTransformFlag(int &mirror, int value, int offset) {
    if (NoDevice()) return -1;
    if (Skip(mirror == value)) return 0;
    D3D11FlushPending();
    mirror = value;
    *CbFloats(D3D11_CB_TRANSFORM, offset) = value ? 1.0f : 0.0f;
    MarkDirty(D3D11_CB_TRANSFORM);
    StateChanged();
    return 0;
}

// Writes and marks on every call, since no copy of the matrix is kept in the mirror for
// comparison. The buffer's system copy is the one place these matrices are stored.
int SetTransformRows(const MAT4_F *matrix, int offset, int rows) {
    if (NoDevice()) return -1;
    WriteTransposedRows(CbFloats(D3D11_CB_TRANSFORM, offset), matrix, rows);
    MarkDirty(D3D11_CB_TRANSFORM);
    return 0;
}

}  // namespace

int D3D11SetSpecularEnable(int enable) {
    return SetTransformFlag(D3D11State.SpecularEnable, enable ? 1 : 0, 248);
}

int D3D11SetDiffuseMaterialSource(int fromVertexColor) {
    return SetTransformFlag(D3D11State.DiffuseFromVertex, fromVertexColor ? 1 : 0, 240);
}

int D3D11SetSpecularMaterialSource(int fromVertexColor) {
    return SetTransformFlag(D3D11State.SpecularFromVertex, fromVertexColor ? 1 : 0, 244);
}

int D3D11SetOutlineWidth(float width) {
    if (NoDevice()) return -1;
    float *f = CbFloats(D3D11_CB_TRANSFORM, 224);
    // The value in the buffer's system copy serves as the mirror here.
    if (Skip(f[0] == width)) return 0;
    D3D11FlushPending();
    f[0] = f[1] = f[2] = f[3] = width;
    MarkDirty(D3D11_CB_TRANSFORM);
    return 0;
}

// Layout of the transform buffer: viewport matrix in bytes 0 to 63, projection to 127, view to
// 175, world to 223, then the outline width and the three flags from 240. View and world take
// three rows, so a fourth row would run into the next entry.
int D3D11SetViewportMatrix(const MAT4_F *matrix) { return SetTransformRows(matrix, 0, 4); }
int D3D11SetProjectionMatrix(const MAT4_F *matrix) { return SetTransformRows(matrix, 64, 4); }
int D3D11SetWorldMatrix(const MAT4_F *matrix) { return SetTransformRows(matrix, 176, 3); }

int D3D11SetViewMatrix(const MAT4_F *matrix) {
    // The view change also moves all six lights, enabled or not, because their records are in view
    // space. That makes the common buffer dirty as well as the transform buffer. A light enabled
    // later is thus already up to date.
    if (SetTransformRows(matrix, 128, 3) != 0) return -1;
    for (int i = 0; i < 6; ++i) TransformLightRecord(i);
    MarkDirty(D3D11_CB_COMMON);
    return 0;
}

// The graphics core's texture-coordinate transform: on, with its matrix, or off.
int D3D11ApplyTextureTransform(int use, const MAT4_F *matrix) { return D3D11SetTextureTransform(use, matrix); }

int D3D11SetTextureTransform(int enable, const MAT4_F *matrix) {
    if (NoDevice()) return -1;
    // Off while already off needs no work. When on, the matrix is taken over each time without a
    // comparison.
    if (!enable && !D3D11State.TextureTransformEnable && !D3D11Draw.Force) return 0;
    D3D11FlushPending();
    D3D11State.TextureTransformEnable = enable;
    // Just enable == 1 with a matrix uses that matrix; any other combination stores the identity.
    // The shaders can therefore apply the transform in all cases.
    if (enable == 1 && matrix != nullptr) D3D11State.TextureTransform = *matrix;
    else MakeIdentityMat4F(&D3D11State.TextureTransform);
    return D3D11UpdateTextureTransformConstants();
}

int D3D11UpdateTextureTransformConstants() {
    if (NoDevice()) return -1;
    // Starts right after the three shadow matrices of D3D11ApplyShadowMapMatrices. Two rows are
    // enough, one for each texture coordinate.
    WriteTransposedRows(CbFloats(D3D11_CB_SHADOW_AND_TEXTURE, 192), &D3D11State.TextureTransform, 2);
    MarkDirty(D3D11_CB_SHADOW_AND_TEXTURE);
    return 0;
}

// ---------------------------------------------------------------- viewport and targets

int D3D11SetViewport(const D3D11_VIEWPORT *viewport) {
    if (NoDevice()) return -1;
    D3D11_VIEWPORT &v = D3D11State.Viewport;
    bool same = v.TopLeftX == viewport->TopLeftX && v.TopLeftY == viewport->TopLeftY &&
                v.Width == viewport->Width && v.Height == viewport->Height;
    if (Skip(same)) return 0;
    // With Force set and an equal viewport, the queued draws are unaffected and can stay where
    // they are.
    if (!same) D3D11FlushPending();
    v = *viewport;
    D3D11DeviceContext_RSSetViewports(1, &v);
    return 0;
}

int D3D11SetViewportRect(float x1, float y1, float x2, float y2) {
    D3D11_VIEWPORT v = {x1, y1, x2 - x1, y2 - y1, 0.0f, 1.0f};
    return D3D11SetViewport(&v);
}

// Records the target, then tries to send the whole set. The description is read from the texture
// because the size check needs it; a null texture clears the slot. The mirror stores the pointers
// without taking a reference here.
int D3D11SetRenderTarget(ID3D11Texture2D *texture, ID3D11RenderTargetView *view, unsigned slot) {
    if (NoDevice() || slot >= (unsigned)RENDER_TARGET_SLOTS) return -1;
    D3D11_RENDER_TARGET_SLOT &t = D3D11State.Targets[slot];
    D3D11FlushPending();
    t.Texture = texture;
    t.View = view;
    if (texture != nullptr) D3D11Texture2D_GetDesc(texture, &t.Desc);
    else memset(&t.Desc, 0, sizeof(t.Desc));
    D3D11ApplyRenderTargets();
    // Direct3D does not fit the viewport to a new target, so the first slot resets it to the full
    // size. A viewport of the caller's own has to be set after the target.
    if (slot == 0 && texture != nullptr)
        D3D11SetViewportRect(0, 0, (float)t.Desc.Width, (float)t.Desc.Height);
    return 0;
}

int D3D11SetDepthStencilView(ID3D11Texture2D *texture, ID3D11DepthStencilView *view) {
    if (NoDevice()) return -1;
    D3D11FlushPending();
    D3D11State.DepthTexture = texture;
    D3D11State.DepthView = view;
    // The size is kept for the comparison with the colour targets in D3D11ApplyRenderTargets.
    if (texture != nullptr) D3D11Texture2D_GetDesc(texture, &D3D11State.DepthDesc);
    else memset(&D3D11State.DepthDesc, 0, sizeof(D3D11State.DepthDesc));
    return D3D11ApplyRenderTargets();
}

// Sends all targets and the depth view together, but just when their sizes agree. Targets are set
// one at a time, so mixed sizes occur on the way: with 640 by 480 in slot 1, a new 256 by 256 slot
// 0 is held back until slot 1 changes. Holding back returns 0 and leaves the old set bound.
int D3D11ApplyRenderTargets() {
    if (NoDevice()) return -1;
    const D3D11_STATE_CACHE &s = D3D11State;
    int first = -1;
    ID3D11RenderTargetView *views[RENDER_TARGET_SLOTS];
    for (int i = 0; i < RENDER_TARGET_SLOTS; ++i) {
        views[i] = s.Targets[i].View;
        if (s.Targets[i].Texture == nullptr) continue;
        // The first occupied slot sets the size the others have to match; empty slots contribute a
        // null view and no size.
        if (first < 0) {
            first = i;
            continue;
        }
        if (s.Targets[i].Desc.Width != s.Targets[first].Desc.Width ||
            s.Targets[i].Desc.Height != s.Targets[first].Desc.Height)
            return 0;
    }
    // A depth buffer serves every target it covers (the screen's serves a smaller graph); one
    // smaller than the target keeps the set from being sent. Without a colour target there is
    // nothing to compare it with and it goes as it is.
    if (first >= 0 && s.DepthTexture != nullptr &&
        (s.DepthDesc.Width < s.Targets[first].Desc.Width ||
         s.DepthDesc.Height < s.Targets[first].Desc.Height))
        return 0;
    D3D11DeviceContext_OMSetRenderTargets(RENDER_TARGET_SLOTS, views, s.DepthView);
    return 0;
}

// ---------------------------------------------------------------- immediate bindings

int D3D11SetInputLayout(ID3D11InputLayout *layout) {
    if (NoDevice()) return -1;
    if (Skip(D3D11State.InputLayout == layout)) return 0;
    D3D11State.InputLayout = layout;
    // A null layout changes the mirror but is not sent, so the device keeps the last one.
    // D3D11ResetShaders is what unbinds it.
    if (layout != nullptr) D3D11DeviceContext_IASetInputLayout(layout);
    StateChanged();
    return 0;
}

int D3D11SetVertexBuffer(ID3D11Buffer *buffer, unsigned stride) {
    if (NoDevice()) return -1;
    // The stride belongs to the binding: the same buffer with another vertex size has to be sent
    // again.
    if (Skip(D3D11State.VertexBuffer == buffer && D3D11State.VertexStride == stride)) return 0;
    D3D11State.VertexBuffer = buffer;
    D3D11State.VertexStride = stride;
    if (buffer != nullptr) {
        UINT offset = 0;
        D3D11DeviceContext_IASetVertexBuffers(0, 1, &buffer, &stride, &offset);
    }
    return 0;
}

int D3D11SetIndexBuffer(ID3D11Buffer *buffer, DXGI_FORMAT format) {
    if (NoDevice()) return -1;
    if (Skip(D3D11State.IndexBuffer == buffer && D3D11State.IndexFormat == format)) return 0;
    D3D11State.IndexBuffer = buffer;
    D3D11State.IndexFormat = format;
    if (buffer != nullptr) D3D11DeviceContext_IASetIndexBuffer(buffer, format, 0);
    return 0;
}

int D3D11SetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) {
    if (NoDevice()) return -1;
    // Unlike the settings above, the topology goes to the device at once, as do the buffers and
    // shaders here; the caller makes sure that queued draws are out.
    if (Skip(D3D11State.Topology == topology)) return 0;
    D3D11State.Topology = topology;
    D3D11DeviceContext_IASetPrimitiveTopology(topology);
    return 0;
}

int D3D11SetVertexShader(ID3D11VertexShader *shader, int standard) {
    if (NoDevice()) return -1;
    if (Skip(D3D11State.VertexShader == shader && D3D11State.VertexShaderStandard == standard))
        return 0;
    D3D11State.VertexShader = shader;
    D3D11State.VertexShaderStandard = standard;
    D3D11DeviceContext_VSSetShader(shader);
    // A shader from outside the standard set asks for a new draw setup; a standard one is switched
    // without that.
    if (!standard) StateChanged();
    return 0;
}

int D3D11SetPixelShader(ID3D11PixelShader *shader, int standard) {
    if (NoDevice()) return -1;
    if (Skip(D3D11State.PixelShader == shader && D3D11State.PixelShaderStandard == standard))
        return 0;
    D3D11State.PixelShader = shader;
    D3D11State.PixelShaderStandard = standard;
    D3D11DeviceContext_PSSetShader(shader);
    if (!standard) StateChanged();
    return 0;
}

namespace {

// Shared by both stages, with the stage's mirror and its send function passed in. A range past the
// last slot gives -1 before any pointer is read. If one slot differs, the whole range is sent.
int SetConstantBufferSlots(ID3D11Buffer **mirror, unsigned start, unsigned count,
                           ID3D11Buffer *const *buffers,
                           void (*send)(UINT, UINT, ID3D11Buffer *const *)) {
    if (NoDevice() || start + count > (unsigned)D3D11_CONSTANT_BUFFER_SLOTS) return -1;
    bool same = true;
    for (unsigned i = 0; i < count; ++i)
        if (mirror[start + i] != buffers[i]) same = false;
    if (Skip(same)) return 0;
    for (unsigned i = 0; i < count; ++i) mirror[start + i] = buffers[i];
    send(start, count, buffers);
    return 0;
}

}  // namespace

int D3D11SetVSConstantBuffers(unsigned start, unsigned count, ID3D11Buffer *const *buffers) {
    return SetConstantBufferSlots(D3D11State.VSConstantBuffers, start, count, buffers,
                                  D3D11DeviceContext_VSSetConstantBuffers);
}

int D3D11SetPSConstantBuffers(unsigned start, unsigned count, ID3D11Buffer *const *buffers) {
    return SetConstantBufferSlots(D3D11State.PSConstantBuffers, start, count, buffers,
                                  D3D11DeviceContext_PSSetConstantBuffers);
}

// Sends the shortest run that contains all changes. If slots 1 and 3 of four differ, three views
// starting at slot 1 go out, including the unchanged slot 2. With no difference there is no device
// call; with Force the full range counts as changed.
int D3D11SetPSShaderResources(int start, int count, ID3D11ShaderResourceView *const *views) {
    if (NoDevice() || start < 0 || count < 0 || start + count > D3D11_PS_RESOURCE_SLOTS) return -1;
    int first = -1, last = -1;
    for (int i = 0; i < count; ++i) {
        if (D3D11State.PSResources[start + i] == views[i] && !D3D11Draw.Force) continue;
        if (first < 0) first = i;
        last = i;
    }
    if (first < 0) return 0;
    for (int i = first; i <= last; ++i) D3D11State.PSResources[start + i] = views[i];
    D3D11DeviceContext_PSSetShaderResources((UINT)(start + first), (UINT)(last - first + 1),
                                            views + first);
    return 0;
}

// ---------------------------------------------------------------- applying before a draw

int D3D11ApplyBlendState() {
    D3D11_STATE_CACHE &s = D3D11State;
    s.BlendDirty = 0;
    // Has to come before the pointer is replaced, or an object made for the custom description
    // would leak. A cached one is merely let go.
    ReleaseOwned(s.BlendState, s.BlendStateOwned, D3D11BlendState_Release);
    if (s.BlendIndex < 0 || s.BlendIndex >= D3D11_BLEND_CACHE_SLOTS) {
        if (FAILED(D3D11Device_CreateBlendState(&s.CustomBlendDesc, &s.BlendState))) {
            s.BlendState = nullptr;
            LogTextUtf16(L"ID3D11BlendState の作成に失敗しました　箇所１\n");
            return -1;
        }
        s.BlendStateOwned = 1;
    } else {
        ID3D11BlendState *&slot = D3D11StateObjects.Blend[s.BlendIndex];
        if (slot == nullptr) {
            // The same row is written to all eight target entries. IndependentBlendEnable stays
            // off from the clearing, so the first entry decides for all targets.
            D3D11_BLEND_DESC desc = {};
            for (D3D11_RENDER_TARGET_BLEND_DESC &target : desc.RenderTarget)
                target = *D3D11GetBlendRowDesc(s.BlendIndex);
            if (FAILED(D3D11Device_CreateBlendState(&desc, &slot))) {
                slot = nullptr;
                LogTextUtf16(L"ID3D11BlendState の作成に失敗しました　箇所２\n");
                return -1;
            }
        }
        s.BlendState = slot;
    }
    // The blend factor is zero and the mask lets all samples through, whichever row is in use.
    D3D11DeviceContext_OMSetBlendState(s.BlendState, ZeroFactor, 0xFFFFFFFF);
    return 0;
}

// Turns the description into a state object and binds it: from the cache when the description uses
// no stencil feature, otherwise one made for it and owned by the mirror.
int D3D11ApplyDepthStencilState() {
    D3D11_STATE_CACHE &s = D3D11State;
    s.DepthStencilDirty = 0;
    ReleaseOwned(s.DepthStencilState, s.DepthStencilStateOwned, D3D11DepthStencilState_Release);
    const D3D11_DEPTH_STENCIL_DESC &d = s.DepthStencilDesc;
    auto plainFace = [](const D3D11_DEPTH_STENCILOP_DESC &f) {
        return f.StencilFailOp == D3D11_STENCIL_OP_KEEP &&
               f.StencilDepthFailOp == D3D11_STENCIL_OP_KEEP &&
               f.StencilPassOp == D3D11_STENCIL_OP_KEEP && f.StencilFunc == D3D11_COMPARISON_ALWAYS;
    };
    // The index below covers depth on or off, writing on or off, and the compare function.
    // Everything else has to be at its default, or different descriptions would meet in one slot.
    bool cacheable = !d.StencilEnable && d.StencilReadMask == 0xFF && d.StencilWriteMask == 0xFF &&
                     plainFace(d.FrontFace) && plainFace(d.BackFace) && d.DepthFunc >= 1 &&
                     d.DepthFunc <= 8;
    if (cacheable) {
        // Enabled, writing and LESS_EQUAL (4) gives (1 * 2 + 1) * 9 + 4 = 31. The functions run
        // from 1 to 8, so the highest index is 35 and the cache needs 36 slots.
        int slotIndex = ((d.DepthEnable ? 1 : 0) * 2 +
                         (d.DepthWriteMask == D3D11_DEPTH_WRITE_MASK_ALL ? 1 : 0)) * 9 +
                        d.DepthFunc;
        ID3D11DepthStencilState *&slot = D3D11StateObjects.DepthStencil[slotIndex];
        if (slot == nullptr && FAILED(D3D11Device_CreateDepthStencilState(&d, &slot))) {
            slot = nullptr;
            LogTextUtf16(L"ID3D11DepthStencilState の作成に失敗しました　箇所２\n");
            return -1;
        }
        s.DepthStencilState = slot;
    } else {
        if (FAILED(D3D11Device_CreateDepthStencilState(&d, &s.DepthStencilState))) {
            s.DepthStencilState = nullptr;
            LogTextUtf16(L"ID3D11DepthStencilState の作成に失敗しました　箇所１\n");
            return -1;
        }
        s.DepthStencilStateOwned = 1;
    }
    D3D11DeviceContext_OMSetDepthStencilState(s.DepthStencilState, 0);
    return 0;
}

// Same scheme as for depth: cached for plain descriptions, owned for the others. A depth bias
// falls outside the cache, so a changing bias makes a new object each time it is applied.
int D3D11ApplyRasterizerState() {
    D3D11_STATE_CACHE &s = D3D11State;
    s.RasterizerDirty = 0;
    ReleaseOwned(s.RasterizerState, s.RasterizerStateOwned, D3D11RasterizerState_Release);
    const D3D11_RASTERIZER_DESC &d = s.RasterizerDesc;
    bool cacheable = !d.FrontCounterClockwise && d.DepthBias == 0 && d.DepthBiasClamp == 0.0f &&
                     d.SlopeScaledDepthBias == 0.0f && !d.ScissorEnable &&
                     !d.AntialiasedLineEnable && d.CullMode <= 3 && d.FillMode <= 3;
    if (cacheable) {
        // Two bits each for cull and fill mode, then one each for clipping and multisampling. The
        // defaults, no culling (1) and solid fill (3), give 16 + 12 + 2 + 1 = 31; the highest
        // index is 63.
        int slotIndex = d.CullMode * 16 + d.FillMode * 4 + (d.DepthClipEnable ? 2 : 0) +
                        (d.MultisampleEnable ? 1 : 0);
        ID3D11RasterizerState *&slot = D3D11StateObjects.Rasterizer[slotIndex];
        if (slot == nullptr && FAILED(D3D11Device_CreateRasterizerState(&d, &slot))) {
            slot = nullptr;
            LogTextUtf16(L"ID3D11RasterizerState の作成に失敗しました　箇所２\n");
            return -1;
        }
        s.RasterizerState = slot;
    } else {
        if (FAILED(D3D11Device_CreateRasterizerState(&d, &s.RasterizerState))) {
            s.RasterizerState = nullptr;
            LogTextUtf16(L"ID3D11RasterizerState の作成に失敗しました　箇所１\n");
            return -1;
        }
        s.RasterizerStateOwned = 1;
    }
    D3D11DeviceContext_RSSetState(s.RasterizerState);
    return 0;
}

int D3D11ApplySamplerStates() {
    D3D11_STATE_CACHE &s = D3D11State;
    // Rebuilds just the marked samplers and binds neighbours in one call. With 0, 1 and 4 marked,
    // one call covers 0 and 1 and a second covers 4.
    if (!s.AnySamplerDirty && !D3D11Draw.Force) return 0;
    s.AnySamplerDirty = 0;
    int runStart = -1;
    // Runs one step past the last sampler. That extra step counts as unmarked and so closes a run
    // that reaches the end.
    for (int i = 0; i <= D3D11_SAMPLER_COUNT; ++i) {
        bool update = i < D3D11_SAMPLER_COUNT && (s.SamplerDirty[i] || D3D11Draw.Force);
        if (update) {
            s.SamplerDirty[i] = 0;
            ReleaseOwned(s.SamplerStates[i], s.SamplerStateOwned[i], D3D11SamplerState_Release);
            if (MakeSamplerState(i) != 0) return -1;
            if (runStart < 0) runStart = i;
            continue;
        }
        if (runStart >= 0) {
            D3D11DeviceContext_PSSetSamplers((UINT)runStart, (UINT)(i - runStart),
                                             s.SamplerStates + runStart);
            runStart = -1;
        }
    }
    return 0;
}

// Last step before a draw: collected changes become state objects and uploads. The setters have
// marked what is needed, so a draw without changes costs little more than these tests.
int D3D11ApplyDirtyState() {
    if (NoDevice()) return -1;
    D3D11_STATE_CACHE &s = D3D11State;
    bool force = D3D11Draw.Force != 0;
    if (s.AnySamplerDirty || force) D3D11ApplySamplerStates();
    if (s.RasterizerDirty || force) D3D11ApplyRasterizerState();
    if (s.DepthStencilDirty || force) D3D11ApplyDepthStencilState();
    if (s.BlendDirty || force) D3D11ApplyBlendState();
    // Clean or missing buffers return at once, so the whole set can be passed through.
    for (D3D11_CONST_BUFFER *buffer : s.ConstBuffers) D3D11UploadConstantBuffer(buffer);
    return 0;
}

// ---------------------------------------------------------------- cache release

int D3D11ReleaseBlendStateCache() {
    D3D11_STATE_CACHE &s = D3D11State;
    // The current state is let go before the cache is emptied. It may point into the cache, and
    // this way no dead pointer stays in the mirror. The three functions below follow the same
    // order.
    ReleaseOwned(s.BlendState, s.BlendStateOwned, D3D11BlendState_Release);
    for (ID3D11BlendState *&object : D3D11StateObjects.Blend)
        if (object != nullptr) D3D11BlendState_Release(object), object = nullptr;
    return 0;
}

int D3D11ReleaseDepthStencilStateCache() {
    D3D11_STATE_CACHE &s = D3D11State;
    ReleaseOwned(s.DepthStencilState, s.DepthStencilStateOwned, D3D11DepthStencilState_Release);
    for (ID3D11DepthStencilState *&object : D3D11StateObjects.DepthStencil)
        if (object != nullptr) D3D11DepthStencilState_Release(object), object = nullptr;
    return 0;
}

int D3D11ReleaseRasterizerStateCache() {
    D3D11_STATE_CACHE &s = D3D11State;
    ReleaseOwned(s.RasterizerState, s.RasterizerStateOwned, D3D11RasterizerState_Release);
    for (ID3D11RasterizerState *&object : D3D11StateObjects.Rasterizer)
        if (object != nullptr) D3D11RasterizerState_Release(object), object = nullptr;
    return 0;
}

int D3D11ReleaseSamplerStateCache() {
    D3D11_STATE_CACHE &s = D3D11State;
    for (int i = 0; i < D3D11_SAMPLER_COUNT; ++i)
        ReleaseOwned(s.SamplerStates[i], s.SamplerStateOwned[i], D3D11SamplerState_Release);
    for (ID3D11SamplerState *&object : D3D11StateObjects.Sampler)
        if (object != nullptr) D3D11SamplerState_Release(object), object = nullptr;
    return 0;
}

// ---------------------------------------------------------------- re-sending and defaults

int D3D11ResetStagesAndStateObjects() {
    if (NoDevice()) return -1;
    D3D11FlushPending();
    // No setter in the mirror covers these four stages, so they are cleared directly; a shader
    // left there by other code would take part in the next draws.
    D3D11DeviceContext_GSSetShader(nullptr);
    D3D11DeviceContext_HSSetShader(nullptr);
    D3D11DeviceContext_DSSetShader(nullptr);
    D3D11DeviceContext_CSSetShader(nullptr);
    D3D11ApplySamplerStates();
    D3D11ApplyRasterizerState();
    D3D11ApplyDepthStencilState();
    D3D11ApplyBlendState();
    return 0;
}

// Sends everything in the mirror to the device again, after other code has used the context or new
// constant buffers were made. It works by setting Force and passing each stored value to its own
// setter, so a new piece of state needs a line here.
int D3D11ResendCachedState() {
    if (NoDevice()) return -1;
    D3D11_STATE_CACHE &s = D3D11State;
    D3D11Draw.Force = 1;
    D3D11Draw.StateChanged = 1;
    D3D11SetFogEnable(s.FogEnable);
    // Handed over as a copy, because the setter writes to the same field it would otherwise read
    // from. The material, lights and factor colour below are treated alike.
    D3D11_VIEWPORT viewport = s.Viewport;
    D3D11SetViewport(&viewport);
    D3D11SetDrawTexture(D3D11Draw.Texture, D3D11Draw.TextureView);
    D3D11ResetStagesAndStateObjects();
    if (s.DrawMode >= 0) D3D11SetDrawSampleMode(s.DrawMode);
    D3D11SelectBlendAndShader();
    // These calls mark the depth and rasterizer descriptions dirty again, so their objects are
    // looked up once more at the next D3D11ApplyDirtyState.
    D3D11SetZEnable(s.DepthStencilDesc.DepthEnable);
    D3D11SetZWriteEnable(s.DepthStencilDesc.DepthWriteMask == D3D11_DEPTH_WRITE_MASK_ALL);
    D3D11SetZFunc(s.DepthStencilDesc.DepthFunc);
    D3D11SetDepthBias(s.RasterizerDesc.DepthBias);
    D3D11SetFillMode(s.RasterizerDesc.FillMode);
    int cull = s.RasterizerDesc.CullMode;
    D3D11SetCullMode(cull == D3D11_CULL_BACK ? 1 : cull == D3D11_CULL_FRONT ? 2 : 0);
    MATERIAL_PARAMS material = s.Material;
    D3D11SetMaterial(&material);
    D3D11SetSpecularEnable(s.SpecularEnable);
    D3D11SetDiffuseMaterialSource(s.DiffuseFromVertex);
    D3D11SetSpecularMaterialSource(s.SpecularFromVertex);
    // The pixel parameters, lights and fog live only in the constant buffers' copies: new buffers
    // need them again.
    for (int i = 0; i < 6; ++i) {
        LIGHT_PARAMS light = s.Lights[i];
        D3D11SetLight(i, &light);
        D3D11SetLightEnable(i, s.LightEnabled[i]);
    }
    D3D11SetFogColor(s.FogColor);
    D3D11UpdateFogConstants();
    COLOR4_F factor = s.FactorColor;
    D3D11SetFactorColor(&factor);
    D3D11SetAlphaTestMode(s.AlphaTestFunc);
    D3D11SetAlphaTestRef(s.AlphaTestRef);
    D3D11SetPrimitiveTopology(s.Topology);
    if (s.InputLayout != nullptr) D3D11SetInputLayout(s.InputLayout);
    D3D11SetVertexShader(s.VertexShader, s.VertexShaderStandard);
    if (s.IndexBuffer != nullptr) D3D11SetIndexBuffer(s.IndexBuffer, s.IndexFormat);
    D3D11SetPixelShader(s.PixelShader, s.PixelShaderStandard);
    D3D11SetVertexBuffer(s.VertexBuffer, s.VertexStride);
    for (D3D11_CONST_BUFFER *buffer : s.ConstBuffers) {
        if (buffer == nullptr) continue;
        // Marked by hand to force the transfer. The matrices have no setter call above, so this is
        // the step that takes them to the device.
        buffer->Dirty = 1;
        D3D11UploadConstantBuffer(buffer);
    }
    auto bufferOf = [&](int i) { return s.ConstBuffers[i] != nullptr ? s.ConstBuffers[i]->Buffer : nullptr; };
    // The array position is the shader register. Both stages see the common buffer in slot 0; the
    // other three slots differ between them.
    ID3D11Buffer *vs[4] = {bufferOf(D3D11_CB_COMMON), bufferOf(D3D11_CB_TRANSFORM),
                           bufferOf(D3D11_CB_SHADOW_AND_TEXTURE), bufferOf(D3D11_CB_SKINNING)};
    ID3D11Buffer *ps[4] = {bufferOf(D3D11_CB_COMMON), bufferOf(D3D11_CB_PIXEL_PARAMS),
                           bufferOf(D3D11_CB_SHADOW_PARAMS), bufferOf(D3D11_CB_PIXEL_EXTRA)};
    D3D11SetVSConstantBuffers(0, 4, vs);
    D3D11SetPSConstantBuffers(0, 4, ps);
    // From here on unchanged values are dropped again. Left set, Force would make every setter
    // flush the batch and call the device.
    D3D11Draw.Force = 0;
    return 0;
}

// Unbinds the vertex shader and input layout; the pixel shader stays. With keepStandard a bound
// standard vertex shader is left in place, which saves binding it again for the next standard
// draw.
int D3D11ResetShaders(int keepStandard) {
    if (NoDevice()) return -1;
    D3D11_STATE_CACHE &s = D3D11State;
    bool force = D3D11Draw.Force != 0;
    if (!force && s.VertexShader != nullptr && s.VertexShaderStandard && keepStandard) return 0;
    // Both are unbound already, so nothing needs sending.
    if (!force && s.VertexShader == nullptr && s.InputLayout == nullptr) return 0;
    if (s.VertexShader != nullptr || force) D3D11DeviceContext_VSSetShader(nullptr);
    if (s.InputLayout != nullptr || force) D3D11DeviceContext_IASetInputLayout(nullptr);
    s.VertexShader = nullptr;
    s.InputLayout = nullptr;
    s.VertexShaderStandard = 0;
    StateChanged();
    return 0;
}

namespace {

// Writes the starting descriptions straight into the mirror, without flushing or marking.
// D3D11InitDefaultDeviceState calls it with Force set, and that is what takes the values to the
// device.
void DefaultDescriptions() {
    D3D11_STATE_CACHE &s = D3D11State;
    D3D11_RASTERIZER_DESC &r = s.RasterizerDesc;
    r = {};
    r.FillMode = D3D11_FILL_SOLID;
    r.CullMode = D3D11_CULL_NONE;
    // A zeroed description would turn depth clipping off, which differs from Direct3D's own
    // default.
    r.DepthClipEnable = TRUE;
    r.MultisampleEnable = TRUE;
    D3D11_DEPTH_STENCIL_DESC &d = s.DepthStencilDesc;
    d = {};
    d.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
    d.DepthFunc = D3D11_COMPARISON_LESS_EQUAL;
    // These stencil values are the ones D3D11ApplyDepthStencilState accepts for its cache,
    // although the stencil test is off.
    d.StencilReadMask = d.StencilWriteMask = 0xFF;
    d.FrontFace = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP,
                   D3D11_COMPARISON_ALWAYS};
    d.BackFace = d.FrontFace;
    D3D11_BLEND_DESC &b = s.CustomBlendDesc;
    b = {};
    for (D3D11_RENDER_TARGET_BLEND_DESC &t : b.RenderTarget)
        t = {FALSE, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE,
             D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, 15};
    for (D3D11_SAMPLER_DESC &sampler : s.SamplerDescs) {
        sampler = {};
        sampler.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
        sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
        // Together with the compare function and level limits below, this keeps the default
        // samplers cacheable; 16 is one of the two levels allowed.
        sampler.MaxAnisotropy = 16;
        sampler.ComparisonFunc = D3D11_COMPARISON_ALWAYS;
        sampler.MinLOD = -FLT_MAX;
        sampler.MaxLOD = FLT_MAX;
    }
    DRAW_SETTINGS &settings = CurrentDrawState.Settings;
    for (int i = 0; i < 16; ++i) {
        // Address modes start at 1, so 0 means that none was chosen yet. It becomes 3, clamp, as
        // in the descriptions; modes already chosen are kept.
        if (settings.AddressU[i] == 0) settings.AddressU[i] = 3;
        if (settings.AddressV[i] == 0) settings.AddressV[i] = 3;
        if (settings.AddressW[i] == 0) settings.AddressW[i] = 3;
    }
}

}  // namespace

// Brings the mirror, device, constant buffers and vertex batch to a known start. The standard
// constant buffers must exist by now, or these values land in scratch memory. The steps run in two
// passes: the setters fill the mirror under Force, then D3D11ResendCachedState sends the result.
int D3D11InitDefaultDeviceState() {
    if (NoDevice()) return -1;
    D3D11_STATE_CACHE &s = D3D11State;
    D3D11Draw.Force = 1;
    DefaultDescriptions();
    D3D11SetSamplerFilter(D3D11_FILTER_MIN_MAG_MIP_POINT, -1);
    // Set after the filter call, which has just put -1 there.
    s.DrawMode = 0;
    D3D11SetMaxAnisotropy(16, -1);
    D3D11SetTextureTransform(0, nullptr);
    s.LightingEnable = 1;
    MATERIAL_PARAMS material = {{0.8f, 0.8f, 0.8f, 1.0f}, {0, 0, 0, 0}, {0.8f, 0.8f, 0.8f, 0},
                                {0, 0, 0, 0}, 20.0f};
    D3D11SetMaterial(&material);
    // The mirror's lights outlive a device; their records go into the new constant buffer too,
    // or a light set again with the same values would never reach the shaders.
    for (int light = 0; light < 6; ++light) D3D11SetLight(light, &s.Lights[light]);
    D3D11SetDiffuseMaterialSource(1);
    D3D11SetSpecularMaterialSource(1);
    D3D11SetSpecularEnable(1);
    D3D11SetFogEnable(0);
    D3D11SetFogColor(0);
    s.FogMode = 0;
    // The density comes before the range, because D3D11SetFogRange writes both into the buffer.
    s.FogDensity = 1.0f;
    D3D11SetFogRange(0.0f, 1.0f);
    s.GlobalAmbient = {0, 0, 0, 0};
    D3D11UpdateLightMaterialConstants();
    D3D11SetViewportRect(0, 0, (float)CurrentDrawState.ScreenWidth,
                         (float)CurrentDrawState.ScreenHeight);
    D3D11Draw.ShaderVariant = 0;
    D3D11_SWAP_CHAIN_SLOT &main = D3D11Dev.SwapChains.Slots[0];
    // With a main buffer present this also sets the viewport to that buffer's size, in place of
    // the screen size set above.
    D3D11SetRenderTarget(main.Buffer, main.BufferTarget, 0);
    D3D11SetBlendStateIndex(0);
    D3D11SetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    D3D11Draw.AlphaTestMode = -1;
    D3D11Draw.AlphaTestParam = 0;
    D3D11Draw.BlendTexture = nullptr;
    D3D11Draw.BlendTextureView = nullptr;
    D3D11Draw.BlendType = 0;
    D3D11Draw.BlendBorder = -1;
    D3D11Draw.Texture = nullptr;
    D3D11Draw.TextureView = nullptr;
    D3D11Draw.TextureAlphaTest = D3D11Draw.TextureAlphaBlend = 0;
    // D3D11ResendCachedState sets and clears Force by itself, so it is off for everything that
    // follows.
    D3D11Draw.Force = 0;
    D3D11ResendCachedState();
    // Set again after the resend, so the first draw makes its full setup and chooses shader and
    // blend anew.
    D3D11Draw.StateChanged = 1;
    D3D11Draw.ChoiceDirty = 1;
    D3D11Draw.TextureChanged = 0;
    // Kind 1 is the textured vertex format that WriteTriangles expects.
    D3D11Batch.Kind = 1;
    D3D11Batch.DrawColour = 0xFFFFFFFF;
    D3D11Batch.BorderFull = 0;
    D3D11Batch.Count = 0;
    // The write position is taken from the mapped memory, so mapping has to come first. Count is
    // already 0 at this point, so the batch starts empty.
    D3D11MapBatchBuffer();
    D3D11Batch.Write = D3D11Batch.Mapped;
    return 0;
}

int D3D11InitDefaultDrawState() { return D3D11InitDefaultDeviceState(); }

}  // namespace Ruvio
