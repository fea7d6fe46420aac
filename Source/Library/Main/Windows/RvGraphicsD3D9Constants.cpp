// Direct3D 9 backend: the layered shader-constant store. Four layers (engine base, image
// filters, models, user constants) write registers of six kinds; a register takes its value from
// the highest enabled layer that uses it, and only registers whose source changed go to the
// device.
#include "RvGraphicsD3D9Internal.h"

#include <cstring>

namespace Ruvio {

// Keeps shader constants in per-layer tables and mirrors the values last meant for the device.
// D3D9SetShaderConstants and D3D9ClearShaderConstants edit one layer and update Source, the table
// that names the layer feeding a register, while D3D9SelectShaderConstantLayers rebuilds Source
// when the set of enabled layers changes. Changed registers are copied into the Device mirror and
// then handed to SendToDevice. D3D9ResendShaderConstants replays that mirror, so an upload that
// skipped it would be lost on a resend. D3D9InitShaderConstants must run on a store before
// anything else uses it.
D3D9_SHADER_CONSTANTS D3D9Constants;

namespace {

// Marks a register that no layer feeds. It lies above the highest layer number, 3, so comparisons
// with a layer must test for it first.
const uint8_t NO_SOURCE = 255;
const int LAYER_COUNT = 4;
const int KIND_COUNT = 6;

int RegisterCountOf(int kind) {
    return kind == D3D9_VS_FLOAT ? 256 : kind == D3D9_PS_FLOAT ? 224 : 16;
}

int ElementSizeOf(int kind) {
    return kind == D3D9_VS_BOOL || kind == D3D9_PS_BOOL ? 4 : 16;
}

// Ranges are half open: [4, 8) covers registers 4 to 7 and not 8.
int RangesCover(const D3D9_CONSTANT_AREA &area, int reg) {
    for (int i = 0; i < area.RangeCount; ++i)
        if (reg >= area.Ranges[i].Start && reg < area.Ranges[i].End) return 1;
    return 0;
}

// Clips [start, start + count) to the kind's registers; 0 when nothing is left.
int ClipRegisters(int kind, int *start, int *count) {
    if (kind < 0 || kind >= KIND_COUNT || *count <= 0) return 0;
    int limit = RegisterCountOf(kind);
    // Registers below zero are cut from the front: start -2 with count 5 becomes start 0 with
    // count 3. A count that drops to zero or less is caught by the last line.
    if (*start < 0) {
        *count += *start;
        *start = 0;
    }
    if (*start >= limit) return 0;
    // The tail is cut at the end of the kind: start 250 with count 10 in a kind of 256 registers
    // leaves 6.
    if (*count > limit - *start) *count = limit - *start;
    return *count > 0;
}

// The value of one register from its source layer, zero when it has none.
void GatherRegister(const D3D9_SHADER_CONSTANTS *store, int kind, int reg, uint8_t *out) {
    int size = ElementSizeOf(kind);
    uint8_t source = store->Source[kind][reg];
    if (source == NO_SOURCE) std::memset(out, 0, size);
    else std::memcpy(out, store->Layers[kind][source].Values + reg * size, size);
}

// The run is counted and S_OK returned even with no device or no shaders, so the store stays
// usable in that state. The count is in registers for every kind: vectors of four for float and
// int, single BOOLs for bool.
HRESULT SendToDevice(int kind, int start, const void *values, int count) {
    ++D3D9Calls.ConstantRuns;
    if (D3D9Api.Device == nullptr || !CurrentDrawState.ShadersAvailable) return S_OK;
    switch (kind) {
    case D3D9_VS_FLOAT: return Direct3DDevice9_SetVertexShaderConstantF(start, (const float *)values, count);
    case D3D9_VS_INT: return Direct3DDevice9_SetVertexShaderConstantI(start, (const int *)values, count);
    case D3D9_VS_BOOL: return Direct3DDevice9_SetVertexShaderConstantB(start, (const BOOL *)values, count);
    case D3D9_PS_FLOAT: return Direct3DDevice9_SetPixelShaderConstantF(start, (const float *)values, count);
    case D3D9_PS_INT: return Direct3DDevice9_SetPixelShaderConstantI(start, (const int *)values, count);
    default: return Direct3DDevice9_SetPixelShaderConstantB(start, (const BOOL *)values, count);
    }
}

// Gathers a run of registers from their sources, sends it and keeps the device copy.
void UploadRunFromSources(D3D9_SHADER_CONSTANTS *store, int kind, int start, int count) {
    int size = ElementSizeOf(kind);
    // The registers are gathered straight into the mirror, which then serves as the send buffer,
    // so mirror and device get the same bytes.
    uint8_t *copy = store->Device[kind].Values + start * size;
    for (int i = 0; i < count; ++i) GatherRegister(store, kind, start + i, copy + i * size);
    SendToDevice(kind, start, copy, count);
}

// Searches downwards from below - 1, so the layer given as below is itself left out. It goes by
// the RegisterSet flags, not by the ranges.
int HighestLayerWithSet(const D3D9_SHADER_CONSTANTS *store, int kind, int reg, int below) {
    for (int l = below - 1; l >= 0; --l)
        if (store->RegisterSet[kind][l][reg]) return l;
    return NO_SOURCE;
}

}  // namespace

int D3D9InitShaderConstants(D3D9_SHADER_CONSTANTS *store) {
    std::memset(store, 0, sizeof(*store));
    // Must follow the clearing above, because a zero in Source would mean layer 0. Filling byte by
    // byte works since the entries are single bytes.
    std::memset(store->Source, NO_SOURCE, sizeof(store->Source));
    for (int kind = 0; kind < KIND_COUNT; ++kind) {
        for (int layer = 0; layer < LAYER_COUNT; ++layer) {
            store->Layers[kind][layer].RegisterCount = RegisterCountOf(kind);
            store->Layers[kind][layer].ElementSize = ElementSizeOf(kind);
        }
        store->Device[kind].RegisterCount = RegisterCountOf(kind);
        store->Device[kind].ElementSize = ElementSizeOf(kind);
    }
    return 0;
}

// Adds or removes [start, start + count) in a sorted list of separate ranges and keeps it sorted.
// The new list is built in a local array first, because one removal can split a range and make the
// list longer than the part already read.
int D3D9UpdateShaderConstantRanges(D3D9_CONSTANT_AREA *area, int add, int start, int count) {
    if (count <= 0) return 0;
    int end = start + count;
    D3D9_CONSTANT_RANGE result[256 + 2];
    int n = 0;
    if (add) {
        int placed = 0;
        for (int i = 0; i < area->RangeCount; ++i) {
            D3D9_CONSTANT_RANGE r = area->Ranges[i];
            // The strict comparison lets ranges that merely touch be merged: with [4, 8) present,
            // adding 8 to 11 gives start 8 and end 12, falls to the last branch and ends as the
            // single range [4, 12).
            if (r.End < start) {
                result[n++] = r;
            } else if (r.Start > end) {
                if (!placed) result[n++] = {(uint16_t)start, (uint16_t)end};
                placed = 1;
                result[n++] = r;
            } else {
                if (r.Start < start) start = r.Start;
                if (r.End > end) end = r.End;
            }
        }
        if (!placed) result[n++] = {(uint16_t)start, (uint16_t)end};
    } else {
        for (int i = 0; i < area->RangeCount; ++i) {
            D3D9_CONSTANT_RANGE r = area->Ranges[i];
            if (r.End <= start || r.Start >= end) {
                result[n++] = r;
                continue;
            }
            // What sticks out on either side of the removed part survives: taking 6 and 7 out of
            // [4, 12) leaves [4, 6) and [8, 12).
            if (r.Start < start) result[n++] = {r.Start, (uint16_t)start};
            if (r.End > end) result[n++] = {(uint16_t)end, r.End};
        }
    }
    if (n > 256) n = 256;
    std::memcpy(area->Ranges, result, n * sizeof(D3D9_CONSTANT_RANGE));
    area->RangeCount = n;
    return 0;
}

int D3D9SetShaderConstants(D3D9_SHADER_CONSTANTS *store, int kind, int layer, int start,
                           const void *values, int count, int markUsed) {
    if (layer < 0 || layer >= LAYER_COUNT || values == nullptr) return -1;
    int first = start;
    if (!ClipRegisters(kind, &start, &count)) return -1;
    // Skips the values whose registers were clipped off the front: a start of -2 moves the source
    // on by two elements, 32 bytes for a float kind.
    const uint8_t *src = static_cast<const uint8_t *>(values) +
                         (start - first) * ElementSizeOf(kind);
    D3D9_CONSTANT_AREA &area = store->Layers[kind][layer];
    // The ranges decide what a later D3D9SelectShaderConstantLayers sees, whereas RegisterSet
    // below is raised whether or not markUsed is given.
    if (markUsed) D3D9UpdateShaderConstantRanges(&area, 1, start, count);
    int size = ElementSizeOf(kind);
    std::memcpy(area.Values + start * size, src, count * size);
    int gather = 0;
    for (int reg = start; reg < start + count; ++reg) {
        store->RegisterSet[kind][layer][reg] = 1;
        if (!store->LayerEnabled[layer]) continue;
        uint8_t &source = store->Source[kind][reg];
        if (source == NO_SOURCE || source < layer) source = (uint8_t)layer;
        // A higher layer still feeds this register, so the caller's values must not reach the
        // device as they are.
        if (source > layer) gather = 1;
    }
    if (!store->LayerEnabled[layer]) return 0;
    // With gather set, the whole run is read back through Source, which mixes registers from this
    // layer and higher ones. Otherwise the caller's values go out directly.
    return D3D9UploadShaderConstants(store, kind, start, gather ? nullptr : src, count);
}

int D3D9ClearShaderConstants(D3D9_SHADER_CONSTANTS *store, int kind, int layer, int start,
                             int count) {
    if (layer < 0 || layer >= LAYER_COUNT || !ClipRegisters(kind, &start, &count)) return 0;
    D3D9UpdateShaderConstantRanges(&store->Layers[kind][layer], 0, start, count);
    for (int reg = start; reg < start + count; ++reg) {
        store->RegisterSet[kind][layer][reg] = 0;
        uint8_t &source = store->Source[kind][reg];
        // Registers fed from another layer keep their value on the device, so nothing is sent for
        // them.
        if (source != layer) continue;
        source = (uint8_t)HighestLayerWithSet(store, kind, reg, layer);
        // Sends the value of the layer that takes over, or zeros when none is left. Source has to
        // be updated first, since the gathering reads it.
        D3D9UploadShaderConstants(store, kind, reg, nullptr, 1);
    }
    return 0;
}

int D3D9SelectShaderConstantLayers(D3D9_SHADER_CONSTANTS *store, uint32_t mask) {
    // Bit l of the mask enables layer l, so mask 5 enables layers 0 and 2. An unchanged mask
    // returns before any table is rebuilt.
    if (store->LayerMask == mask) return 0;
    store->LayerMask = mask;
    for (int l = 0; l < LAYER_COUNT; ++l) store->LayerEnabled[l] = (mask >> l) & 1;
    for (int kind = 0; kind < KIND_COUNT; ++kind) {
        int registers = RegisterCountOf(kind);
        uint8_t sources[256];
        for (int reg = 0; reg < registers; ++reg) {
            sources[reg] = NO_SOURCE;
            for (int l = LAYER_COUNT - 1; l >= 0; --l)
                if (store->LayerEnabled[l] && RangesCover(store->Layers[kind][l], reg)) {
                    sources[reg] = (uint8_t)l;
                    break;
                }
        }
        uint8_t old[256];
        std::memcpy(old, store->Source[kind], registers);
        // The new sources go in before the uploads, which look them up there; the old ones are
        // kept aside for the comparison.
        std::memcpy(store->Source[kind], sources, registers);
        for (int reg = 0; reg < registers;) {
            // A register that has lost its last source is passed over as well, so the device and
            // the mirror keep its previous value.
            if (sources[reg] == old[reg] || sources[reg] == NO_SOURCE) {
                ++reg;
                continue;
            }
            // Neighbouring changed registers go out in one call: changes at 3, 4, 5 and 9 make two
            // runs, 3 to 5 and 9 alone.
            int end = reg + 1;
            while (end < registers && sources[end] != old[end] && sources[end] != NO_SOURCE)
                ++end;
            UploadRunFromSources(store, kind, reg, end - reg);
            reg = end;
        }
    }
    return D3D9Api.Device != nullptr ? 0 : -1;
}

int D3D9UploadShaderConstants(D3D9_SHADER_CONSTANTS *store, int kind, int start,
                              const void *values, int count) {
    if (kind > 5 || !ClipRegisters(kind, &start, &count)) return 0;
    // A null pointer means that the values are gathered from the source layers. Otherwise values
    // must begin at the already clipped start, as they do when D3D9SetShaderConstants calls.
    if (values == nullptr) {
        UploadRunFromSources(store, kind, start, count);
    } else {
        int size = ElementSizeOf(kind);
        std::memcpy(store->Device[kind].Values + start * size, values, count * size);
        SendToDevice(kind, start, values, count);
    }
    return D3D9Api.Device != nullptr ? 0 : -1;
}

int D3D9ResendShaderConstants() {
    if (D3D9Api.Device == nullptr) return -1;
    for (int kind = 0; kind < KIND_COUNT; ++kind)
        SendToDevice(kind, 0, D3D9Constants.Device[kind].Values, RegisterCountOf(kind));
    return 0;
}

void D3D9SetEngineFloat4(int kind, int reg, float x, float y, float z, float w) {
    float v[4] = {x, y, z, w};
    D3D9SetShaderConstants(&D3D9Constants, kind, 0, reg, v, 1, 1);
}

}  // namespace Ruvio
